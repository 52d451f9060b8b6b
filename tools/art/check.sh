#!/bin/sh
# Checks the drawn art against what the pages and the build rely on: paths,
# frame counts, pixel sizes, RGBA or palette type, transparent surroundings,
# motion between frames, and the sounds' channels, rate and length.
# Usage: tools/art/check.sh [repository root]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
fails=0

bad() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}

# png_type FILE: "W x H, 8-bit/color RGBA" style description from file(1)
png_is() { # FILE W H KIND (RGBA | colormap)
    desc=$(file -b "$1" 2>/dev/null)
    case "$desc" in
    "PNG image data, $2 x $3, 8-bit/color RGBA,"* | "PNG image data, $2 x $3, 8-bit colormap,"*)
        case "$4:$desc" in
        RGBA:*RGBA*) return 0 ;;
        colormap:*colormap*) return 0 ;;
        esac
        ;;
    esac
    bad "$1: expected $2x$3 $4 PNG, got: ${desc:-missing}"
    return 1
}

transparent_corners() {
    a=$(convert "$1" -format '%[fx:p{0,0}.a+p{w-1,0}.a+p{0,h-1}.a+p{w-1,h-1}.a]' info: 2>/dev/null)
    [ "$a" = "0" ] || bad "$1: corners are not transparent (alpha sum $a)"
}

frames() { # DIR NAME-PATTERN-PRINTF FIRST LAST W H
    dir=$1 pat=$2 first=$3 last=$4 w=$5 h=$6
    prev=
    i=$first
    while [ "$i" -le "$last" ]; do
        f=$dir/$(printf "$pat" "$i")
        if [ ! -f "$f" ]; then
            bad "$f missing"
        elif png_is "$f" "$w" "$h" RGBA; then
            transparent_corners "$f"
            if [ -n "$prev" ]; then
                diff=$(compare -metric AE "$prev" "$f" null: 2>&1)
                [ "${diff%%[!0-9]*}" -gt 200 ] 2>/dev/null ||
                    bad "$f: hardly differs from $prev ($diff pixels)"
            fi
            prev=$f
        fi
        i=$((i + 1))
    done
    n=$(find "$dir" -maxdepth 1 -name '*.png' | wc -l)
    [ "$n" -eq $((last - first + 1)) ] || bad "$dir holds $n frames, expected $((last - first + 1))"
}

frames web/public/pet/pombiloo/petting '%03d.png' 0 24 542 474
frames web/public/pet-frames-dog/pombiloo-dog/idle 'key-%02d.png' 1 8 280 245
png_is web/public/pet/pombiloo-dog/default/idle.png 280 245 RGBA &&
    transparent_corners web/public/pet/pombiloo-dog/default/idle.png

png_is web/public/ui/tilbar/close.png 18 18 colormap
png_is web/public/ui/tilbar/check.png 32 32 colormap
png_is web/public/ui/tilbar/arrow-right.png 24 24 colormap

# name and length in seconds
for s in tap:0.383 confirm:0.539 open:0.314 close:0.314 event:0.123; do
    f=web/public/audio/${s%%:*}.ogg
    want=${s#*:}
    if [ ! -f "$f" ]; then
        bad "$f missing"
        continue
    fi
    t=$(soxi -t "$f" 2>/dev/null)
    enc=$(soxi -e "$f" 2>/dev/null)
    c=$(soxi -c "$f" 2>/dev/null)
    r=$(soxi -r "$f" 2>/dev/null)
    d=$(soxi -D "$f" 2>/dev/null)
    [ "$t" = "vorbis" ] && [ "$enc" = "Vorbis" ] || bad "$f: not Ogg Vorbis ($t, $enc)"
    [ "$c" = "1" ] || bad "$f: $c channels, expected mono"
    [ "$r" = "44100" ] || bad "$f: rate $r, expected 44100"
    awk -v d="$d" -v w="$want" 'BEGIN { e = d - w; if (e < 0) e = -e; exit !(e <= 0.001) }' ||
        bad "$f: lasts $d s, expected $want s"
done

png_is icons/icon.png 512 512 RGBA
png_is icons/32x32.png 32 32 RGBA
png_is icons/64x64.png 64 64 RGBA
png_is icons/128x128.png 128 128 RGBA
png_is icons/128x128@2x.png 256 256 RGBA
sizes=$(identify -format '%wx%h ' icons/icon.ico 2>/dev/null)
for s in 16x16 32x32 48x48 256x256; do
    case " $sizes" in
    *" $s "*) ;;
    *) bad "icons/icon.ico lacks $s (has: $sizes)" ;;
    esac
done
n=0
[ -f icons/icon-32.rgba ] && n=$(wc -c <icons/icon-32.rgba)
[ "$n" -eq 4096 ] || bad "icons/icon-32.rgba is $n bytes, expected 4096"
# the raw icon must be the 32x32 PNG's pixels, rows top to bottom
if [ "$n" -eq 4096 ]; then
    convert icons/32x32.png -depth 8 rgba:- | cmp -s - icons/icon-32.rgba ||
        bad "icons/icon-32.rgba differs from icons/32x32.png"
fi

if [ "$fails" -eq 0 ]; then
    echo "art ok"
else
    echo "$fails problem(s)"
    exit 1
fi
