#pragma once

// Wall-clock time for the frame timing lines.

#include <cstdint>

namespace skiascan
{

/// Wall-clock time in ms (seconds * 1000 + microseconds / 1000), 64-bit so it does not wrap.
std::int64_t getTimeInMilliseconds();

} // namespace skiascan
