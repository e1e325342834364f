#!/usr/bin/env bash
# The layer check passes on the source tree and fails on a planted upward include and on a
# folder under lib/ that no layer names.
set -euo pipefail
check=$1
source_root=$2
"$check" "$source_root"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib/framework" "$tree/lib/context"
echo '#pragma once' > "$tree/lib/framework/Low.h"
echo '#include "Low.h"' > "$tree/lib/context/High.h"
echo '#include "High.h"' > "$tree/lib/context/High.cpp"
"$check" "$tree"                             # downward and same-layer includes pass
echo '#include "High.h"' > "$tree/lib/framework/Low.cpp"
if output=$("$check" "$tree"); then
  echo "an upward include was not refused"; exit 1
fi
grep -q 'lib/framework/Low.cpp: includes High.h from lib/context' <<<"$output"
rm "$tree/lib/framework/Low.cpp"
mkdir "$tree/lib/extras"                     # a folder no layer names
if output=$("$check" "$tree"); then
  echo "an unlisted folder was not refused"; exit 1
fi
grep -q 'lib/extras: a folder the layer list does not name' <<<"$output"
rmdir "$tree/lib/extras"
# Inside lib/fmxapp a unit includes only the units before it, and every unit has its place.
mkdir "$tree/lib/fmxapp"
echo '#pragma once' > "$tree/lib/fmxapp/Fmx.Forms.h"
echo '#include "Fmx.Forms.h"' > "$tree/lib/fmxapp/Fmx.StdCtrls.h"
"$check" "$tree"
echo '#include "Fmx.StdCtrls.h"' > "$tree/lib/fmxapp/Fmx.Forms.cpp"
echo '#pragma once' > "$tree/lib/fmxapp/Fmx.Extras.h"
if output=$("$check" "$tree"); then
  echo "an include back up inside lib/fmxapp was not refused"; exit 1
fi
grep -q 'lib/fmxapp/Fmx.Forms.cpp: includes Fmx.StdCtrls.h, a unit after Fmx.Forms.h inside lib/fmxapp' <<<"$output"
grep -q 'lib/fmxapp/Fmx.Extras.h: a unit of lib/fmxapp that its order does not name' <<<"$output"
echo "layer check ok"
