# X-ray renderer: the GPU pipeline, the detector and source geometry, the beam
# spectrum, and the GLSL programs and water table compiled in from data/.
add_library(umbx_renderer STATIC
  include/Umbravis/XRayRenderer.h   src/Umbravis/XRayRenderer.cpp
                                    src/Umbravis/XRayRendererPasses.cpp
                                    src/Umbravis/XRayRendererSeries.cpp
                                    src/Umbravis/RendererUniforms.h
  include/Umbravis/XRayDetector.h   src/Umbravis/XRayDetector.cpp
  include/Umbravis/XRayBeam.h
)
add_library(umbx::renderer ALIAS umbx_renderer)
target_link_libraries(umbx_renderer PUBLIC umbx_scene)

umbx_embed_data(umbx_renderer renderer_mu_water_csv data/mu_water.csv)
foreach(program l_buffer clean_l_buffer cumulated_l_buffer outer_surface_l_buffer MUx_Dx xray_attenuation xray_display)
  foreach(edition gl2 gl3)
    foreach(stage vert frag)
      umbx_embed_data(umbx_renderer renderer_${program}_${edition}_${stage}
                      data/shaders/${program}_${edition}.${stage})
    endforeach()
  endforeach()
endforeach()
