#!/usr/bin/env bash
# Checksum throughput of parvex against sha256sum and md5sum on one large
# file, in one run, with the peak memory of every process.
#
#   bench/checksum_bench.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
#
# BUILD_DIR defaults to build/release (configured with
# -DPARVEX_BUILD_BENCH=ON), SIZE_MIB to 2048 (2 GiB), ROUNDS to 3.
#
# Contenders, taking turns in every round; the best time of each counts:
#   sha256sum, md5sum      the system's tools
#   parvex-sha256/md5      the whole command: `parvex invoke execute_file_ops`
#                          with one checksum operation, start-up included
#   module-sha256/md5      bench/parvex_checksum_tool: the same digest code
#                          without the program's start-up (skipped when the
#                          tool is not built)
# The file is made of random bytes under /tmp and removed at the end; it is
# read once before timing, so every contender reads it from the page cache.
# A last parvex run over a file 1/32 of the size shows whether memory grows
# with the file (the digest goes over 1 MiB pieces, so it should not).

set -euo pipefail

build=${1:-build/release}
size_mib=${2:-2048}
rounds=${3:-3}
parvex=$build/src/parvex
tool=$build/bench/parvex_checksum_tool

if [[ ! -x $parvex ]]; then
  echo "no parvex executable at $parvex (build the release preset first)" >&2
  exit 1
fi
[[ -x $tool ]] || tool=""

work=$(mktemp -d /tmp/parvex-checksum-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/big.bin
small=$work/small.bin
mkdir -p "$work/data"

echo "creating a ${size_mib} MiB file in $work ..."
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
head -c $((size_mib * 1024 * 1024 / 32)) "$file" >"$small"
cat "$file" "$small" >/dev/null

# Sets `cmd` to the command line of one contender for one file.
command_for() {
  local name=$1 path=$2
  case $name in
    sha256sum | md5sum) cmd=("$name" "$path") ;;
    parvex-*)
      local algorithm=${name#parvex-}
      algorithm=${algorithm%-small}
      cmd=("$parvex" --data-dir "$work/data" invoke execute_file_ops
        "{\"files\":[[\"$path\",\"$(basename "$path")\"]],\"ops\":[{\"type\":\"checksum\",\"algorithm\":\"$algorithm\"}]}")
      ;;
    module-*) cmd=("$tool" "${name#module-}" "$path") ;;
  esac
}

declare -A best_seconds best_cpu peak_rss digests

# Runs one contender under /usr/bin/time and keeps its best time, its
# largest peak memory and its digest.
measure() {
  local name=$1 path=$2 start end seconds cpu rss
  command_for "$name" "$path"
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "${cmd[@]}" >"$work/out.txt"
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc -l)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ {sum += $2} END {print sum}' "$work/time.txt")
  if [[ -z ${best_cpu[$name]:-} ]] || (($(echo "$cpu < ${best_cpu[$name]}" | bc -l))); then
    best_cpu[$name]=$cpu
  fi
  if [[ -z ${best_seconds[$name]:-} ]] || (($(echo "$seconds < ${best_seconds[$name]}" | bc -l))); then
    best_seconds[$name]=$seconds
  fi
  if [[ -z ${peak_rss[$name]:-} ]] || ((rss > peak_rss[$name])); then
    peak_rss[$name]=$rss
  fi
  digests[$name]=$(grep -o '[0-9a-f]\{32,64\}' "$work/out.txt" | head -n 1)
}

contenders=(sha256sum parvex-sha256 md5sum parvex-md5)
[[ -n $tool ]] && contenders=(sha256sum parvex-sha256 module-sha256 md5sum parvex-md5 module-md5)

for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds ..."
  for name in "${contenders[@]}"; do
    measure "$name" "$file"
  done
done
measure parvex-sha256-small "$small"
measure parvex-md5-small "$small"

status=0
for name in "${contenders[@]}"; do
  reference=sha256sum
  [[ $name == *md5* ]] && reference=md5sum
  if [[ ${digests[$name]} != "${digests[$reference]}" ]]; then
    echo "DIGESTS DIFFER: $reference ${digests[$reference]} vs $name ${digests[$name]}" >&2
    status=1
  fi
done

bytes=$((size_mib * 1024 * 1024))
printf '\n%-20s %8s %8s %9s %9s %13s %8s %8s\n' "contender" "wall s" "cpu s" "MB/s" "MB/s cpu" \
  "peak RSS KiB" "vs tool" "cpu vs"
for name in "${contenders[@]}"; do
  reference=sha256sum
  [[ $name == *md5* ]] && reference=md5sum
  printf '%-20s %8.3f %8.3f %9.1f %9.1f %13s %7.3fx %7.3fx\n' "$name" "${best_seconds[$name]}" \
    "${best_cpu[$name]}" "$(echo "$bytes / ${best_seconds[$name]} / 1000000" | bc -l)" \
    "$(echo "$bytes / ${best_cpu[$name]} / 1000000" | bc -l)" "${peak_rss[$name]}" \
    "$(echo "${best_seconds[$reference]} / ${best_seconds[$name]}" | bc -l)" \
    "$(echo "${best_cpu[$reference]} / ${best_cpu[$name]}" | bc -l)"
done
for name in parvex-sha256-small parvex-md5-small; do
  printf '%-20s %8.3f %8.3f %9s %9s %13s\n' "$name" "${best_seconds[$name]}" "${best_cpu[$name]}" \
    "1/32 size" "" "${peak_rss[$name]}"
done
echo "(vs tool: the system tool's best time divided by this contender's, wall clock and CPU"
echo " time (user + system); above 1 is faster. MB/s are 10^6 bytes per second.)"
echo "load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
