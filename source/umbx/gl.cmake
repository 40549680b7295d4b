# OpenGL toolkit (owned by the GL toolkit). Placeholder until its sources land.
add_library(umbx_gl INTERFACE)
add_library(umbx::gl ALIAS umbx_gl)
target_link_libraries(umbx_gl INTERFACE umbx_core GLEW::GLEW OpenGL::GL)
