/*
 * Checks where log lines end up. While captures are alive the innermost one receives them, and
 * with none alive they go to standard error. The threaded test splits the captured text at
 * newlines to show that no line was cut or mixed with another.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Fmx.Log.h"
#include "LogCapture.h"

using fmx::Log;

namespace {

TEST(Log, CaptureTakesFormattedLinesAndRestoresPreviousSink)
{
    zvtest::TLogCapture outer;
    {
        zvtest::TLogCapture inner;
        // No arguments follow the text here, so the lone percent sign has to come through
        // unchanged.
        Log::d("plain 100%");
        Log::d("cannot end rendering scene for %s: %d", "TContext", 3);
        EXPECT_EQ(inner.Lines(),
                  (std::vector<std::string>{"plain 100%", "cannot end rendering scene for TContext: 3"}));
    }
    Log::d("after");
    EXPECT_EQ(outer.Lines(), std::vector<std::string>{"after"});
}

TEST(Log, WritesWholeLinesToStandardErrorFromManyThreads)
{
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                Log::d("thread %d line %d end", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    const std::string text = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
        ++lines;
    }
    EXPECT_EQ(lines, 200);
    // Each pass leaves start just past a newline, so equality means no unfinished tail follows the
    // last line.
    EXPECT_EQ(start, text.size());
}

} // namespace
