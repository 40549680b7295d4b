# X-ray renderer. Placeholder until its sources land.
add_library(umbx_renderer INTERFACE)
add_library(umbx::renderer ALIAS umbx_renderer)
target_link_libraries(umbx_renderer INTERFACE umbx_scene)
