#pragma once
// A test that cannot hold under ThreadSanitizer (scripts/test --tsan) skips there with its reason:
// a peak of memory measured beside the sanitizer's shadow, an address compared after a free, a
// check of the address sanitizer's own. Elsewhere the macro does nothing.

#include <gtest/gtest.h>

namespace zvtest {
#ifdef ZV_TEST_TSAN
inline constexpr bool UnderThreadSanitizer = true;
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif
} // namespace zvtest

#ifdef ZV_TEST_TSAN
#define ZV_SKIP_UNDER_TSAN(reason) GTEST_SKIP() << "under ThreadSanitizer: " << (reason)
#else
#define ZV_SKIP_UNDER_TSAN(reason) static_cast<void>(0)
#endif
