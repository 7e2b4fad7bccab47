#!/usr/bin/env bash
# Renders the application icons from icon.svg (the same artwork as the console's page icon)
# with gdk-pixbuf's SVG loader. The PNGs are committed; run this after changing icon.svg.
set -euo pipefail
cd "$(dirname "$0")"
render() {
  gdk-pixbuf-thumbnailer -s "$1" icon.svg "$2.tmp.png"
  convert "$2.tmp.png" -background none -define png:color-type=6 "PNG32:$2"
  rm -f "$2.tmp.png"
}
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
render 512 512x512.png
