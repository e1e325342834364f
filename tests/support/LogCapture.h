#pragma once
// Captures the debug log for the lifetime of the object; the previous sink comes back after.
//
//   TLogCapture log;
//   DoSomething();
//   EXPECT_EQ(log.Lines(), (std::vector<std::string>{"expected line"}));

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Log.h"

namespace zvtest {

class TLogCapture {
public:
    TLogCapture()
    {
        FPrevious = fmx::Log::SetSink([this](std::string_view line) {
            std::lock_guard guard(FLock);
            FLines.emplace_back(line);
        });
    }
    ~TLogCapture() { fmx::Log::SetSink(std::move(FPrevious)); }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard guard(FLock);
        return FLines;
    }
    void Clear()
    {
        std::lock_guard guard(FLock);
        FLines.clear();
    }
    // True when some line contains the text.
    bool Contains(std::string_view text) const
    {
        std::lock_guard guard(FLock);
        return std::any_of(FLines.begin(), FLines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::size_t Count() const
    {
        std::lock_guard guard(FLock);
        return FLines.size();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    fmx::TLogSink FPrevious;
};

} // namespace zvtest
