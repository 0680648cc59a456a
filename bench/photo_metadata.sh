#!/usr/bin/env bash
# What keeping a photo's metadata costs: job J1 (4000 x 3000 JPEG photos to
# width 1920, JPEG quality 85) on photos that carry what a camera writes
# (EXIF with a 160 x 120 thumbnail, GPS, XMP, IPTC and a wide-gamut ICC
# profile), run by Parvex keeping it, by Parvex with StripExif, and by
# ImageMagick's mogrify, which keeps it too; interleaved rounds, the fastest
# of each counts. Then how many outputs of each still carry the date taken,
# the GPS position, the camera and the profile (read by exiftool).
#
#   bench/photo_metadata.sh [path/to/parvex]
#
# With CALLGRIND=1 it also counts the instructions of one photo's run,
# kept against stripped, under valgrind (repeatable where seconds are not).
#
# Settings, from the environment: BENCH_IMAGES (default 8), ROUNDS (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
count=${BENCH_IMAGES:-8}
rounds=${ROUNDS:-5}
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
for tool in convert mogrify exiftool cc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup --bench)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-metadata.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"

cc "$here/../tests/data/photos/make_profile.c" -llcms2 -o "$work/make_profile"
"$work/make_profile" "$work/wide.icc"
echo "making $count photos of 4000 x 3000 with camera metadata ..."
convert -size 4000x3000 -seed 1 plasma:fractal -blur 0x2 "$work/base.png"
convert "$work/base.png" -resize 160x120 "$work/thumb.jpg"
for ((i = 0; i < count; i++)); do
  convert "$work/base.png" -roll "+$((i * 373))+$((i * 211))" -seed "$((i + 2))" \
    -attenuate 0.3 +noise Gaussian -quality 92 "$work/photos/photo_$i.jpg"
done
exiftool -q -overwrite_original -Make='Parvex Bench' -Model='PX-12' -LensModel='PX 24-70mm' \
  '-DateTimeOriginal=2024:03:15 14:05:09' -ISO=200 -FNumber=4 -ExposureTime=0.008 -FocalLength=35 \
  -GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E \
  -XMP-dc:Title='Bench photo' -IPTC:Keywords=bench '-ThumbnailImage<='"$work/thumb.jpg" \
  '-ICC_Profile<='"$work/wide.icc" "$work/photos/"*.jpg
rm "$work/base.png"

resize='{"type":"resize","width":1920,"keep_aspect":true},{"type":"compress","quality":85}'
declare -A ops=([kept]="[$resize]" [stripped]="[{\"type\":\"strip_exif\"},$resize]")
declare -A label=([kept]="Parvex, metadata kept" [stripped]="Parvex, StripExif"
                  [magick]="ImageMagick mogrify (2 x 1 thread)")
fresh_out() { rm -rf "$work/out/$1"; mkdir -p "$work/out/$1"; cp "$work/photos/"*.jpg "$work/out/$1/"; }
timed() { /usr/bin/time -f '%e' -o "$work/time" "$@"; secs=$(cat "$work/time"); }
run_parvex() {  # one run over every photo, written in place, on two workers
  local files
  files=$(printf '"%s",' "$work/out/$1/"*.jpg)
  timed env PARVEX_IMAGE_THREADS=2 "$parvex" --data-dir "$work/data" invoke execute_image_ops \
    "{\"files\":[${files%,}],\"ops\":${ops[$1]}}" > "$work/out.json"
  ! grep -q '"error":"' "$work/out.json" || { cat "$work/out.json" >&2; exit 1; }
}
run_magick() {
  (cd "$work/out/magick" && printf '%s\n' ./*.jpg | timed env MAGICK_THREAD_LIMIT=1 \
    xargs -P2 -n "$(((count + 1) / 2))" mogrify -filter Lanczos -resize 1920x -quality 85)
  secs=$(cat "$work/time")
}

declare -A best instructions
for ((r = 1; r <= rounds; r++)); do
  # The two Parvex runs swap places every round, so that neither always
  # follows ImageMagick's run.
  order=(kept stripped magick)
  ((r % 2)) || order=(stripped kept magick)
  for run in "${order[@]}"; do
    fresh_out "$run"
    mkdir -p "$work/data"
    if [[ $run == magick ]]; then run_magick; else run_parvex "$run"; fi
    if [[ -z ${best[$run]:-} ]] || awk "BEGIN{exit !($secs < ${best[$run]})}"; then best[$run]=$secs; fi
  done
done

echo
echo "J1 on $count photos with camera metadata, best of $rounds rounds:"
for run in kept stripped magick; do
  printf '  %-36s %6.2f s  %5.2f photos/s\n' "${label[$run]}" "${best[$run]}" \
    "$(awk "BEGIN{print $count / ${best[$run]}}")"
done
awk "BEGIN{printf \"  keeping the metadata costs %+.1f %% of the stripped run\n\", \
  (${best[kept]} / ${best[stripped]} - 1) * 100}"

echo
echo "outputs carrying (of $count): date taken, GPS, camera model, ICC profile, thumbnail"
for run in kept stripped magick; do
  counts=()
  for tag in DateTimeOriginal GPSLatitude Model ProfileDescription ThumbnailImage; do
    counts+=("$(exiftool -q -q -s3 -"$tag" "$work/out/$run/"*.jpg | grep -c . || true)")
  done
  printf '  %-36s %s\n' "${label[$run]}" "${counts[*]}"
done

if [[ ${CALLGRIND:-} == 1 ]] && command -v valgrind >/dev/null; then
  echo
  echo "instructions for one photo (callgrind, one worker):"
  for run in kept stripped; do
    fresh_out "cg-$run"
    PARVEX_IMAGE_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/cg.$run" "$parvex" \
      --data-dir "$work/data" invoke execute_image_ops \
      "{\"files\":[\"$work/out/cg-$run/photo_0.jpg\"],\"ops\":${ops[$run]}}" >/dev/null 2>&1
    instructions[$run]=$(callgrind_annotate "$work/cg.$run" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    printf '  %-36s %s\n' "${label[$run]}" "${instructions[$run]}"
  done
  awk "BEGIN{printf \"  keeping the metadata costs %+.3f %% of the instructions\n\", \
    (${instructions[kept]} / ${instructions[stripped]} - 1) * 100}"
fi
