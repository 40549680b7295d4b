/*
 * Splits off no time zone and reads the system clock, which can be set back, so differences may be
 * negative.
 */
#include "Clock.h"

#include <sys/time.h>

namespace skiascan
{

std::int64_t getTimeInMilliseconds()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return std::int64_t(now.tv_sec) * 1000 + std::int64_t(now.tv_usec) / 1000;
}

} // namespace skiascan
