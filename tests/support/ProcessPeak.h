#pragma once
// The peak resident memory of the process (VmHWM) from a reset of the mark on: writing "5" to
// /proc/self/clear_refs sets the mark to the present resident size. A test that measures a peak
// first checks that the reset went through, and skips loudly when it did not.

#include <cstdint>
#include <fstream>
#include <string>

namespace zvtest {

class TProcessPeak {
public:
    // Resets the mark; false when the kernel refused the write or the mark cannot be read.
    bool Reset()
    {
        {
            std::ofstream refs("/proc/self/clear_refs");
            refs << "5";
            refs.flush();
            if (!refs)
                return false;
        }
        FStart = Read("VmHWM:");
        return FStart >= 0;
    }
    // Bytes the peak rose by since the reset; -1 when it cannot be read. The kernel updates its
    // resident counts lazily: a mark a few pages below the start is no growth.
    std::int64_t Growth() const
    {
        const std::int64_t end = Read("VmHWM:");
        return FStart < 0 || end < 0 ? -1 : (end > FStart ? end - FStart : 0);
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
    std::int64_t FStart = -1;
};

} // namespace zvtest
