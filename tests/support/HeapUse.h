#pragma once

// Bytes the C library's allocator holds for the process's live allocations (every
// arena and every block mapped on its own): what stays allocated across repeated
// operations shows in it, independently of timing.

#include <malloc.h>

#include <cstddef>

namespace umbx_test
{

inline std::size_t heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace umbx_test
