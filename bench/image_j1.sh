#!/usr/bin/env bash
# Job J1: every photo resized to width 1920 keeping its aspect, written as
# JPEG quality 85. Times Parvex (two workers), ImageMagick and libvips on the
# same 12-megapixel photos in one run; the two peers each run as two
# single-threaded processes side by side (xargs -P2), their fastest way on
# two cores. Both sides resample with an exact Lanczos3 (no shrink-on-load).
#
#   bench/image_j1.sh [path/to/parvex]      (J1_PHOTOS=8 photos by default)
#
# Prints, per tool: seconds (the best of J1_ROUNDS=3 interleaved rounds),
# photos per second, Parvex's throughput relative to it, the total output
# bytes and the peak resident memory of one process.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
count=${J1_PHOTOS:-8}
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
for tool in convert mogrify vips /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-j1.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/parvex" "$work/magick" "$work/vips-in" "$work/vips-out" "$work/data"

# Test photos: a fractal plasma (large soft shapes) with film-like grain,
# each photo shifted, mirrored and re-grained so that no two are alike.
echo "making $count photos of 4000 x 3000 ..."
convert -size 4000x3000 -seed 1 plasma:fractal -blur 0x2 "$work/base.png"
for ((i = 0; i < count; i++)); do
  flop=(); ((i % 2)) && flop=(-flop)
  convert "$work/base.png" -roll "+$((i * 373))+$((i * 211))" "${flop[@]}" -seed "$((i + 2))" \
    -attenuate 0.3 +noise Gaussian -quality 92 "$work/photos/photo_$i.jpg"
done
rm "$work/base.png"
input_bytes=$(du -cb "$work"/photos/*.jpg | tail -1 | cut -f1)
echo "input: $count JPEGs, $((input_bytes / 1024 / 1024)) MiB"

fresh_copy() { rm -rf "$1"; mkdir -p "$1"; cp "$work"/photos/*.jpg "$1"/; }
# Runs a command under /usr/bin/time; sets `secs` and `peak_kb`.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@"
  read -r secs peak_kb < "$work/time"
}
out_bytes() { du -cb "$@" | tail -1 | cut -f1; }

# Each tool's run; each sets `secs` and `peak_kb`.
run_parvex() {  # one run over every photo, written in place
  fresh_copy "$work/parvex"
  local files args
  files=$(printf '"%s",' "$work"/parvex/*.jpg)
  args="{\"files\":[${files%,}],\"ops\":[{\"type\":\"resize\",\"width\":1920,\"keep_aspect\":true},{\"type\":\"compress\",\"quality\":85}]}"
  timed env PARVEX_IMAGE_THREADS=2 "$parvex" --data-dir "$work/data" invoke execute_image_ops "$args" \
    > "$work/parvex.json"
  if grep -q '"error":"' "$work/parvex.json"; then
    echo "Parvex reported failures:" >&2; cat "$work/parvex.json" >&2; exit 1
  fi
}
run_magick() {  # two single-threaded mogrify processes, half the photos each
  fresh_copy "$work/magick"
  (cd "$work/magick" && ls ./*.jpg | timed env MAGICK_THREAD_LIMIT=1 xargs -P2 -n "$(((count + 1) / 2))" \
    mogrify -filter Lanczos -resize 1920x -quality 85)
  read -r secs peak_kb < "$work/time"
}
run_vips() {  # `vips resize` (no shrink-on-load), one photo per process, two at a time
  rm -rf "$work/vips-out"; mkdir -p "$work/vips-out"
  (cd "$work/vips-in" && ls ./*.jpg | timed env VIPS_CONCURRENCY=1 xargs -P2 -I{} \
    vips resize {} "$work/vips-out/{}[Q=85]" 0.48 --kernel lanczos3)
  read -r secs peak_kb < "$work/time"
}
cp "$work"/photos/*.jpg "$work/vips-in"/

# The machine may be shared: every tool runs `rounds` times, interleaved, and
# its fastest run counts.
rounds=${J1_ROUNDS:-3}
declare -A best peak
for ((r = 1; r <= rounds; r++)); do
  for tool in parvex magick vips; do
    "run_$tool"
    echo "round $r: $tool ${secs}s"
    if [[ -z ${best[$tool]:-} ]] || awk -v a="$secs" -v b="${best[$tool]}" 'BEGIN { exit !(a < b) }'; then
      best[$tool]=$secs
    fi
    peak[$tool]=$peak_kb
  done
done
p_secs=${best[parvex]}
p_bytes=$(out_bytes "$work"/parvex/*.jpg)
m_bytes=$(out_bytes "$work"/magick/*.jpg)
v_bytes=$(out_bytes "$work"/vips-out/*.jpg)

for dir in parvex magick vips-out; do
  size=$(identify -format '%wx%h' "$work/$dir/photo_0.jpg")
  [[ $size == 1920x1440 ]] || { echo "$dir wrote $size, not 1920x1440" >&2; exit 1; }
done

echo
echo "J1: $count photos 4000x3000 -> 1920x1440, JPEG quality 85, 2 cores, best of $rounds rounds"
printf '%-34s %8s %9s %14s %12s %10s\n' tool seconds photos/s "Parvex speedup" "output B" "peak MiB"
row() {
  awk -v n="$1" -v s="$2" -v ps="$p_secs" -v b="$3" -v kb="$4" -v c="$count" \
    'BEGIN { printf "%-34s %8.2f %9.2f %13.2fx %12d %10.0f\n", n, s, c / s, s / ps, b, kb / 1024 }'
}
row "Parvex (PARVEX_IMAGE_THREADS=2)" "${best[parvex]}" "$p_bytes" "${peak[parvex]}"
row "ImageMagick mogrify (2 x 1 thread)" "${best[magick]}" "$m_bytes" "${peak[magick]}"
row "libvips vips resize (2 x 1 thread)" "${best[vips]}" "$v_bytes" "${peak[vips]}"
echo
echo "Parvex writes JPEGs with optimised Huffman tables (libjpeg optimize_coding),"
echo "as ImageMagick does and vips does not by default."
codec_bench=${J1_CODEC_BENCH:-$(dirname "$parvex")/../bench/parvex_image_codec_bench}
if [[ -x $codec_bench ]]; then
  echo "Their cost and saving on one 1920 x 1440 output at quality 85:"
  "$codec_bench" --benchmark_filter=BM_EncodeJpeg1920 2>/dev/null | grep BM_
else
  echo "(build parvex_image_codec_bench for the cost of optimised tables per output)"
fi
