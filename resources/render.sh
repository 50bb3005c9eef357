#!/bin/sh
# Renders the PNG pictures from their SVG sources in images/src. Run it after
# changing a source and commit both; the build itself needs no converter.
# Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts.
set -eu
cd "$(dirname "$0")/images"
render() { rsvg-convert --width "$2" --height "$3" --output "$4" "src/$1"; }
# Only the top band of the background shows above the register panels, so
# only the band is kept: the rest would be decoded at every start for nothing.
# Each picture also twice as large (name@2x.png), for screens scaled above
# 100 %: the program takes it instead of enlarging the small one.
for ratio in 1 2; do
  suffix=$([ "$ratio" = 1 ] || echo "@${ratio}x")
  rsvg-convert --width $((962 * ratio)) --height $((548 * ratio)) --page-width $((962 * ratio)) \
    --page-height $((32 * ratio)) --output "background${suffix}.png" src/background.svg
  render about_banner.svg $((177 * ratio)) $((36 * ratio)) "about_banner${suffix}.png"
  render ok.svg $((86 * ratio)) $((117 * ratio)) "ok${suffix}.png"
done
for size in 16 24 32 48 64 128 256; do
  mkdir -p "icons/${size}x${size}"
  render icon.svg "$size" "$size" "icons/${size}x${size}/rk9417ev.png"
done
