#!/usr/bin/env bash
# Draws the default window icon once (ImageMagick) from the product glyph; the raw bytes are checked in and
# compiled into the program. 32x32, 8-bit RGBA, rows top to bottom: the glyph in white on a dark rounded square.
set -euo pipefail
cd "$(dirname "$0")"
glyph=../../web/src/components/assets/product-glyph.png
convert -size 32x32 xc:none -fill '#262626' -draw 'roundrectangle 0,0 31,31 7,7' \
  \( "$glyph" -resize 22x22 -fill white -colorize 100 \) -gravity center -compose over -composite \
  -depth 8 rgba:window-icon-32.rgba
