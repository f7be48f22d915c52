#!/bin/sh
# Draws the console's icons and tool-bar strip (ImageMagick). The files are kept in the tree;
# run this again after changing a drawing.
#   128       the console (a page leaving a press roller)
#   131..136  the compact window's working frames: a roller turning by 60 degrees a frame
#   140       a queued document (status and queue lists)
#   toolbar   tool bar 128: 10 cells of 16 x 18 in button order, button-face grey behind
set -e
cd "$(dirname "$0")"
FONT=DejaVu-Sans-Bold
page() { # size: a white page with a folded corner
  s=$1; e=$((s - 1)); f=$((s / 3))
  echo "-fill white -stroke black -strokewidth 1 -draw \"polygon 2,0 $((e - f)),0 $((e - 2)),$f $((e - 2)),$e 2,$e 2,0\" -draw \"line $((e - f)),0 $((e - f)),$f\" -draw \"line $((e - f)),$f $((e - 2)),$f\""
}
eval convert -size 32x32 xc:none $(page 32) -fill '"#1f4e9a"' -stroke none -draw '"circle 16,24 16,17"' \
  -fill white -draw '"circle 16,24 16,21"' 128.png
convert 128.png -define icon:auto-resize=32,16 icon128.ico
for i in 0 1 2 3 4 5; do
  a=$((i * 60))
  convert -size 32x32 xc:none -fill '#1f4e9a' -draw 'circle 16,16 16,3' -fill white \
    -draw "translate 16,16 rotate $a circle 0,-8 0,-4" -draw "translate 16,16 rotate $((a + 180)) circle 0,-8 0,-5" \
    -fill '#1f4e9a' -draw 'circle 16,16 16,13' frame.png
  convert frame.png -define icon:auto-resize=32,16 icon$((131 + i)).ico
done
eval convert -size 32x32 xc:none $(page 32) -stroke '"#606060"' -draw '"line 7,12 22,12"' -draw '"line 7,17 24,17"' \
  -draw '"line 7,22 24,22"' doc32.png
eval convert -size 16x16 xc:none $(page 16) doc16.png
convert doc16.png doc32.png icon140.ico
# Tool bar: Print PostScript File, Configure Document, Cut, Copy, Paste Before, Paste After,
# Delete, Purge, Log, About.
cell() { convert -size 16x18 xc:'#c0c0c0' -font $FONT "$@" cell.png; echo cell.png; }
convert \
  "$(cell -fill white -stroke black -draw 'rectangle 3,2 12,15' -stroke none -fill '#1f4e9a' -pointsize 8 -annotate +4+13 'P')" cell1.png
convert -size 16x18 xc:'#c0c0c0' -fill '#404040' -draw 'circle 8,9 8,3' -fill '#c0c0c0' -draw 'circle 8,9 8,6' cell2.png
convert -size 16x18 xc:'#c0c0c0' -stroke black -strokewidth 1 -draw 'line 4,2 11,12' -draw 'line 11,2 4,12' -fill none -draw 'circle 4,14 4,12' -draw 'circle 11,14 11,12' cell3.png
convert -size 16x18 xc:'#c0c0c0' -fill white -stroke black -draw 'rectangle 2,2 9,11' -draw 'rectangle 6,6 13,15' cell4.png
convert -size 16x18 xc:'#c0c0c0' -fill white -stroke black -draw 'rectangle 4,7 12,16' -fill '#1f4e9a' -stroke none -draw 'polygon 8,0 12,5 4,5' cell5.png
convert -size 16x18 xc:'#c0c0c0' -fill white -stroke black -draw 'rectangle 4,1 12,10' -fill '#1f4e9a' -stroke none -draw 'polygon 8,17 12,12 4,12' cell6.png
convert -size 16x18 xc:'#c0c0c0' -stroke '#c00000' -strokewidth 2 -draw 'line 3,4 12,13' -draw 'line 12,4 3,13' cell7.png
convert -size 16x18 xc:'#c0c0c0' -fill '#808080' -stroke black -draw 'rectangle 4,5 11,16' -draw 'line 2,3 13,3' -draw 'line 6,1 9,1' cell8.png
convert -size 16x18 xc:'#c0c0c0' -fill white -stroke black -draw 'rectangle 3,2 12,15' -stroke '#606060' -draw 'line 5,5 10,5' -draw 'line 5,8 10,8' -draw 'line 5,11 10,11' cell9.png
convert -size 16x18 xc:'#c0c0c0' -font $FONT -fill '#1f4e9a' -pointsize 14 -annotate +4+14 '?' cell10.png
convert cell1.png cell2.png cell3.png cell4.png cell5.png cell6.png cell7.png cell8.png cell9.png cell10.png \
  +append -alpha off -type TrueColor BMP3:toolbar.bmp
rm -f cell*.png frame.png doc16.png doc32.png 128.png
