#!/usr/bin/env bash
# Cuts the editor toolbar's glyphs out of Debian's Noto fonts (SIL Open Font License 1.1,
# OFL.txt beside this script) into the small fonts the page ships, so that every tool's icon
# is drawn on a desktop without those fonts. Needs fonts-noto-core, fonts-noto-mono and
# python3-fonttools; run it again after a toolbar icon changes (the page's tests check that
# each icon comes from these fonts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
noto=/usr/share/fonts/truetype/noto
cut() { # source font, output name, code points
  /usr/bin/python3 -m fontTools.subset "$noto/$1" --unicodes="$3" --flavor=woff2 \
    --layout-features='' --no-hinting --desubroutinize \
    --output-file="$here/$2.woff2"
}
cut NotoSansSymbols2-Regular.ttf toolbar-glyphs-symbols2 U+1F5B1,U+25A1,U+25EF,U+25AC,U+270E,U+25A6,U+25CC
cut NotoSansSymbols-Regular.ttf toolbar-glyphs-symbols U+2197,U+2460,U+2317
cut NotoSansMono-Regular.ttf toolbar-glyphs-mono U+2571
