#!/usr/bin/env bash
# scripts/test-copies on a tree of stand-in tests (one that passes, one that fails): its last
# line counts rounds, each of the copies asked for, and its status says whether any failed.
set -euo pipefail
copies_script=$1

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cat > "$tree/CTestTestfile.cmake" <<CMAKE
add_test(passes true)
add_test(fails false)
CMAKE

failed=0
# regex of the tests, expected status, expected last line
while IFS='|' read -r regex want_status want_line; do
  status=0
  output=$(DISPLAY=:stand-in ZORVANE_BUILD_DIR=$tree ZORVANE_JOBS=2 timeout 120 "$copies_script" --copies 2 --rounds 3 \
             -R "$regex" 2>&1) || status=$?
  last=$(printf '%s\n' "$output" | tail -n 1)
  if [ "$status" != "$want_status" ] || [ "$last" != "$want_line" ]; then
    echo "test-copies -R $regex: status $status (wanted $want_status), last line \"$last\" (wanted \"$want_line\"); output:"
    printf '%s\n' "$output"
    failed=1
  fi
done <<'CASES'
passes|0|rounds: 3 passed, 0 failed (each of 2 copies)
fails|1|rounds: 0 passed, 3 failed (each of 2 copies)
CASES
exit $failed
