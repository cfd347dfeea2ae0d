#!/bin/sh
# Writes the main window's pictures into pictures/: the cloudy sky behind the card and the plain
# patch behind the close label, each at 1x and 2x. Needs ImageMagick's convert. The output is the
# same on every run (fixed seeds, no metadata), so the committed files only change with this script.
set -eu
cd "$(dirname "$0")"
out=pictures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Drawn at 2x; the 1x sky is the 2x one halved, so both show the same clouds.
W=818
H=488
# Extra rows below the picture, cut off at the end, so the shifted shading has no edge.
PAD=32
TH=$((H + PAD))

# Cloud density: broad plasma stretched sideways (clouds are wider than tall) plus finer detail.
convert -size 460x${TH} -seed 11 plasma:fractal -colorspace gray -blur 0x2 \
    -resize ${W}x${TH}\! -auto-level "$tmp/broad.png"
convert -size 200x130 -seed 23 plasma:fractal -colorspace gray -blur 0x1 \
    -resize ${W}x${TH}\! -auto-level "$tmp/fine.png"
convert "$tmp/broad.png" "$tmp/fine.png" -compose blend -define compose:args=35 -composite \
    -auto-level "$tmp/density.png"

# Keep the top right corner clear sky: the close label's plain patch sits there.
convert -size ${W}x${TH} xc:white -fill black -draw "circle $((W - 10)),10 $((W - 10)),110" \
    -blur 0x40 "$tmp/clear.png"
convert "$tmp/density.png" "$tmp/clear.png" -compose multiply -composite -level 50%,92% \
    "$tmp/cloud.png"

# Lit from above: the white is the cloud shifted up, so the undersides stay grey-blue.
convert "$tmp/cloud.png" -gravity north -chop 0x14 -gravity south -background black \
    -splice 0x14 -blur 0x6 "$tmp/lit.png"
convert "$tmp/cloud.png" "$tmp/lit.png" -compose multiply -composite -level 0%,60% "$tmp/white.png"

convert -size ${W}x${TH} gradient:'#5d9fe3'-'#d2e8f9' \
    \( -size ${W}x${TH} xc:'#b7c8dc' \) "$tmp/cloud.png" -composite \
    \( -size ${W}x${TH} xc:white \) "$tmp/white.png" -compose over -composite \
    -crop ${W}x${H}+0+0 +repage \
    -seed 5 -attenuate 0.15 +noise Gaussian \
    "$tmp/sky.png"

convert "$tmp/sky.png" -strip -quality 92 -sampling-factor 1x1 "$out/sky@2x.jpg"
convert "$tmp/sky.png" -resize 409x244\! -strip -quality 92 -sampling-factor 1x1 "$out/sky.jpg"

# The close label (384, 10, 24 x 12 on the card) shows the mean sky colour of its own spot.
convert "$tmp/sky.png" -crop 48x24+768+20 +repage -scale 1x1\! "$tmp/patch.png"
convert "$tmp/patch.png" -scale 24x16\! -depth 8 -strip -define png:exclude-chunks=date,time "$out/close.png"
convert "$tmp/patch.png" -scale 48x32\! -depth 8 -strip -define png:exclude-chunks=date,time "$out/close@2x.png"
