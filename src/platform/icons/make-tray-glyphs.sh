#!/usr/bin/env bash
# Draws the tray glyphs once (ImageMagick); the PNGs are checked in and compiled into the program.
# 44x44 RGBA, one colour, the shape in the alpha channel: a shield with a keyhole.
#   tray-dark.png  black, for light panels
#   tray-light.png white, for dark panels
set -euo pipefail
cd "$(dirname "$0")"
shield="path 'M 22,3 L 38,8.5 L 38,20 C 38,30.5 31.5,37.5 22,41.5 C 12.5,37.5 6,30.5 6,20 L 6,8.5 Z'"
keyhole="circle 22,18.5 22,23.5 path 'M 19.6,21 L 24.4,21 L 26,31.5 L 18,31.5 Z'"
for variant in dark:black light:white; do
  name=${variant%%:*} colour=${variant#*:}
  convert -size 44x44 xc:none -fill "$colour" -draw "$shield" \
    \( -size 44x44 xc:none -fill black -draw "$keyhole" \) -compose DstOut -composite \
    -define png:color-type=6 -define png:bit-depth=8 -strip "PNG32:tray-$name.png"
done
