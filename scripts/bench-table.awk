# The table of engine/baseline ratios of scripts/bench, read from the programs' CSV files
# (awk -F, -f scripts/bench-table.awk DIR/bench_*.csv). A pair is
# "<Pair>_Engine[Variant][/args]" against "<Pair>_Baseline[/args]" of the same program; with
# repetitions the medians are taken. Exits 1 when a pair or any other benchmark reported an
# error (a baseline check that failed) or an engine side has no baseline.
function ns(value, unit) {
  return value * (unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1)
}
function shown(t) {
  return t >= 1e9 ? sprintf("%.2f s", t / 1e9) : t >= 1e6 ? sprintf("%.2f ms", t / 1e6) \
       : t >= 1e3 ? sprintf("%.2f us", t / 1e3) : sprintf("%.1f ns", t)
}
FNR == 1 { program = FILENAME; sub(/.*\//, "", program); sub(/\.csv$/, "", program); sub(/^bench_/, "", program) }
$1 !~ /^"/ { next }
{
  name = $1; gsub(/"/, "", name)
  if (name ~ /_(mean|stddev|cv|min)$/) next
  median = name ~ /_median$/
  if (median) sub(/_median$/, "", name)
  slash = index(name, "/")
  base = slash ? substr(name, 1, slash - 1) : name
  args = slash ? substr(name, slash) : ""
  gsub(/\/iterations:[0-9]+/, "", args) # a fixed count of iterations may differ between the two
  gsub(/\/real_time/, "", args)       # how a pair is timed is not part of its name
  if (match(base, /_Baseline$/)) { side = "baseline"; variant = "" }
  else if (match(base, /_Engine[A-Za-z0-9]*$/)) { side = "engine"; variant = substr(base, RSTART + 7) }
  else {
    # Benchmarks measured for their own sake are not in the table, but an error stops a run all the same.
    if ($9 == "true" && !((program ":" name) in lonehad)) {
      lonehad[program ":" name] = 1; shortname = name; sub(/^BM_/, "", shortname)
      lone[++lones] = sprintf("%-16s %-48s ERROR %s", program, shortname, $10)
    }
    next
  }
  key = program ":" substr(base, 1, RSTART - 1) args
  if (side == "engine") {
    row = key ":" variant
    if (!(row in seen)) { seen[row] = 1; order[++rows] = row; rowkey[row] = key
                          label[row] = substr(base, 1, RSTART - 1) (variant == "" ? "" : " " variant) args }
  } else row = key
  if (median || !(row in hasmedian)) {
    if (median) hasmedian[row] = 1
    if ($9 == "true") { error[row] = $10; next }
    cpu[row] = ns($4, $5); real[row] = ns($3, $5)
  }
}
END {
  printf "%-16s %-48s %12s %12s %7s %7s\n", "program", "pair", "engine", "baseline", "cpu", "real"
  bad = 0
  for (i = 1; i <= rows; ++i) {
    row = order[i]; key = rowkey[row]; split(row, part, ":")
    name = label[row]; sub(/^BM_/, "", name)
    if (row in error || key in error) {
      printf "%-16s %-48s ERROR %s\n", part[1], name, (row in error) ? error[row] : error[key]; bad = 1
    } else if (!(key in cpu)) {
      printf "%-16s %-48s %12s %12s\n", part[1], name, shown(cpu[row]), "(none)"; bad = 1
    } else
      printf "%-16s %-48s %12s %12s %6.2fx %6.2fx\n", part[1], name, shown(cpu[row]), shown(cpu[key]),
             cpu[row] / cpu[key], real[row] / real[key]
  }
  for (i = 1; i <= lones; ++i) { print lone[i]; bad = 1 }
  exit bad
}