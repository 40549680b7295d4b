# OpenGL toolkit: GLEW start-up, state stacks and the 3.2 probe, shader
# programs, vertex buffers and framebuffer objects.
add_library(umbx_gl STATIC
  include/Umbravis/OpenGLUtilities.h   src/Utilities/OpenGLUtilities.cpp
  include/Umbravis/OpenGLUtilities.inl
  include/Umbravis/Shader.h            src/Graphics/Shader.cpp
  include/Umbravis/VBO.h               src/Graphics/VBO.cpp
  include/Umbravis/OpenGL2VBO.h        src/Graphics/OpenGL2VBO.cpp
  include/Umbravis/OpenGL3VBO.h        src/Graphics/OpenGL3VBO.cpp
  include/Umbravis/FramebufferObject.h src/Graphics/FramebufferObject.cpp
)
add_library(umbx::gl ALIAS umbx_gl)
target_link_libraries(umbx_gl PUBLIC umbx_core GLEW::GLEW OpenGL::GL)
# glXGetCurrentContext tells contexts apart (OpenGLUtilities).
if(TARGET OpenGL::GLX)
  target_link_libraries(umbx_gl PUBLIC OpenGL::GLX)
endif()
