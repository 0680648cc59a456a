#!/bin/sh
# Makes the format fixtures of tests/unit/image/formats_test.cpp with
# Debian's own tools: imagemagick, libheif-examples (heif-enc), webp (cwebp,
# img2webp), libimage-exiftool-perl (exiftool) and python3. The tests only read the
# files; run this again after changing a picture here, and commit the
# results. iphone.dng is not made here: see README.md.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The picture every decoder must give back: four flat quadrants of 32 × 24
# in four distinct colours, so that a swapped channel, a turn, a mirror or a
# crop each show.
convert -size 32x24 xc:'rgb(200,30,30)' xc:'rgb(30,180,40)' +append "$tmp/top.png"
convert -size 32x24 xc:'rgb(40,60,210)' xc:'rgb(230,220,90)' +append "$tmp/bottom.png"
convert "$tmp/top.png" "$tmp/bottom.png" -append -define png:color-type=2 -strip pattern.png

# The same with alpha: the left half opaque, the right half at 96 of 255.
convert pattern.png \( -size 32x48 xc:white -size 32x48 xc:'gray(96)' +append \) \
  -alpha off -compose copy_opacity -composite -define png:color-type=6 -strip pattern_alpha.png

heif-enc -q 90 -o pattern.heic pattern.png
heif-enc -A -q 90 -o pattern.avif pattern.png
# Ten bits a sample, from a 16-bit picture (HEVC: aom 3.6 fails an
# assertion writing 10-bit AV1 here).
convert pattern.png -depth 16 -define png:bit-depth=16 -define png:color-type=2 \
  "$tmp/pattern16.png"
heif-enc -q 90 -b 10 -o pattern10.heic "$tmp/pattern16.png"

# A HEIC stored turned: the pixels a quarter turn anticlockwise, and a
# rotation of three quarter turns anticlockwise (irot) to show them upright.
convert pattern.png -rotate -90 -define png:color-type=2 "$tmp/turned.png"
heif-enc -q 90 -o "$tmp/turned.heic" "$tmp/turned.png"
python3 add_rotation.py "$tmp/turned.heic" rotated.heic 3

cwebp -quiet -lossless -exact pattern_alpha.png -o pattern_lossless.webp
cwebp -quiet -q 90 pattern.png -o pattern_lossy.webp
# An animation of two frames; the first is the pattern.
convert pattern.png -negate "$tmp/negated.png"
img2webp -lossless pattern.png -d 100 "$tmp/negated.png" -o animated.webp >/dev/null 2>&1

# A photo's metadata for an AVIF to carry: EXIF and XMP.
convert -size 16x16 xc:'rgb(120,140,160)' -quality 90 -strip exif.jpg
exiftool -q -overwrite_original -Make=Parvex -Model="Formats test camera" \
  -DateTimeOriginal="2024:03:05 06:07:08" -XMP-dc:Title="Formats test title" exif.jpg

# A DNG developed by LibRaw: a 64 × 48 RGGB sensor of 16 bits, turned by
# the camera (orientation 6). Its left half is a grey card as this sensor
# sees it (red at half and blue at 0.8 of green, the AsShotNeutral below),
# the top right a red patch and the bottom right a blue one. With the
# camera's white balance the card comes out grey.
convert -size 64x48 xc: -depth 16 -colorspace gray -fx \
  "rr=(i%2==0&&j%2==0); bb=(i%2==1&&j%2==1); gg=1-rr-bb;
   i<32 ? rr*0.2+gg*0.4+bb*0.32 : (j<24 ? rr*0.6+gg*0.06+bb*0.05 : rr*0.05+gg*0.08+bb*0.5)" \
  -compress none "$tmp/sensor.tif"
exiftool -q -overwrite_original -n -IFD0:PhotometricInterpretation=32803 \
  -DNGVersion="1 4 0 0" -DNGBackwardVersion="1 1 0 0" -Make=Parvex -Model="Test sensor" \
  -UniqueCameraModel="Parvex test sensor" -IFD0:CFARepeatPatternDim="2 2" \
  -IFD0:CFAPattern2="0 1 1 2" -IFD0:BlackLevel=0 -IFD0:WhiteLevel=65535 \
  -IFD0:ColorMatrix1="1 0 0 0 1 0 0 0 1" -IFD0:CalibrationIlluminant1=21 \
  -IFD0:AsShotNeutral="0.5 1 0.8" -IFD0:Orientation=6 "$tmp/sensor.tif"
mv "$tmp/sensor.tif" sensor.dng
