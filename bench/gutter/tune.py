#!/usr/bin/python3
"""Leave-one-book-out figures for the gutter finder on the real scans of gutter-real-dev.

usage: tune.py PATH-TO-korvane-cli [--dev FOLDER] [--aside]

Every number the finder was tuned with is varied through KORVANE_GUTTER_TUNING: each in turn
takes a value below and one above the program's own, the others keeping theirs (a star around
the program's point, 2 x 13 + 1 points). korvane-cli runs once per point over the books tuned on
(--find-gutter --keep-single-pages --threshold 600 --json, one output folder per book, as
real.py runs them; the books real.py sets aside are left out unless --aside is given). Then,
for each book in turn, the point that does best on the other books is chosen (most images
right, less twice the wrong outcomes not marked to check), and the held-out book is scored with
it. Printed: each point's totals, the held-out figures book by book beside the program's own
point, and the totals: images right, wrong and not marked, marked to check.
"""
import json
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real  # noqa: E402

# name, the program's value, a lower and a higher one
WEIGHTS = (
    ("blank share", 0.02, 0.01, 0.04),
    ("band middle weight", 4.0, 2.0, 6.0),
    ("seam middle weight", 2.0, 1.0, 4.0),
    ("clear seam", 0.08, 0.05, 0.12),
    ("blank lead", 0.2, 0.1, 0.3),
    ("print lead", 0.3, 0.2, 0.45),
    ("middle reach", 0.06, 0.03, 0.1),
    ("seam share", 0.6, 0.5, 0.7),
    ("seam throughout", 0.02, 0.01, 0.04),
    ("ink seam", 0.3, 0.2, 0.4),
    ("crease share", 0.2, 0.1, 0.3),
    ("crease reach", 0.002, 0.001, 0.004),
    ("crease marks", 2.0, 1.5, 3.0),
)
DEFAULT = tuple(w[1] for w in WEIGHTS)


def points():
    yield "program", DEFAULT
    for i, (name, _, low, high) in enumerate(WEIGHTS):
        for value in (low, high):
            point = list(DEFAULT)
            point[i] = value
            yield "%s %g" % (name, value), tuple(point)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    cli = args.pop(0)
    dev = None
    if "--dev" in args:
        dev = args[args.index("--dev") + 1]
    dev = real.dev_folder(dev)
    score = real.load_score(dev)
    labels = json.load(open(os.path.join(dev, "labels.json")))["images"]
    books = sorted({l["book"] for l in labels})
    aside = real.set_aside(books)
    if "--aside" not in args:
        books = [b for b in books if b not in aside]
        labels = [l for l in labels if l["book"] in books]

    # figures[name][book] = [right, wrong and not marked, marked, images]
    figures = {}
    for name, point in points():
        report = real.run(cli, dev, books, [], {"KORVANE_GUTTER_TUNING": ",".join("%g" % v for v in point)})
        per_book = defaultdict(lambda: [0, 0, 0, 0])
        for label in labels:
            record = report.get(label["file"], {})
            ok = bool(score.right(label, record, True))
            marked = record.get("check") is True
            f = per_book[label["book"]]
            f[0] += ok
            f[1] += not ok and not marked
            f[2] += marked
            f[3] += 1
        figures[name] = per_book
        print("%-28s right %2d  wrong unmarked %d  marked %2d" % (
            name, *[sum(f[i] for f in per_book.values()) for i in range(3)]), flush=True)

    worth = lambda f: f[0] - 2 * f[1]
    print("\n%-34s %-24s %-22s %s" % ("held-out book", "chosen on the others", "held out", "program's point"))
    held = [0, 0, 0, 0]
    own = [0, 0, 0, 0]
    for book in books:
        others = lambda name: sum(worth(f) for b, f in figures[name].items() if b != book)
        # The program's own point wins a tie.
        chosen = max(figures, key=lambda name: (others(name), name == "program"))
        h = figures[chosen][book]
        o = figures["program"][book]
        for i in range(4):
            held[i] += h[i]
            own[i] += o[i]
        print("%-34s %-24s %2d/%-2d %d unm. %d chk   %2d/%-2d %d unm. %d chk" % (
            book, chosen, h[0], h[3], h[1], h[2], o[0], o[3], o[1], o[2]))
    print("%-34s %-24s %2d/%-2d %d unm. %d chk   %2d/%-2d %d unm. %d chk" % (
        "all", "", held[0], held[3], held[1], held[2], own[0], own[3], own[1], own[2]))


if __name__ == "__main__":
    main()
