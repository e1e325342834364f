#pragma once
// Clocks: a stopwatch on the monotonic high-resolution clock, timestamps in ticks, and the
// local date and time as a day count.

#include <chrono>
#include <cstdint>

namespace fmx {

// Ticks are 100 ns (Frequency 10 MHz): code turns time stamps and elapsed ticks into seconds
// by dividing by 10,000,000, so the tick length is part of the contract.
class TStopwatch {
public:
    // Ticks per second of GetTimeStamp and ElapsedTicks.
    static constexpr std::int64_t Frequency = 10'000'000;
    static constexpr std::int64_t TicksPerMillisecond = Frequency / 1000;
    static constexpr bool IsHighResolution = true;

    static TStopwatch Create() { return TStopwatch(); }
    static TStopwatch StartNew()
    {
        TStopwatch s;
        s.Start();
        return s;
    }
    // The monotonic clock now, in ticks.
    static std::int64_t GetTimeStamp()
    {
        using TTick = std::chrono::duration<std::int64_t, std::ratio<1, Frequency>>;
        return std::chrono::duration_cast<TTick>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void Start()
    {
        if (!FRunning) {
            FStart = GetTimeStamp();
            FRunning = true;
        }
    }
    void Stop()
    {
        if (FRunning) {
            FElapsed += GetTimeStamp() - FStart;
            FRunning = false;
        }
    }
    // Stops and clears the elapsed time.
    void Reset()
    {
        FElapsed = 0;
        FRunning = false;
    }
    // Clears the elapsed time and starts again.
    void Restart()
    {
        FElapsed = 0;
        FStart = GetTimeStamp();
        FRunning = true;
    }
    bool IsRunning() const { return FRunning; }
    std::int64_t ElapsedTicks() const { return FElapsed + (FRunning ? GetTimeStamp() - FStart : 0); }
    std::int64_t ElapsedMilliseconds() const { return ElapsedTicks() / TicksPerMillisecond; }
    double ElapsedMillisecondsF() const { return double(ElapsedTicks()) / double(TicksPerMillisecond); }

private:
    std::int64_t FStart = 0;
    std::int64_t FElapsed = 0;
    bool FRunning = false;
};

// Milliseconds on the monotonic clock (the origin is arbitrary).
inline std::uint64_t GetTickCount64()
{
    return std::uint64_t(TStopwatch::GetTimeStamp() / TStopwatch::TicksPerMillisecond);
}

// The local date and time now as days since 30 December 1899, the fraction being the time of
// day (the run-time library's date-time value).
double Now();

} // namespace fmx
