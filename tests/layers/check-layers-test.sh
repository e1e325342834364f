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
echo "layer check ok"
