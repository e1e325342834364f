#pragma once
// The peak resident memory of the process (VmHWM) from a reset of the mark on: writing "5" to
// /proc/self/clear_refs sets the mark to the present resident size. Where the kernel refuses the
// reset, the mark would be the highest of the whole run and growth would read as none: such a
// peak is not measured, and a test that measures one skips with the reason.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace zvtest {

class TProcessPeak {
public:
    // Resets the mark.
    TProcessPeak()
    {
        std::ofstream refs("/proc/self/clear_refs");
        refs << "5";
        refs.close();
        FReset = !refs.fail();
        FStart = Read("VmHWM:");
    }
    // Why the growth cannot be measured; "" when it can.
    std::string Unmeasurable() const
    {
#ifdef ZV_TEST_TSAN
        return "cannot measure under ThreadSanitizer: its shadow makes every byte touched count "
               "five times (96 MB written raise the peak by 480 MB)";
#endif
        if (!FReset)
            return "cannot measure: writing \"5\" to /proc/self/clear_refs failed, so the process's "
                   "peak cannot be reset";
        if (FStart < 0)
            return "cannot measure: /proc/self/status has no VmHWM";
        return {};
    }
    // Bytes the peak rose by since the reset; -1 when it cannot be read. The kernel brings its
    // resident counts up to date lazily: a mark a few pages below the start is no growth.
    std::int64_t Growth() const
    {
        const std::int64_t end = Read("VmHWM:");
        return !FReset || FStart < 0 || end < 0 ? -1 : std::max<std::int64_t>(end - FStart, 0);
    }

private:
    static std::int64_t Read(const std::string& AKey)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(AKey, 0) == 0)
                return std::stoll(line.substr(AKey.size())) * 1024;
        return -1;
    }
    bool FReset = false;
    std::int64_t FStart = -1;
};

} // namespace zvtest
