#!/bin/sh
# Makes the sample GIFs of this folder with real encoders: ImageMagick's
# convert, and giflib's gifbuild (Debian's giflib-tools) where the logical
# screen should declare a small colour resolution, which ImageMagick always
# writes as 8 bits. The files are committed; this script says how they were
# made and makes them anew (other versions of the tools may give other bytes
# of the same pictures).
set -eu
cd "$(dirname "$0")"

# Re-encodes $1 with giflib, its logical screen declaring $2 colours.
giflib_screen_colours() {
    gifbuild -d "$1" | sed "s/^screen colors .*/screen colors $2/" | gifbuild > "$1.new"
    mv "$1.new" "$1"
}

# 8 bits per pixel: a seeded plasma reduced to 200 colours.
convert -seed 7 -size 120x80 plasma:fractal -colors 200 +dither -strip plasma.gif

# Interlaced: a 16-colour gradient stored in GIF's four-pass order.
convert -size 90x70 gradient:navy-orange -colors 16 +dither -interlace GIF -strip \
    interlaced.gif

# 1 bit per pixel: a black and white checkerboard of two colours, on a
# screen of 2 colours.
convert -size 64x40 pattern:checkerboard -monochrome -strip checkerboard.gif
giflib_screen_colours checkerboard.gif 2

# 4 bits: a seeded plasma reduced to 12 colours, 45 pixels wide (rows that
# end inside a byte), on a screen of 16 colours.
convert -seed 3 -size 45x33 plasma:red-blue -colors 12 +dither -strip plasma12.gif
giflib_screen_colours plasma12.gif 16

# Frames: an animation of four images on a 60x40 screen, each kept,
# disposed to the background or to what was before (none, background,
# previous, none), the first with a transparent hole and smaller than the
# screen, the others with local colour tables and transparent pixels of
# their own, looping for ever.
convert -loop 0 -delay 20 -dispose none -page 60x40+0+0 \
    \( -size 40x30 gradient:navy-orange -alpha set -region 10x10+5+5 -alpha transparent +region \) \
    -dispose background -page +20+10 \( -size 24x16 pattern:checkerboard -transparent white \) \
    -dispose previous -page +5+20 \( -seed 5 -size 30x12 plasma: -colors 8 +dither \) \
    -dispose none -page +36+2 \( -size 20x20 radial-gradient:yellow-none \) -strip animated.gif
