#!/bin/sh
# Renders the artwork's SVG sources to the PNGs that are compiled into the
# program, and writes the shutter sound. Run from anywhere; needs
# rsvg-convert (Debian: librsvg2-bin) and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/bitmaps" "$here/icons"
for svg in "$here"/svg/*.svg; do
    name=$(basename "$svg" .svg)
    # Opaque pictures on white, at the size the SVG declares.
    rsvg-convert --background-color=white -o "$here/bitmaps/$name.png" "$svg"
done
# The program icon keeps its transparency.
rsvg-convert -o "$here/icons/kw52.png" "$here/icons-svg/kw52.svg"
python3 "$here/sound/shutter.py" "$here/sound/Shutter.wav"
