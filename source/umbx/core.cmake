# Foundations: no OpenGL headers in this target.
add_library(umbx_core STATIC
  include/Umbravis/Exception.h     src/Utilities/Exception.cpp
  include/Umbravis/Compression.h   src/Utilities/Compression.cpp
  include/Umbravis/AtomicFile.h    src/Utilities/AtomicFile.cpp
  include/Umbravis/EmbeddedData.h
  include/Umbravis/Vec3.h
  include/Umbravis/Matrix4x4.h
  include/Umbravis/Image.h         src/Graphics/Image.cpp
)
add_library(umbx::core ALIAS umbx_core)
target_include_directories(umbx_core PUBLIC "${UMBX_INCLUDE_DIR}")
target_link_libraries(umbx_core PUBLIC ZLIB::ZLIB TIFF::TIFF OpenMP::OpenMP_CXX)
# Written into the Software tag of TIFF files.
set_source_files_properties(src/Graphics/Image.cpp PROPERTIES
  COMPILE_DEFINITIONS "UMBX_CORE_VERSION=\"${PROJECT_VERSION}\"")
