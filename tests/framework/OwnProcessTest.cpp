// A test body run in a process of its own (tests/support/ChildProcess.h): gtest's listeners are
// off in such a child, and what failed there is told in the parent's failure all the same.

#include "ChildProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

TEST(OwnProcess, AFailureInsideIsToldWithItsMessage)
{
    const struct {
        const char* Name;
        std::function<void()> Body;
        const char* Told;
    } rows[] = {
        {"a failed expectation", [] { EXPECT_EQ(2, 3) << "two is not three"; }, "two is not three"},
        {"a failed assertion", [] { ASSERT_TRUE(false) << "asserted in the child"; }, "asserted in the child"},
        {"an uncaught exception", [] { throw std::runtime_error("thrown in the child"); },
         "uncaught exception: thrown in the child"},
    };
    // The child starts this test anew and runs the body of its row alone, as the parent's
    // interception of failures would hide them from the child's own report.
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    for (const auto& row : rows) {
        if (child) {
            zvtest::RunInOwnProcess(row.Body);
            continue;
        }
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            zvtest::RunInOwnProcess(row.Body);
        }
        ASSERT_EQ(results.size(), 1) << row.Name;
        const std::string told = results.GetTestPartResult(0).message();
        EXPECT_NE(told.find(row.Told), std::string::npos) << row.Name << ":\n" << told;
    }
}

} // namespace
