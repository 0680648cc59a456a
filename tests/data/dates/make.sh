#!/bin/sh
# Makes the photos and the movie the date-taken tests read, with Debian's own
# tools: ImageMagick's convert draws the pixels, heif-enc encodes the HEIC,
# exiftool (libimage-exiftool-perl) writes the metadata. The outputs are
# committed; the tests only read them, so they run where none of these
# tools is (under Wine, say). Run from anywhere: sh tests/data/dates/make.sh
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tag() { exiftool -q -q -overwrite_original "$@"; }

# A 16 × 16 JPEG of one colour, with no metadata at all.
plain_jpeg() { convert -size 16x16 "xc:$1" -strip -quality 75 "$2"; }

# The date taken, and a later creation date that must not win over it.
plain_jpeg '#3080c0' taken.jpg
tag '-DateTimeOriginal=2024:03:15 14:05:09' '-CreateDate=2024:03:16 10:00:00' taken.jpg

# Only the creation date (EXIF DateTimeDigitized).
plain_jpeg '#30c080' created_only.jpg
tag '-CreateDate=2023:11:02 09:10:11' created_only.jpg

# No date, no metadata.
plain_jpeg '#c0c030' no_date.jpg

# A camera's record of the exposure, and the date taken.
plain_jpeg '#806040' camera.jpg
tag '-Make=Parvex Optics' '-Model=PX-100' '-LensModel=PX 50mm F1.8' '-ISO=400' \
  '-FocalLength=50' '-FNumber=2.8' '-ExposureTime=1/250' \
  '-DateTimeOriginal=2022:08:09 17:45:30' camera.jpg

# A long exposure, a fractional focal length, and the aperture only as the
# APEX value (no FNumber).
plain_jpeg '#405060' camera_slow.jpg
tag '-ISO=6400' '-FocalLength=4.3' '-ApertureValue=4' '-ExposureTime=2.5' camera_slow.jpg

# A JPEG whose EXIF block is cut short: its APP1 segment (after SOI and the
# 16-byte JFIF segment) says it holds 24 bytes, which ends it in the middle
# of its first directory, and what follows is no segment at all.
cp camera.jpg "$work/whole.jpg"
[ "$(head -c 22 "$work/whole.jpg" | tail -c 2 | od -An -tx1 | tr -d ' ')" = ffe1 ]
{
  head -c 22 "$work/whole.jpg"     # SOI, JFIF, the APP1 marker
  printf '\000\030'                # a length of 24
  tail -c +25 "$work/whole.jpg"    # the rest, as it was
} > broken_exif.jpg

# A TIFF with its date taken.
convert -size 16x16 'xc:#603080' -strip -compress none taken.tif
tag '-DateTimeOriginal=2020:02:29 23:59:58' taken.tif

# A PNG whose only date is XMP's CreateDate, with a zone that is not applied.
convert -size 16x16 'xc:#a0a0a0' -strip "$work/plain.png"
cp "$work/plain.png" xmp_only.png
tag '-XMP-xmp:CreateDate=2021:05:06 07:08:09+02:00' xmp_only.png

# A HEIC with its date taken.
heif-enc -q 30 -o taken.heic "$work/plain.png" > /dev/null
tag '-DateTimeOriginal=2023:07:01 08:30:00' taken.heic

# A movie with its header's creation time. No tool here makes a movie, so
# its two boxes are written byte by byte: "ftyp", then "moov" holding only
# "mvhd" (version 0, times 0, time scale 1000, rate 1.0, volume 1.0, the
# identity matrix, next track 2). exiftool then writes the creation time
# into that header, as seconds since 1904 in UTC.
{
  printf '\000\000\000\030ftypisom\000\000\002\000isommp41'
  printf '\000\000\000\164moov\000\000\000\154mvhd'
  head -c 12 /dev/zero
  printf '\000\000\003\350\000\000\000\000\000\001\000\000\001\000'
  head -c 10 /dev/zero
  printf '\000\001\000\000'; head -c 12 /dev/zero
  printf '\000\001\000\000'; head -c 12 /dev/zero
  printf '\100\000\000\000'
  head -c 24 /dev/zero
  printf '\000\000\000\002'
} > movie.mp4
tag '-QuickTime:CreateDate=2022:12:24 18:00:00' movie.mp4

ls -l
