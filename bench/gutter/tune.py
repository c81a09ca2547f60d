#!/usr/bin/python3
"""Leave-one-book-out figures for the gutter finder on the real scans of gutter-real-dev.

usage: tune.py PATH-TO-korvane-cli [DEV-FOLDER]

The finder's two weights (the share of a column's rows print may cross while it still counts as
blank, and what a band's distance from the paper's middle costs) are set through
KORVANE_GUTTER_TUNING for each point of a small grid. korvane-cli runs once per point over every
book (--find-gutter --keep-single-pages --threshold 600 --json, one output folder per book, as
score.py runs it). Then, for each book in turn, the point that gets most images right on the
other books is chosen, and the held-out book is scored with it. Printed: the grid's totals, the
held-out figures book by book beside the figures with the default weights, and the totals.
An image is right as score.py counts it.
"""
import importlib.util
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

BLANK_SHARES = (0.01, 0.02, 0.04)
MIDDLE_WEIGHTS = (2.0, 4.0, 6.0)
DEFAULT = (0.02, 4.0)


def run(cli, books, dev, point):
    work = tempfile.mkdtemp()
    try:
        for book in books:
            shutil.copytree(os.path.join(dev, book), os.path.join(work, book))
        env = dict(os.environ, KORVANE_GUTTER_TUNING="%g,%g" % point)
        done = subprocess.run([cli, "--threshold", "600", "--json", "--find-gutter", "--keep-single-pages",
                               *[os.path.join(work, b) for b in books]], capture_output=True, text=True, env=env)
        report = {}
        for line in done.stdout.splitlines():
            record = json.loads(line)
            if record.get("type") == "input":
                report[os.path.relpath(record["path"], work)] = record
        return report
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = sys.argv[1]
    dev = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "../../../shared/gutter-real-dev")
    spec = importlib.util.spec_from_file_location("score", os.path.join(dev, "score.py"))
    score = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(score)
    labels = json.load(open(os.path.join(dev, "labels.json")))["images"]
    books = sorted({l["book"] for l in labels})

    # right[point][book] = (right, counted)
    right = {}
    for point in itertools.product(BLANK_SHARES, MIDDLE_WEIGHTS):
        report = run(cli, books, dev, point)
        per_book = defaultdict(lambda: [0, 0])
        for label in labels:
            ok = score.right(label, report.get(label["file"], {}), True)
            per_book[label["book"]][0] += bool(ok)
            per_book[label["book"]][1] += 1
        right[point] = per_book
        total = sum(r for r, _ in per_book.values())
        print("blank share %-5g middle weight %-4g  %d/%d right" % (*point, total, len(labels)), flush=True)

    print("\n%-36s %-14s %8s %8s" % ("held-out book", "chosen point", "held out", "default"))
    held_total = default_total = count_total = 0
    for book in books:
        others = lambda point: sum(r for b, (r, _) in right[point].items() if b != book)
        # The best point on the other books; the default weights win a tie.
        chosen = max(right, key=lambda point: (others(point), point == DEFAULT))
        held, counted = right[chosen][book]
        default = right[DEFAULT][book][0]
        held_total += held
        default_total += default
        count_total += counted
        print("%-36s %-14s %5d/%-3d %5d/%-3d" % (book, "%g,%g" % chosen, held, counted, default, counted))
    print("%-36s %-14s %5d/%-3d %5d/%-3d" % ("all", "", held_total, count_total, default_total, count_total))


if __name__ == "__main__":
    main()
