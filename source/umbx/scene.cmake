# Meshes and scene graph. Placeholder until its sources land.
add_library(umbx_scene INTERFACE)
add_library(umbx::scene ALIAS umbx_scene)
target_link_libraries(umbx_scene INTERFACE umbx_gl umbx_physics assimp::assimp)
