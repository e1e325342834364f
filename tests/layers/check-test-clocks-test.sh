#!/usr/bin/env bash
# The check of time limits in tests passes on the source tree, lets through what limits no wait
# or is the answer limit, and refuses each form a figure of its own takes.
set -euo pipefail
check=$1
source_root=$2
"$check" "$source_root"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/tests/support" "$tree/scripts"
# Allowed: the answer limit (a multiple of it, a deadline or a pause made from it, the waits
# through it), pauses shorter than a second that pace a loop bounded by a deadline, by an answer
# or by nothing, a loop that counts rounds without pausing or runs over a list, waits without a
# limit and zeros, measured times, figures in comments and texts, numbers that are no time, a
# figure listed with its reason.
cat > "$tree/tests/support/Waits.cpp" <<'CPP'
#include <chrono>
// Waits up to std::chrono::seconds(5) for nothing; alarm(60) is not called, nor TThread::Sleep(20000).
const char* text = "std::chrono::seconds(20) and 20s, a loop of 2000 pauses";
constexpr int Rounds = 2000;
bool Wait()
{
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    const std::chrono::seconds twice(2 * zvtest::AnswerLimit());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(zvtest::AnswerLimit());
    alarm(static_cast<unsigned>(2 * zvtest::AnswerLimit().count()));
    alarm(0);
    const int seconds = 20;
    const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline && !Ready())
        fmx::TThread::CheckSynchronize(5);
    EXPECT_TRUE(zvtest::StepUntil([] { return Ready(); }, [] { ::usleep(1000); }));
    for (int i = 0; i < Rounds; ++i)
        EXPECT_TRUE(zvtest::StepUntil([] { return Ready(); }, [] { fmx::TThread::Sleep(20); }));
    for (int i = 0; i < Rounds; ++i)
        fmx::TThread::Queue(nullptr, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!Ready())
        std::this_thread::yield();
    ::poll(fds, 1, -1);
    ::poll(fds, 1, 0);
    event.WaitFor();
    event.WaitFor(0);
    event.WaitFor(unsigned(zvtest::AnswerLimit().count() * 1000));
    TMonitor::TryEnter(&object, TLockRank::Registry, 0);
    const auto answerMs = unsigned(std::chrono::milliseconds(zvtest::AnswerLimit()).count());
    for (int i = 0; i < Rounds; ++i)
        TMonitor::TryEnter(&object, TLockRank::Registry, answerMs);
    waiter.Wait(50, fds);
    answered.wait_for(zvtest::AnswerLimit());
    const double ran = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    std::chrono::seconds Limit();
    return seconds > 0x20 && ran > 10'000;
}
CPP
echo 'tests/support/Waits.cpp|std::chrono::milliseconds(300);|a stretch of frames, no limit' > "$tree/scripts/check-test-clocks.allow"
"$check" "$tree"

# Refused, each line marked: a deadline, a wait on a future, a process's wait, a declared limit,
# a hang watch's stretch, a watchdog's sleep of seconds, a chrono literal, an alarm, a duration
# in a unit of its own, a deadline of milliseconds (the pause rule holds for pauses only), a
# duration made from a named constant or a variable, a pause or timed wait of a second or more
# through each call that takes one (a named constant's value counts), and counts of pauses:
# however the loop is written, however short the pause.
cat > "$tree/tests/support/Limits.cpp" <<'CPP'
constexpr int limitSeconds = 20;
constexpr int PauseMs = 1500;
constexpr int Rounds = 2000;
void Limits(int AMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5); // refused
    answered.wait_for(std::chrono::seconds(10)); // refused
    run.Wait(std::chrono::seconds(30)); // refused
    constexpr std::chrono::seconds limit(60); // refused
    const zvtest::THangWatch watch("a stretch", seconds(120)); // refused
    std::this_thread::sleep_for(std::chrono::seconds(20)); // refused
    cv.wait_for(lock, 20s); // refused
    alarm(60); // refused
    const auto long_ = std::chrono::duration<double>(2.5); // refused
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(500); // refused
    const auto named = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds); // refused
    const auto given = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds); // refused
    std::this_thread::sleep_for(std::chrono::milliseconds(20000)); // refused
    fmx::TThread::Sleep(20000); // refused
    TThread::Sleep(PauseMs); // refused
    Event.WaitFor(5000); // refused
    ::poll(fds, 1, 5000); // refused
    ::epoll_wait(fd, events, 1, 3000); // refused
    ::usleep(3000000); // refused
    ::sleep(3); // refused
    fmx::TThread::CheckSynchronize(2000); // refused
    TMonitor::TryEnter(&object, TLockRank::Registry, 10000); // refused
    waiter.Wait(5000, fds); // refused
    zvtest::Pause(1000); // refused
    for (int round = 0; round < 2000 && !Ready(); ++round) { // refused
        fmx::Application().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int tries = 50;
    while (tries-- > 0 && !Ready()) // refused
        zvtest::Pause(20);
    int attempt = 0;
    do {
        fmx::TThread::Sleep(10);
    } while (++attempt < 100 && !Ready()); // refused
    for (int wait = 0; !Ready() && wait < 600; ++wait, std::this_thread::sleep_for(100ms)) {} // refused
    for (int i = 0; i < 1000; ++i) // refused
        std::this_thread::yield();
    for (int i = Rounds; i > 0 && !Ready(); --i) // refused
        event.WaitFor(5);
}
CPP
if output=$("$check" "$tree"); then
  echo "figures of their own were not refused"
  exit 1
fi
expected=$(grep -n '// refused' "$tree/tests/support/Limits.cpp" | cut -d: -f1)
for line in $expected; do
  grep -q "^tests/support/Limits.cpp:$line: a time limit of its own" <<<"$output" ||
    { echo "line $line of the planted limits was not refused:"; echo "$output"; exit 1; }
done
[ "$(wc -l <<<"$output")" -eq "$(wc -l <<<"$expected")" ] || { echo "unexpected findings:"; echo "$output"; exit 1; }

# An entry of the list that names no figure any more is refused (a limit changed or gone), and
# so is one without its reason.
rm "$tree/tests/support/Limits.cpp"
echo 'tests/support/Gone.cpp|std::chrono::seconds(5)|gone' >> "$tree/scripts/check-test-clocks.allow"
output=$("$check" "$tree") && { echo "a stale entry was not refused"; exit 1; }
grep -q "^scripts/check-test-clocks.allow: no such figure any more: tests/support/Gone.cpp|std::chrono::seconds(5)$" <<<"$output"
echo 'tests/support/Waits.cpp|std::chrono::milliseconds(300);' > "$tree/scripts/check-test-clocks.allow"
output=$("$check" "$tree") && { echo "an entry without its reason was not refused"; exit 1; }
grep -q '^scripts/check-test-clocks.allow:1: not "path|code|why"' <<<"$output"
echo "test clock check ok"
