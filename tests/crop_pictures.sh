#!/bin/sh
# korvane-cli --find-gutter --crop on synthetic spreads (bench/gutter/make_spreads.py) whose
# leaves nearly fill the scan and carry a large picture across both pages: the paper found must
# hold the leaves, not only the picture, or say it is unsure so that nothing is cropped. Every
# page written must then keep at least the height of the leaves.
#
# usage: crop_pictures.sh PATH-TO-korvane-cli BENCH-GUTTER-FOLDER
set -eu
cli=$1
bench=$2
python=/usr/bin/python3    # Debian's, which has Pillow and numpy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" "$bench/make_spreads.py" "$work/set" 6 1 0.4 --kinds picture_across >/dev/null
"$cli" --find-gutter --crop --threshold 300 --json "$work/set" >"$work/report.jsonl" 2>/dev/null || true
"$python" - "$work/report.jsonl" <<'PY'
import json, sys
from PIL import Image
bad = 0
seen = 0
for line in open(sys.argv[1]):
    record = json.loads(line)
    if record.get("type") != "input" or record.get("status") != "converted":
        continue
    seen += 1
    name = record["path"].rsplit("/", 1)[-1]
    paper = record["paper"]
    height = Image.open(record["path"]).height
    # The leaves take at least three quarters of the scan's height.
    for page in record["results"]:
        if page["crop"]["height"] < 0.75 * height:
            print("%s: page %s cropped to %d of %d rows (paper %s)" % (name, page["path"].rsplit("/", 1)[-1],
                                                                     page["crop"]["height"], height, paper))
            bad += 1
if seen != 6:
    print("expected 6 converted spreads, got %d" % seen)
    bad += 1
sys.exit(1 if bad else 0)
PY
