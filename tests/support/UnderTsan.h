#pragma once
// What a test cannot check under ThreadSanitizer (scripts/test --tsan): a peak of memory measured
// beside the sanitizer's shadow (ProcessPeak.h says so itself), an object made anew told apart
// from the freed one by its address.

#include <gtest/gtest.h>

namespace zvtest {
#ifdef ZV_TEST_TSAN
inline constexpr bool UnderThreadSanitizer = true;
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif
} // namespace zvtest

// `now` is a new object in place of `before`, which was freed. The address sanitizer keeps a
// freed block in quarantine, so the new object never has the old one's address; ThreadSanitizer's
// allocator hands the same block straight back, so there the check is left out.
#define ZV_EXPECT_RENEWED(now, before)                                                                                 \
    do {                                                                                                               \
        if (!::zvtest::UnderThreadSanitizer) {                                                                         \
            EXPECT_NE(now, before) << "not made anew";                                                                 \
        }                                                                                                              \
    } while (false)
