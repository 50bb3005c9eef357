#!/bin/sh
# Renders the PNG pictures from their SVG sources in images/src. Run it after
# changing a source and commit both; the build itself needs no converter.
# Needs rsvg-convert (Debian package librsvg2-bin) and the DejaVu fonts.
set -eu
cd "$(dirname "$0")/images"
render() { rsvg-convert --width "$2" --height "$3" --output "$4" "src/$1"; }
# Only the top band of the background shows above the register panels, so
# only the band is kept: the rest would be decoded at every start for nothing.
rsvg-convert --width 962 --height 548 --page-width 962 --page-height 32 --output background.png src/background.svg
render about_banner.svg 177 36 about_banner.png
render ok.svg 86 117 ok.png
for size in 16 24 32 48 64 128 256; do
  mkdir -p "icons/${size}x${size}"
  render icon.svg "$size" "$size" "icons/${size}x${size}/rk9417ev.png"
done
