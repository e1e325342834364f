#!/usr/bin/env bash
# scripts/demo runs the program with the C library's 2 MB pages: glibc.malloc.hugetlb=1 added to
# the tunables it was given, a setting of its own kept. A stand-in program prints what it got.
set -euo pipefail
demo=$1

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cat > "$folder/program" <<'SH'
#!/bin/sh
echo "tunables: ${GLIBC_TUNABLES-(unset)}" >&2
SH
chmod +x "$folder/program"

status=0
check() { # <given, or "unset"> <wanted>
  local log=$folder/program.log
  if [ "$1" = unset ]; then
    env -u GLIBC_TUNABLES DISPLAY=:0 ZORVANE_DEMO_PROGRAM="$folder/program" ZORVANE_DEMO_LOG="$log" "$demo" >/dev/null
  else
    GLIBC_TUNABLES=$1 DISPLAY=:0 ZORVANE_DEMO_PROGRAM="$folder/program" ZORVANE_DEMO_LOG="$log" "$demo" >/dev/null
  fi
  if [ "$(cat "$log")" != "tunables: $2" ]; then
    echo "scripts/demo with GLIBC_TUNABLES $1: the program got \"$(cat "$log")\", not \"tunables: $2\""
    status=1
  fi
}
check unset glibc.malloc.hugetlb=1
check glibc.malloc.arena_max=2 glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1
check glibc.malloc.hugetlb=0 glibc.malloc.hugetlb=0
check glibc.malloc.arena_max=2:glibc.malloc.hugetlb=0 glibc.malloc.arena_max=2:glibc.malloc.hugetlb=0
exit $status
