#pragma once
// glibc moves its mmap and trim thresholds after every large free, which can leave a process
// returning and re-faulting its heap on every iteration; benchmarks that include this header
// run both their sides under one fixed policy. The trim threshold stays above the largest heap a
// benchmark builds (a megabyte of hostile model text reads into some 300 MB), so a freed read is
// not handed back to the system to be faulted in again by the next iteration.

#include <malloc.h>

namespace zorvane::bench {

inline const bool FixedHeapPolicy = [] {
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

} // namespace zorvane::bench
