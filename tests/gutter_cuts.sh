#!/bin/sh
# korvane-cli --find-gutter --keep-single-pages on a fixed set of synthetic scans drawn with their
# truth (bench/gutter/make_spreads.py): every spread must be cut inside the band of columns where
# neither page loses printed content, and every single page kept whole; with and without
# --lossless. Only the kinds the gutter finder handles are drawn: two-column pages whose column
# gap lies at the middle, and single pages wider than tall, are measured by the benchmark
# (BENCH_ONLY=gutter bench/run) instead.
#
# usage: gutter_cuts.sh PATH-TO-korvane-cli BENCH-GUTTER-FOLDER
set -eu
cli=$1
bench=$2
python=/usr/bin/python3    # Debian's, which has Pillow and numpy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kinds=latin,vertical_ja,decoy,manga,picture_across,camera,lid_border,props,shadow,cover
# Three quarters of a 300 dpi scan's size keeps the test quick (the set's threshold is scaled to
# match) while the reduced copy the gutter is found in stays near the size a real scan gives.
"$python" "$bench/make_spreads.py" "$work/set" 2 5 0.75 --kinds "$kinds" >/dev/null
status=0
"$python" "$bench/score.py" --strict --jobs 2 "$cli" "$work/set" || status=1
"$python" "$bench/score.py" --strict --jobs 2 --lossless "$cli" "$work/set" || status=1
exit $status
