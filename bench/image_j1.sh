#!/usr/bin/env bash
# Three image jobs, each timed for Parvex (two workers) and its peers on the
# same images in one run:
#   J1  4000 x 3000 JPEG photos resized to width 1920 keeping the aspect
#       (Lanczos3), written as JPEG quality 85;
#   J2  2000 x 1500 RGBA PNGs (photo-like, with opaque, soft-edged and fully
#       transparent areas) resized to half, 1000 x 750, written as PNG;
#   J3  the J1 photos decoded and re-encoded as JPEG quality 75, no resize.
# The peers, each run its fastest way on two cores: sharp (one node process,
# two images at a time on one libvips thread each), ImageMagick mogrify and
# the libvips `vips` command (two single-threaded processes side by side,
# xargs -P2). Parvex and sharp shrink a JPEG on load: in J1 both decode the
# photos at 2000 x 1500 (libjpeg's 1/2 scale) and Lanczos3 does the rest;
# ImageMagick and `vips resize` resample the full photos with Lanczos3. The
# PSNR of Parvex's shrink-on-load against its full decode is printed after
# J1 when bench/parvex_shrink_psnr is built. Every peer is optional:
# one whose tool is missing is skipped with a message. sharp is loaded from
# build/sharp, and installed there with npm when it is not there yet.
#
#   bench/image_j1.sh [path/to/parvex]
#
# Settings, from the environment:
#   BENCH_IMAGES  images per job (default 8; J1_PHOTOS is the older name)
#   J1_ROUNDS     interleaved rounds per job, the fastest counts (default 3)
#   JOBS          which jobs to run (default "J1 J2 J3"), e.g. JOBS=J2
#
# Prints, per job and tool: seconds (the best of J1_ROUNDS rounds), images
# per second, Parvex's throughput relative to it, the total output bytes and
# the peak resident memory of one process; then Parvex against sharp.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
parvex=${1:-$here/../build/release/src/parvex}
count=${BENCH_IMAGES:-${J1_PHOTOS:-8}}
rounds=${J1_ROUNDS:-3}
jobs=${JOBS:-J1 J2 J3}
sharp_prefix=${SHARP_PREFIX:-$here/../build/sharp}
[[ -x $parvex ]] || { echo "no parvex executable at $parvex" >&2; exit 1; }
for job in $jobs; do
  [[ $job == J[123] ]] || { echo "unknown job: $job (JOBS takes J1 J2 J3)" >&2; exit 1; }
done
# ImageMagick makes the test images and reads every output's size.
for tool in convert identify /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
convert -version 2>/dev/null | grep -q ImageMagick ||
  { echo "convert is not ImageMagick (apt-get install imagemagick)" >&2; exit 1; }

# The peers present on this machine; Parvex always runs.
tools=(parvex)
if command -v node >/dev/null; then
  if ! (cd "$sharp_prefix" 2>/dev/null && node -e "require('sharp')" 2>/dev/null); then
    echo "sharp is not in $sharp_prefix: installing it with npm ..."
    mkdir -p "$sharp_prefix"
    npm install --prefix "$sharp_prefix" sharp >/dev/null 2>&1 || true
  fi
  if (cd "$sharp_prefix" && node -e "require('sharp')" 2>/dev/null); then
    tools+=(sharp)
  else
    echo "skipping sharp: it does not load from $sharp_prefix" >&2
  fi
else
  echo "skipping sharp: no node" >&2
fi
if command -v mogrify >/dev/null; then tools+=(magick); else echo "skipping ImageMagick: no mogrify" >&2; fi
if command -v vips >/dev/null; then tools+=(vips); else echo "skipping libvips: no vips command" >&2; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/parvex-j1.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/pngs"

# J1 and J3 photos: a fractal plasma (large soft shapes) with film-like
# grain, each photo shifted, mirrored and re-grained so that no two are alike.
if [[ " $jobs " == *" J1 "* || " $jobs " == *" J3 "* ]]; then
  echo "making $count photos of 4000 x 3000 ..."
  convert -size 4000x3000 -seed 1 plasma:fractal -blur 0x2 "$work/base.png"
  for ((i = 0; i < count; i++)); do
    flop=(); ((i % 2)) && flop=(-flop)
    convert "$work/base.png" -roll "+$((i * 373))+$((i * 211))" "${flop[@]}" -seed "$((i + 2))" \
      -attenuate 0.3 +noise Gaussian -quality 92 "$work/photos/photo_$i.jpg"
  done
  rm "$work/base.png"
  echo "input: $count JPEGs, $(($(du -cb "$work"/photos/*.jpg | tail -1 | cut -f1) / 1024 / 1024)) MiB"
fi
# J2 images: the same kind of picture at 2000 x 1500, with an alpha channel
# from a blurred ellipse and rectangle (opaque inside, soft edges, fully
# transparent around them), shifted differently from the picture in each.
if [[ " $jobs " == *" J2 "* ]]; then
  echo "making $count RGBA PNGs of 2000 x 1500 ..."
  convert -size 2000x1500 -seed 1 plasma:fractal -blur 0x2 "$work/base.png"
  convert -size 2000x1500 xc:black -fill white -draw "ellipse 1000,750 640,480 0,360" \
    -draw "rectangle 80,80 560,420" -blur 0x24 "$work/mask.png"
  for ((i = 0; i < count; i++)); do
    flop=(); ((i % 2)) && flop=(-flop)
    convert "$work/base.png" -roll "+$((i * 373))+$((i * 211))" "${flop[@]}" -seed "$((i + 2))" \
      -attenuate 0.3 +noise Gaussian \( "$work/mask.png" -roll "+$((i * 157))+$((i * 97))" \) \
      -alpha off -compose CopyOpacity -composite "PNG32:$work/pngs/image_$i.png"
  done
  rm "$work/base.png" "$work/mask.png"
  echo "input: $count PNGs, $(($(du -cb "$work"/pngs/*.png | tail -1 | cut -f1) / 1024 / 1024)) MiB"
fi

# What each job reads and must write.
declare -A src=([J1]=photos [J2]=pngs [J3]=photos)
declare -A ext=([J1]=jpg [J2]=png [J3]=jpg)
declare -A want=([J1]="1920x1440 JPEG" [J2]="1000x750 PNG" [J3]="4000x3000 JPEG")
declare -A parvex_ops=(
  [J1]='[{"type":"resize","width":1920,"keep_aspect":true},{"type":"compress","quality":85}]'
  [J2]='[{"type":"resize","width":1000,"keep_aspect":true}]'
  [J3]='[{"type":"compress","quality":75}]')
declare -A magick_args=(
  [J1]="-filter Lanczos -resize 1920x -quality 85"
  [J2]="-filter Lanczos -resize 1000x"
  [J3]="-quality 75")
declare -A vips_args=(
  [J1]="resize {} $work/out/vips/{}[Q=85] 0.48 --kernel lanczos3"
  [J2]="resize {} $work/out/vips/{} 0.5 --kernel lanczos3"
  [J3]="copy {} $work/out/vips/{}[Q=75]")
declare -A title=(
  [J1]="J1: $count photos 4000x3000 -> 1920x1440, JPEG quality 85"
  [J2]="J2: $count RGBA PNGs 2000x1500 -> 1000x750, PNG"
  [J3]="J3: $count photos 4000x3000 re-encoded, JPEG quality 75")
declare -A label=(
  [parvex]="Parvex (PARVEX_IMAGE_THREADS=2)"
  [sharp]="sharp (2 at a time, 1 thread each)"
  [magick]="ImageMagick mogrify (2 x 1 thread)"
  [vips]="libvips vips CLI (2 x 1 thread)")

# A fresh output folder for `tool`; with `copy`, it holds the job's inputs.
fresh_out() {
  rm -rf "$work/out/$1"; mkdir -p "$work/out/$1"
  [[ ${2:-} == copy ]] && cp "$work/${src[$job]}"/*."${ext[$job]}" "$work/out/$1"/
  return 0
}
# Runs a command under /usr/bin/time; sets `secs` and `peak_kb`.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@"
  read -r secs peak_kb < "$work/time"
}
out_bytes() { du -cb "$@" | tail -1 | cut -f1; }

# Each tool's run of `job`; each sets `secs` and `peak_kb`.
run_parvex() {  # one run over every image, written in place
  fresh_out parvex copy
  local files args
  files=$(printf '"%s",' "$work"/out/parvex/*."${ext[$job]}")
  args="{\"files\":[${files%,}],\"ops\":${parvex_ops[$job]}}"
  timed env PARVEX_IMAGE_THREADS=2 "$parvex" --data-dir "$work/data" invoke execute_image_ops "$args" \
    > "$work/parvex.json"
  if grep -q '"error":"' "$work/parvex.json"; then
    echo "Parvex reported failures:" >&2; cat "$work/parvex.json" >&2; exit 1
  fi
}
run_sharp() {  # one node process, two images at a time on one libvips thread each
  fresh_out sharp
  timed env UV_THREADPOOL_SIZE=2 SHARP_PREFIX="$sharp_prefix" node "$here/sharp_jobs.mjs" "$job" \
    "$work/out/sharp" "$work/${src[$job]}"/*."${ext[$job]}"
}
run_magick() {  # two single-threaded mogrify processes, half the images each
  fresh_out magick copy
  # shellcheck disable=SC2086  # the arguments are split on purpose
  (cd "$work/out/magick" && printf '%s\n' ./*."${ext[$job]}" | timed env MAGICK_THREAD_LIMIT=1 \
    xargs -P2 -n "$(((count + 1) / 2))" mogrify ${magick_args[$job]})
  read -r secs peak_kb < "$work/time"
}
run_vips() {  # one image per process, two at a time (`vips resize`: no shrink-on-load)
  fresh_out vips
  # shellcheck disable=SC2086  # the arguments are split on purpose
  (cd "$work/${src[$job]}" && printf '%s\n' ./*."${ext[$job]}" | timed env VIPS_CONCURRENCY=1 \
    xargs -P2 -I{} vips ${vips_args[$job]})
  read -r secs peak_kb < "$work/time"
}

# Every output of `tool` must have the job's size and format, and a J2
# output its alpha channel.
check_outputs() {
  local tool=$1 n=0 name size format alpha
  while read -r name size format alpha; do
    n=$((n + 1))
    if [[ "$size $format" != "${want[$job]}" ]]; then
      echo "$job: $tool wrote $name as $size $format, not ${want[$job]}" >&2; exit 1
    fi
    if [[ $job == J2 && $alpha != True && $alpha != Blend ]]; then
      echo "$job: $tool wrote $name without alpha" >&2; exit 1
    fi
  done < <(identify -ping -format '%f %wx%h %m %A\n' "$work/out/$tool"/*."${ext[$job]}")
  ((n == count)) || { echo "$job: $tool wrote $n images, not $count" >&2; exit 1; }
}

report=$work/report
: > "$report"
declare -A best peak bytes
for job in $jobs; do
  # The machine may be shared: every tool runs `rounds` times, interleaved,
  # and its fastest run counts.
  best=() peak=() bytes=()
  rm -rf "$work/data"; mkdir -p "$work/data"
  for ((r = 1; r <= rounds; r++)); do
    for tool in "${tools[@]}"; do
      "run_$tool"
      echo "$job round $r: $tool ${secs}s"
      if [[ -z ${best[$tool]:-} ]] || awk -v a="$secs" -v b="${best[$tool]}" 'BEGIN { exit !(a < b) }'; then
        best[$tool]=$secs
      fi
      if ((peak_kb > ${peak[$tool]:-0})); then peak[$tool]=$peak_kb; fi
    done
  done
  for tool in "${tools[@]}"; do
    check_outputs "$tool"
    bytes[$tool]=$(out_bytes "$work/out/$tool"/*."${ext[$job]}")
  done

  {
    echo
    echo "${title[$job]}, 2 cores, best of $rounds rounds"
    printf '%-36s %8s %9s %14s %12s %10s\n' tool seconds images/s "Parvex speedup" "output B" "peak MiB"
    for tool in "${tools[@]}"; do
      awk -v n="${label[$tool]}" -v s="${best[$tool]}" -v ps="${best[parvex]}" -v b="${bytes[$tool]}" \
        -v kb="${peak[$tool]}" -v c="$count" \
        'BEGIN { printf "%-36s %8.2f %9.2f %13.2fx %12.0f %10.0f\n", n, s, c / s, s / ps, b, kb / 1024 }'
    done
    if [[ -n ${best[sharp]:-} ]]; then
      awk -v ps="${best[parvex]}" -v ss="${best[sharp]}" -v pb="${bytes[parvex]}" -v sb="${bytes[sharp]}" \
        'BEGIN { printf "Parvex against sharp: %.2fx its images/s, output bytes %+.2f%% (%.0f against %.0f)\n",
                        ss / ps, (pb / sb - 1) * 100, pb, sb }'
    fi
    if [[ -n ${best[sharp]:-} ]]; then
      case $job in
        J1) echo "(Parvex and sharp shrink the JPEG on load to 2000 x 1500 before their Lanczos3; the others do not)" ;;
        J2) echo "(each tool writes PNG with its own default settings; sharp's are zlib level 6, no row filters)" ;;
      esac
    fi
  } >> "$report"
done

cat "$report"
if [[ " $jobs " == *" J1 "* ]]; then
  echo
  echo "Parvex writes JPEGs with optimised Huffman tables (libjpeg optimize_coding),"
  echo "as ImageMagick and sharp do and vips does not by default."
  codec_bench=${J1_CODEC_BENCH:-$(dirname "$parvex")/../bench/parvex_image_codec_bench}
  if [[ -x $codec_bench ]]; then
    echo "Their cost and saving on one 1920 x 1440 output at quality 85:"
    "$codec_bench" --benchmark_filter=BM_EncodeJpeg1920 2>/dev/null | grep BM_
  else
    echo "(build parvex_image_codec_bench for the cost of optimised tables per output)"
  fi
  psnr_tool=${J1_PSNR_TOOL:-$(dirname "$parvex")/../bench/parvex_shrink_psnr}
  if [[ -x $psnr_tool ]]; then
    echo "Shrink-on-load against the full decode, each photo resized to 1920 wide:"
    "$psnr_tool" 1920 "$work"/photos/*.jpg | tail -1
  else
    echo "(build parvex_shrink_psnr for the PSNR of shrink-on-load against the full decode)"
  fi
fi
