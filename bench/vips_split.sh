#!/bin/sh
# The vips command-line peer for the split job: two `vips extract_area` calls per spread, each
# decoding the file and writing one half at quality 100 without chroma subsampling (4:4:4).
# The spreads' size is given, so no extra process runs per file to read it.
# usage: vips_split.sh OUTDIR WIDTH HEIGHT FILE...
set -eu
outdir=$1 width=$2 height=$3
shift 3
half=$((width / 2))
for file in "$@"; do
    stem=$(basename "$file" .jpg)
    vips extract_area "$file" "$outdir/${stem}a.jpg[Q=100,subsample-mode=off]" 0 0 $half "$height"
    vips extract_area "$file" "$outdir/${stem}b.jpg[Q=100,subsample-mode=off]" $((width - half)) 0 $half "$height"
done
