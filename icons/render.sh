#!/usr/bin/env bash
# Draws the window and tray icons from the product mark (the page's Mark drawing).
# ImageMagick's own SVG reader cannot paint gradient strokes, so the gradient is
# masked through the strokes by hand.
set -euo pipefail
cd "$(dirname "$0")"
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
svg() { echo "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 64 64\">$1</svg>"; }
svg '<rect x="1.25" y="1.25" width="61.5" height="61.5" rx="16" fill="#0b0f1a"/>' >"$t/fill.svg"
svg '<rect x="1.25" y="1.25" width="61.5" height="61.5" rx="16" fill="none" stroke="#fff" stroke-width="2.5"/>
<polyline points="12,36 22,36 27,20 35,46 40,30 52,30" fill="none" stroke="#fff" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"/>' >"$t/strokes.svg"
svg '<circle cx="52" cy="30" r="4" fill="#22d3ee"/>' >"$t/dot.svg"
render() {
  local s=$1 d=$(($1 * 3 / 2))
  for n in fill strokes dot; do convert -background none -density $d "$t/$n.svg" -resize "${s}x${s}" "$t/$n.png"; done
  convert -size "${s}x${s}" -define gradient:direction=SouthEast gradient:'#22d3ee-#818cf8' "$t/g.png"
  convert "$t/g.png" \( "$t/strokes.png" -alpha extract \) -compose CopyOpacity -composite "$t/gs.png"
  convert "$t/fill.png" "$t/gs.png" -compose over -composite "$t/dot.png" -compose over -composite "PNG32:$2"
}
render 128 128x128.png
render 256 128x128@2x.png
# The tray's icon per tunnel state: the mark with a state badge, drawn where players glance
# from a full-screen game (green up, amber connecting or reconnecting, red down).
badge() {
  svg "<circle cx=\"49\" cy=\"49\" r=\"13\" fill=\"#0b0f1a\"/><circle cx=\"49\" cy=\"49\" r=\"9.5\" fill=\"$1\"/>" >"$t/badge.svg"
  convert -background none -density 96 "$t/badge.svg" -resize 64x64 "$t/badge.png"
  convert 128x128.png -resize 64x64 "$t/badge.png" -compose over -composite "PNG32:$2"
}
badge '#22c55e' tray-connected.png
badge '#f59e0b' tray-connecting.png
badge '#ef4444' tray-down.png
# The Windows program's icon: every size the shell asks for, from the large picture.
convert 128x128@2x.png -define icon:auto-resize=256,64,48,32,24,16 velkor.ico
