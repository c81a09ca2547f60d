#!/usr/bin/python3
"""The plain projection profile beside which the gutter finder is judged, on gutter-real-dev.

usage: profile.py [DEV-FOLDER]

For each spread: the grey image; the rows holding no paper dropped (rows whose median is darker
than half the image's 90th percentile); then each column's darkness summed over the rows left,
smoothed over 1 % of the width, and the cut at the lightest column between 30 % and 70 % of the
width. Nothing is kept whole. Prints, book by book, the images right as score.py counts them.
"""
import importlib.util
import json
import os
import sys
from collections import defaultdict

import numpy
from PIL import Image, ImageOps


def cut_of(path):
    image = ImageOps.exif_transpose(Image.open(path)).convert("L")
    grey = numpy.asarray(image, dtype=numpy.float32)
    paper = numpy.percentile(grey, 90)
    rows = grey[numpy.median(grey, axis=1) > paper / 2]
    if len(rows) == 0:
        rows = grey
    darkness = (255 - rows).sum(axis=0)
    width = grey.shape[1]
    k = max(1, width // 100)
    smooth = numpy.convolve(darkness, numpy.ones(k) / k, mode="same")
    lo, hi = int(0.3 * width), int(0.7 * width)
    return lo + int(numpy.argmin(smooth[lo:hi]))


def main():
    dev = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../shared/gutter-real-dev")
    spec = importlib.util.spec_from_file_location("score", os.path.join(dev, "score.py"))
    score = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(score)
    labels = json.load(open(os.path.join(dev, "labels.json")))["images"]
    per_book = defaultdict(lambda: [0, 0])
    per_view = defaultdict(lambda: [0, 0])
    for label in labels:
        if label["view"] == "single":
            continue
        ok = score.right(label, {"cut": {"column": cut_of(os.path.join(dev, label["file"]))}}, False)
        for table, key in ((per_book, label["book"]), (per_view, label["view"])):
            table[key][0] += bool(ok)
            table[key][1] += 1
    print("plain projection profile (rows without paper dropped)")
    for book, (r, n) in sorted(per_book.items()):
        print("%-36s %5d/%-3d" % (book, r, n))
    for view, (r, n) in per_view.items():
        print("%-36s %5d/%-3d" % (view, r, n))


if __name__ == "__main__":
    main()
