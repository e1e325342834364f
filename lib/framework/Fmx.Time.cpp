#include "Fmx.Time.h"

#include <ctime>

namespace fmx {

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Seconds of local time since 1 January 1970, which is day 25569 of the count.
    const double seconds =
        static_cast<double>(now.tv_sec) + static_cast<double>(local.tm_gmtoff) + static_cast<double>(now.tv_nsec) / 1e9;
    return 25569.0 + seconds / 86400.0;
}

} // namespace fmx
