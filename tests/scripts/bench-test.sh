#!/usr/bin/env bash
# scripts/bench on a built tree of stand-in benchmark programs, which list the benchmarks a
# filter matches as Google Benchmark's programs do: a filter that matches none of them fails
# with one line, before anything runs.
set -euo pipefail
bench=$1

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/bench"
for name in bench_first bench_second; do
  cat > "$tree/bench/$name" <<SH
#!/bin/sh
filter=.
for argument; do
  case \$argument in
    --benchmark_filter=*) filter=\${argument#*=} ;;
    --benchmark_list_tests=true) ;;
    *) echo "$name ran: \$*" >&2; exit 0 ;;
  esac
done
printf 'BM_${name}_Engine\nBM_${name}_Baseline\n' | grep -E -- "\$filter" || true
SH
  chmod +x "$tree/bench/$name"
done

status=0
output=$(ZORVANE_BENCH_TREE=$tree "$bench" nomatch 2>&1) || status=$?
if [ $status -eq 0 ] || [ "$output" != 'bench: no benchmark matches "nomatch"' ]; then
  echo "scripts/bench nomatch: status $status, output:"
  echo "$output"
  exit 1
fi
status=0
output=$(ZORVANE_BENCH_TREE=$tree ZORVANE_BENCH_PROGRAMS=second "$bench" first 2>&1) || status=$?
if [ $status -eq 0 ] || [ "$output" != 'bench: no benchmark matches "first" in the programs matching "second"' ]; then
  echo "ZORVANE_BENCH_PROGRAMS=second scripts/bench first: status $status, output:"
  echo "$output"
  exit 1
fi
