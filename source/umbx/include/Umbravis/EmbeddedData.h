#pragma once

// Data files compiled into the program as gzip-compressed byte arrays by the
// build's embedding step; inflate them with inflateBuffer.

/// Declares the array and size that the build generated for `symbol`.
#define UMBX_DECLARE_EMBEDDED(symbol)                                                              \
    namespace Umbravis                                                                             \
    {                                                                                              \
    namespace EmbeddedData                                                                         \
    {                                                                                              \
    extern const unsigned char symbol[];                                                           \
    extern const unsigned int symbol##_size;                                                       \
    }                                                                                              \
    }                                                                                              \
    static_assert(true, "")
