# Meshes and scene graph: polygon meshes with their STL files, primitives,
# iso-surfaces, the scene graph and the Assimp import.
add_library(umbx_scene STATIC
  include/Umbravis/PolygonMesh.h       src/Graphics/PolygonMesh.cpp
  include/Umbravis/PolygonMesh.inl     src/Graphics/PolygonMeshGeometry.cpp
                                       src/Graphics/PolygonMeshNormals.h
                                       src/Graphics/PolygonMeshSTL.cpp
                                       src/Graphics/PolygonMeshDisplay.cpp
  include/Umbravis/MeshEnclosure.h     src/Graphics/MeshEnclosure.cpp
  include/Umbravis/CubeMesh.h          src/Graphics/CubeMesh.cpp
  include/Umbravis/CylinderMesh.h      src/Graphics/CylinderMesh.cpp
  include/Umbravis/SphereMesh.h        src/Graphics/SphereMesh.cpp
                                       src/Graphics/PrimitiveMeshBuilder.h
  include/Umbravis/IsoSurface.h        src/Graphics/MarchingCubes.cpp
                                       src/Graphics/VoxelMeshes.cpp
  include/Umbravis/SceneGraphNode.h    src/Graphics/SceneGraphNode.cpp
  include/Umbravis/SceneGraphBinder.h  src/Graphics/SceneGraphBinder.cpp
  include/Umbravis/AssimpSceneGraphBinder.h src/Graphics/AssimpSceneGraphBinder.cpp
)
add_library(umbx::scene ALIAS umbx_scene)
target_link_libraries(umbx_scene PUBLIC umbx_gl umbx_physics assimp::assimp)
umbx_embed_data(umbx_scene scene_marching_cubes_triangles_txt data/marching_cubes_triangles.txt)
