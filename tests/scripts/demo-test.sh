#!/usr/bin/env bash
# scripts/demo's answers before the program runs, on a stand-in program that records its
# arguments and a stand-in cmake that records being called (a build would take minutes):
# --help and a mistaken option are answered at once on a tree not built yet (--help wins); the
# program's check of the values gets them first (and, with --check-options, alone, also from a
# tree built before), so that a trailing option does not take another
# argument as its value; a ZORVANE_DEMO_PROGRAM that names no program is refused clearly.
set -euo pipefail
demo=$1

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/bin"
cat > "$folder/bin/cmake" <<SH
#!/bin/sh
echo called >> "$folder/cmake-calls"
exit 1
SH
cat > "$folder/program" <<SH
#!/bin/sh
echo "\$*" >> "$folder/program-calls"
SH
chmod +x "$folder/bin/cmake" "$folder/program"

status=0
fail() {
  echo "$*"
  status=1
}
# <name> <wanted status> <wanted start of the output> <environment and arguments...>
check() {
  local name=$1 wanted=$2 start=$3 code=0 output
  shift 3
  rm -f "$folder/cmake-calls" "$folder/program-calls"
  output=$(cd "$folder" && env PATH="$folder/bin:$PATH" DISPLAY=:0 ZORVANE_DEMO_LOG="$folder/program.log" \
    ZORVANE_BUILD_DIR="$folder/unbuilt" "$@" 2>&1) || code=$?
  [ "$code" = "$wanted" ] || fail "$name: status $code, not $wanted; the output: $output"
  [[ "$output" == "$start"* ]] || fail "$name: the output begins \"${output:0:200}\", not \"$start\""
  [ ! -e "$folder/cmake-calls" ] || fail "$name: scripts/demo ran cmake before answering"
}

check "--help, not built" 0 "usage: scripts/demo [--frames N]" "$demo" --frames 3 --help
# --help wins over mistaken options, before it or after it, as with the program.
check "--help among mistakes" 0 "usage: scripts/demo [--frames N]" "$demo" --bogus --frames 0 --help --frames
check "an unknown option, not built" 2 'demo: unknown option "--bogus"' "$demo" --bogus
check "a trailing option, not built" 2 "demo: --frames needs a value" "$demo" --frames 2 --frames
check "a trailing --screenshot" 2 "demo: --screenshot needs a value" \
  ZORVANE_DEMO_PROGRAM="$folder/program" "$demo" --screenshot
for nowhere in /nonexistent "$folder"; do
  check "ZORVANE_DEMO_PROGRAM=$nowhere" 1 "demo: ZORVANE_DEMO_PROGRAM names no program that can run: \"$nowhere\"" \
    ZORVANE_DEMO_PROGRAM="$nowhere" "$demo" --frames 2
done

# The values go to the program's check first, then to the run (a relative screenshot made
# absolute).
check "a run" 0 "demo: the engine's log is in" ZORVANE_DEMO_PROGRAM="$folder/program" "$demo" --frames 3 --screenshot shot.png
wanted="--check-options --frames 3 --screenshot $folder/shot.png
--frames 3 --screenshot $folder/shot.png"
[ "$(cat "$folder/program-calls")" = "$wanted" ] ||
  fail "a run: the program got \"$(cat "$folder/program-calls")\", not \"$wanted\""
# --check-options alone: the check, and no run; a program already built checks without a
# set-up or build (check refuses a cmake call).
mkdir "$folder/built"
cp "$folder/program" "$folder/built/zorvane3d"
for given in ZORVANE_DEMO_PROGRAM="$folder/program" ZORVANE_BUILD_DIR="$folder/built"; do
  check "--check-options, $given" 0 "" "$given" "$demo" --check-options --frames 4
  [ "$(cat "$folder/program-calls")" = "--check-options --frames 4" ] ||
    fail "--check-options, $given: the program got \"$(cat "$folder/program-calls")\", not only the check"
done
exit $status
