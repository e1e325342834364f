#!/usr/bin/env bash
# scripts/demo's answers before the program runs, on a stand-in program that records its
# arguments and a stand-in cmake that records being called (a build would take minutes):
# --help and a mistaken option are answered at once on a tree not built yet (--help wins); the
# program's check of the values gets them first (and, with --check-options, alone, also from a
# tree built before), so that a trailing option does not take another
# argument as its value; a ZORVANE_DEMO_PROGRAM that names no program is refused clearly; a
# value the script can judge (a number of frames, a screenshot's extension) is refused by the
# script before any build, by the program's rules; two runs in one tree not built yet build
# one after the other. Every run is held to a time limit and named when it passes it.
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
# The seconds a run of the script may take (a run that builds takes a few more).
limit=60
fail() {
  echo "$*"
  status=1
}
# <name> <wanted status> <wanted start of the output> <environment and arguments...>
check() {
  local name=$1 wanted=$2 start=$3 code=0 output
  shift 3
  rm -f "$folder/cmake-calls" "$folder/program-calls"
  output=$(cd "$folder" && timeout "$limit" env PATH="$folder/bin:$PATH" DISPLAY=:0 \
    ZORVANE_DEMO_LOG="$folder/program.log" ZORVANE_BUILD_DIR="$folder/unbuilt" "$@" 2>&1) || code=$?
  [ "$code" != 124 ] || fail "$name: still running after $limit s"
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

# Values the script judges itself, before any build, as the program would; the ones it takes
# reach the program (here the stand-in).
frames="whole number above 0"
shots="file name ending in .png, .jpg, .jpeg, .bmp or .tga"
while IFS='|' read -r wanted message arguments; do
  read -r -a given <<<"$arguments"
  check "${given[*]}" "$wanted" "$message" ZORVANE_DEMO_PROGRAM="$folder/program" "$demo" "${given[@]}"
done <<TABLE
2|demo: --frames needs a $frames, not "abc"|--frames abc
2|demo: --frames needs a $frames, not "0"|--frames=0
2|demo: --frames needs a $frames, not "-1"|--frames -1
2|demo: --frames needs a $frames, not "3x"|--screenshot shot.png --frames 3x
2|demo: --frames needs a $frames, not "2147483648"|--frames 2147483648
2|demo: --frames needs a $frames, not ""|--frames=
2|demo: --screenshot needs a $shots, not "shot.gif"|--screenshot shot.gif
2|demo: --screenshot needs a $shots, not "shot"|--screenshot=shot
2|demo: --screenshot needs a $shots, not "shots.png/shot"|--screenshot shots.png/shot --frames 0
2|demo: --screenshot needs a file name, not ""|--screenshot=
0|demo: the engine's log is in|--frames 2147483647 --screenshot a.png
0|demo: the engine's log is in|--frames=0003 --screenshot=b.JPG
0|demo: the engine's log is in|--screenshot c.jpeg --screenshot d.bmp --screenshot e.Tga
TABLE
# A tree not built yet: no program to check with, and still refused before the build.
check "--frames abc, not built" 2 'demo: --frames needs a whole number above 0, not "abc"' "$demo" --frames abc
check "a screenshot name, not built" 2 'demo: --screenshot needs a file name ending in' "$demo" --screenshot shot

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
# Two runs in one tree not built yet: the second, started while the first builds, says so and
# waits; the builds (a stand-in cmake that builds until the second run waits or builds too,
# and leaves the stand-in program) come one after the other, and both runs end with the
# program's run.
mkdir "$folder/bin-build"
cat > "$folder/bin-build/cmake" <<SH
#!/bin/sh
[ "\$1" = --build ] || exit 0
echo start >> "$folder/builds"
# Builds until the second run waits or builds too (20 s at most).
for i in \$(seq 200); do
  ! grep -q waiting "$folder/second.out" 2>/dev/null || break
  [ "\$(grep -c start "$folder/builds")" -lt 2 ] || break
  sleep 0.1
done
mkdir -p "\$2"
cp "$folder/program" "\$2/zorvane3d"
echo end >> "$folder/builds"
SH
chmod +x "$folder/bin-build/cmake"
build() (
  cd "$folder" && exec timeout $((limit * 2)) env PATH="$folder/bin-build:$PATH" DISPLAY=:0 \
    ZORVANE_DEMO_LOG="$folder/program-$1.log" ZORVANE_BUILD_DIR="$folder/tree" "$demo" --frames 1
)
build first >"$folder/first.out" 2>&1 &
first=$!
waited=0
until [ -s "$folder/builds" ] || [ $waited -ge $((limit * 10)) ]; do
  sleep 0.1
  waited=$((waited + 1))
done
[ -s "$folder/builds" ] || fail "two runs: the first run's build did not start within $limit s"
second=0
build second >"$folder/second.out" 2>&1 || second=$?
code=0
wait "$first" || code=$?
for run in "first $code" "second $second"; do
  set -- $run
  [ "$2" != 124 ] || fail "two runs: the $1 run was still running after $((limit * 2)) s"
  [ "$2" = 0 ] || fail "two runs: the $1 run ended with status $2; its output: $(cat "$folder/$1.out")"
done
grep -q "demo: another scripts/demo run is building in $folder/tree: waiting for it to finish" "$folder/second.out" ||
  fail "two runs: the second did not say it waits; its output: $(cat "$folder/second.out")"
[ "$(tr '\n' ' ' <"$folder/builds")" = "start end start end " ] ||
  fail "two runs: the builds overlapped: $(tr '\n' ' ' <"$folder/builds")"
exit $status
