# Photon attenuation data. Placeholder until its sources land.
add_library(umbx_physics INTERFACE)
add_library(umbx::physics ALIAS umbx_physics)
target_link_libraries(umbx_physics INTERFACE umbx_core)
