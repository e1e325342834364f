#!/usr/bin/env bash
# scripts/demo's answers before the program runs, on a stand-in program that records its
# arguments and a stand-in cmake that records being called (a build would take minutes):
# --help and a mistaken option are answered at once on a tree not built yet (--help wins); the
# program's check of the values gets them first (and, with --check-options, alone, also from a
# tree built before), so that a trailing option does not take another
# argument as its value; a ZORVANE_DEMO_PROGRAM that names no program is refused clearly; a
# value the script can judge (a number of frames, a screenshot's extension) is refused by the
# script before any build, by the program's rules; two runs in one tree not built yet build
# one after the other; two runs at once keep a log and a screenshot each; a check that fails
# prints where its message was logged; a build that fails ends the script with status 1, one a
# signal stops with 128 + the signal. Every run is held to a time limit and named when it
# passes it.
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

# Two runs at once without a display: each keeps a log and a screenshot of its own (the second
# build/demo-2.log and build/demo-2.png), and says where its log is. A copy of the script in a
# tree of its own (whose build/ folder they write) runs a stand-in program that waits until
# both runs are in it.
own=$folder/own
mkdir -p "$own/scripts"
cp "$demo" "$own/scripts/demo"
cat > "$folder/waiting" <<SH
#!/bin/sh
[ "\$1" != --check-options ] || exit 0
echo "run: \$*" >&2
touch "$folder/in-\$\$"
for i in \$(seq 200); do
  [ "\$(ls "$folder" | grep -c '^in-')" -lt 2 ] || exit 0
  sleep 0.1
done
SH
chmod +x "$folder/waiting"
at_once() (
  cd "$folder" && exec timeout "$limit" env -u DISPLAY ZORVANE_DEMO_PROGRAM="$folder/waiting" "$own/scripts/demo" --frames 2
)
at_once >"$folder/once-1.out" 2>&1 &
one=$!
other=0
at_once >"$folder/once-2.out" 2>&1 || other=$?
code=0
wait "$one" || code=$?
for run in "1 $code" "2 $other"; do
  set -- $run
  [ "$2" = 0 ] || fail "runs at once: run $1 ended with status $2: $(cat "$folder/once-$1.out")"
done
for suffix in "" -2; do
  log=$own/build/demo$suffix.log
  [ "$(grep -c '^run: ' "$log" 2>/dev/null)" = 1 ] || fail "runs at once: $log holds not one run: $(cat "$log" 2>&1)"
  grep -q -- "^run: --frames 60 --screenshot $own/build/demo$suffix.png --frames 2\$" "$log" ||
    fail "runs at once: the run logged in $log wrote another screenshot: $(cat "$log" 2>&1)"
  [ "$(cat "$folder"/once-*.out | grep -c "^demo: the engine's log is in $log\$")" = 1 ] ||
    fail "runs at once: not one run said its log is $log: $(cat "$folder"/once-*.out)"
done

# A check that fails: its message, and the log that holds it.
cat > "$folder/refusing" <<SH
#!/bin/sh
echo 'zorvane3d: cannot write the screenshot to "/nowhere/shot.png": the folder "/nowhere": No such file or directory' >&2
exit 1
SH
chmod +x "$folder/refusing"
code=0
output=$(cd "$folder" && ZORVANE_DEMO_PROGRAM="$folder/refusing" ZORVANE_DEMO_LOG="$folder/refused.log" \
  timeout "$limit" "$demo" --screenshot /nowhere/shot.png 2>&1) || code=$?
[ "$code" = 1 ] || fail "a check that fails: status $code, not 1: $output"
[ "$output" = 'zorvane3d: cannot write the screenshot to "/nowhere/shot.png": the folder "/nowhere": No such file or directory
demo: the whole log is in '"$folder/refused.log" ] || fail "a check that fails: the message and the log's path are not said: $output"
grep -q '^zorvane3d: cannot write the screenshot' "$folder/refused.log" ||
  fail "a check that fails: the log does not hold its message: $(cat "$folder/refused.log" 2>&1)"

# A build that fails (ninja ends with status 2 when it is interrupted) is status 1, not a bad
# option's 2; a build a signal for the script stops gets the signal (its whole process group)
# and the script ends with 128 + the signal, running nothing.
mkdir "$folder/bin-fails"
cat > "$folder/bin-fails/cmake" <<SH
#!/bin/sh
[ "\$1" = --build ] || exit 0
exit 2
SH
chmod +x "$folder/bin-fails/cmake"
code=0
output=$(cd "$folder" && timeout "$limit" env PATH="$folder/bin-fails:$PATH" DISPLAY=:0 \
  ZORVANE_DEMO_LOG="$folder/program.log" ZORVANE_BUILD_DIR="$folder/failing" "$demo" --frames 1 2>&1) || code=$?
[ "$code" = 1 ] || fail "a failed build: status $code, not 1: $output"
[[ "$output" == *"demo: the build failed (status 2)"* ]] || fail "a failed build: not said: $output"
mkdir "$folder/bin-stops"
cat > "$folder/bin-stops/cmake" <<SH
#!/bin/sh
[ "\$1" = --build ] || exit 0
for signal in INT TERM HUP; do
  trap "echo \$signal >> '$folder/build-stopped'; exit 2" \$signal
done
echo started >> "$folder/build-stopped"
for i in \$(seq 600); do sleep 0.1; done
SH
chmod +x "$folder/bin-stops/cmake"
for signal in INT TERM HUP; do
  rm -f "$folder/build-stopped"
  set -m
  (cd "$folder" && exec env PATH="$folder/bin-stops:$PATH" DISPLAY=:0 ZORVANE_DEMO_PROGRAM= \
    ZORVANE_DEMO_LOG="$folder/program.log" ZORVANE_BUILD_DIR="$folder/stopped" "$demo" --frames 1 \
    >"$folder/stopped.out" 2>&1) &
  run=$!
  set +m
  waited=0
  until grep -q started "$folder/build-stopped" 2>/dev/null || [ $waited -ge $((limit * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -s "$signal" "$run"
  waited=0
  while kill -0 "$run" 2>/dev/null && [ $waited -lt $((limit * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$run" 2>/dev/null; then
    fail "a build stopped by SIG$signal: scripts/demo still running after $limit s"
    kill -s KILL -- -"$run" 2>/dev/null || true
  fi
  code=0
  wait "$run" || code=$?
  want=$((128 + $(kill -l "$signal")))
  [ "$code" = "$want" ] || fail "a build stopped by SIG$signal: status $code, not $want: $(cat "$folder/stopped.out")"
  [ "$(tr '\n' ' ' <"$folder/build-stopped")" = "started $signal " ] ||
    fail "a build stopped by SIG$signal: the build saw \"$(tr '\n' ' ' <"$folder/build-stopped")\""
done
exit $status
