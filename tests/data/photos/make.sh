#!/usr/bin/env bash
# Makes the photo fixtures of the metadata tests with Debian's own tools
# (ImageMagick, exiftool from libimage-exiftool-perl, cwebp from webp, a
# small lcms2 program for the colour profile). The outputs are committed;
# run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc make_profile.c -llcms2 -o "$work/make_profile"
"$work/make_profile" wide-rgb.icc

# 64 × 48 pixels: a gradient with a dark block in the top-left corner, so a
# turn or a mirror shows.
convert -size 64x48 gradient:'#c83c28-#2850c8' -fill '#101010' -draw 'rectangle 0,0 15,11' \
  "$work/base.png"
convert -size 16x12 xc:'#808080' "$work/thumb.jpg"

tags=(
  -Make='Parvex Test Camera' -Model='PX-1' -LensModel='PX 35mm F2'
  '-DateTimeOriginal=2024:03:15 14:05:09' -ISO=400 -FNumber=2.8 -ExposureTime=0.004
  -FocalLength=35 -GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E
  -XMP-dc:Title='Parvex test photo' -XMP-dc:Creator='Parvex tests'
)

# JPEG: EXIF (turned: Orientation 6, with a thumbnail and the sizes of the
# stored pixels), XMP, IPTC and the profile.
convert "$work/base.png" -quality 90 photo.jpg
exiftool -q -overwrite_original "${tags[@]}" -Orientation#=6 -ExifImageWidth=64 \
  -ExifImageHeight=48 '-ThumbnailImage<='"$work/thumb.jpg" -IPTC:Keywords=parvex \
  -IPTC:City=Munich '-ICC_Profile<=wide-rgb.icc' photo.jpg

# PNG with eXIf, XMP and iCCP; WebP with EXIF, XMP and ICCP.
cp "$work/base.png" photo.png
exiftool -q -overwrite_original "${tags[@]}" '-ICC_Profile<=wide-rgb.icc' photo.png
cwebp -quiet -q 90 "$work/base.png" -o photo.webp
exiftool -q -overwrite_original "${tags[@]}" '-ICC_Profile<=wide-rgb.icc' photo.webp

# HEIC, as a phone writes it: EXIF, XMP and the profile.
heif-enc -q 90 "$work/base.png" -o "$work/plain.heic" >/dev/null
cp "$work/plain.heic" photo.heic
exiftool -q -overwrite_original "${tags[@]}" '-ICC_Profile<=wide-rgb.icc' photo.heic

# One flat colour in the wide profile, and no other metadata: what sRGB
# makes of it is known.
convert -size 8x8 xc:'rgb(40,190,60)' "$work/flat.png"
rm -f flat-wide.png
exiftool -q '-ICC_Profile<=wide-rgb.icc' -o flat-wide.png "$work/flat.png"

# A JPEG whose EXIF block is cut short: its IFD says 20 entries, and the
# segment ends after a few bytes of the first.
convert "$work/base.png" -quality 90 "$work/plain.jpg"
perl -e '
  local $/; open my $in, "<:raw", $ARGV[0] or die; my $jpeg = <$in>;
  my $tiff = "II*\0" . pack("V", 8) . pack("v", 20) . "\x0f\x01\x02\x00";
  my $payload = "Exif\0\0" . $tiff;
  my $app1 = "\xff\xe1" . pack("n", length($payload) + 2) . $payload;
  open my $out, ">:raw", $ARGV[1] or die;
  print $out substr($jpeg, 0, 2) . $app1 . substr($jpeg, 2);
' "$work/plain.jpg" broken-exif.jpg
