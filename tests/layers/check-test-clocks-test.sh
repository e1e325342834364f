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
# Allowed: the answer limit (and a multiple of it), pauses of milliseconds, figures in comments
# and texts, numbers that are no time, a figure listed with its reason.
cat > "$tree/tests/support/Waits.cpp" <<'CPP'
// Waits up to std::chrono::seconds(5) for nothing; alarm(60) is not called.
const char* text = "std::chrono::seconds(20) and 20s";
bool Wait()
{
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(5ms);
    alarm(static_cast<unsigned>(2 * zvtest::AnswerLimit().count()));
    const int seconds = 20;
    const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    return seconds > 0x20;
}
CPP
echo 'tests/support/Waits.cpp|std::chrono::milliseconds(300);|a stretch of frames, no limit' > "$tree/scripts/check-test-clocks.allow"
"$check" "$tree"

# Refused, one form a line: a deadline, a wait on a future, a process's wait, a declared limit,
# a hang watch's stretch, a watchdog's sleep of seconds, a chrono literal, an alarm, a duration
# in a unit of its own, and a deadline of milliseconds (the pause rule holds inside sleep_for
# only).
cat > "$tree/tests/support/Limits.cpp" <<'CPP'
void Limits()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    answered.wait_for(std::chrono::seconds(10));
    run.Wait(std::chrono::seconds(30));
    constexpr std::chrono::seconds limit(60);
    const zvtest::THangWatch watch("a stretch", seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(20));
    cv.wait_for(lock, 20s);
    alarm(60);
    const auto long_ = std::chrono::duration<double>(2.5);
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
}
CPP
if output=$("$check" "$tree"); then
  echo "figures of their own were not refused"
  exit 1
fi
for line in 3 4 5 6 7 8 9 10 11 12; do
  grep -q "^tests/support/Limits.cpp:$line: a time limit of its own" <<<"$output" ||
    { echo "line $line of the planted limits was not refused:"; echo "$output"; exit 1; }
done
[ "$(wc -l <<<"$output")" -eq 10 ] || { echo "unexpected findings:"; echo "$output"; exit 1; }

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
