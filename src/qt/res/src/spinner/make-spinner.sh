#!/usr/bin/env bash
# Draws the twelve frames of the synchronisation spinner (twelve dots on a
# ring, the bright one turning clockwise, the others fading behind it) and
# assembles ../../movies/update_spinner.mng with ImageMagick. Run it after
# changing the drawing; the result is committed, nothing is made at build
# time.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=()
for f in $(seq 0 11); do
  draw=()
  for i in $(seq 0 11); do
    read -r x y op < <(awk -v f="$f" -v i="$i" 'BEGIN {
      a = 2 * 3.14159265 * i / 12; age = (f - i + 12) % 12; op = 1 - age * 0.18; if (op < 0.15) op = 0.15;
      printf "%.2f %.2f %.2f\n", 32 + 20 * sin(a), 32 - 20 * cos(a), op }')
    draw+=(-fill "rgba(45,74,107,$op)" -draw "circle $x,$y $(awk -v x="$x" 'BEGIN { printf "%.2f", x + 5 }'),$y")
  done
  png=$(printf '%s/frame_%02d.png' "$tmp" "$f")
  convert -size 64x64 xc:none "${draw[@]}" -resize 16x16 "$png"
  frames+=("$png")
done
convert -delay 8 -loop 0 -dispose previous "${frames[@]}" ../../movies/update_spinner.mng
