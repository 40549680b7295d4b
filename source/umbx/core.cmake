# Foundations: no OpenGL headers in this target.
add_library(umbx_core STATIC
  include/Umbravis/Exception.h     src/Utilities/Exception.cpp
  include/Umbravis/Compression.h   src/Utilities/Compression.cpp
  include/Umbravis/EmbeddedData.h
)
add_library(umbx::core ALIAS umbx_core)
target_include_directories(umbx_core PUBLIC "${UMBX_INCLUDE_DIR}")
target_link_libraries(umbx_core PUBLIC ZLIB::ZLIB TIFF::TIFF OpenMP::OpenMP_CXX)
