#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the program's icon from resources/ruhmeshalle.svg: the PNGs in
# resources/icon/ (16 to 256 pixels), which the window and the desktop use,
# and resources/ruhmeshalle.ico, which the Windows program carries, its
# 256-pixel image stored as PNG. The results are committed; run this after
# changing the SVG. Needs librsvg2-bin and icoutils (tools/deps.sh icons).
# Usage: tools/render-icons.sh [OUTPUT_DIR]   (default: resources)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-resources}
mkdir -p "$out/icon"
pngs=()
for size in 16 24 32 48 256; do
  png=$out/icon/ruhmeshalle-$size.png
  rsvg-convert --width "$size" --height "$size" --format png --output "$png" resources/ruhmeshalle.svg
  pngs+=("$png")
done
# The small sizes as bitmaps, the largest as PNG, as Windows expects.
icotool --create --output "$out/ruhmeshalle.ico" "${pngs[@]:0:4}" --raw="${pngs[4]}"
echo "rendered: ${pngs[*]} $out/ruhmeshalle.ico"
