#!/bin/sh
# Builds the probe whose include goes up the layer graph and passes only
# when the compiler refuses exactly that include.
#   expect_refused.sh <cmake> <build dir> <target> <refused header>
cmake=$1 build=$2 target=$3 header=$4
if out=$("$cmake" --build "$build" --target "$target" 2>&1); then
  echo "$out"
  echo "FAIL: $target compiled, so its include of $header was allowed"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -qF "$header: No such file or directory"; then
  echo "$out"
  echo "FAIL: $target did not build, but not because $header was out of reach"
  exit 1
fi
echo "refused as it should be: $header"
