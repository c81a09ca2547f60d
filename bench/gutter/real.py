#!/usr/bin/python3
"""Scores korvane-cli on the real scans of gutter-real-dev, apart for the books tuned on and the
books set aside.

usage: real.py PATH-TO-korvane-cli [--aside] [--dev FOLDER] [--show] [CLI-OPTION...]

A third of the set's books (whole folders) are set aside with a fixed seed before any tuning:
the finder is tuned on the others, and the books set aside are scored only with --aside, once
the tuning is done. korvane-cli runs once over every book (--find-gutter --keep-single-pages
--threshold 600 --json, one output folder per book, as a user would run them); an image is
right as the set's own score.py counts it. Printed per group: book by book right and W/2, per
view, images marked to check, the paper's overlap (intersection over union) with the labelled
box, each image's outcome (--show: also the right ones) with its confidence, and the wrong
outcomes that are not marked.
"""
import importlib.util
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

SEED = 1858


def dev_folder(given=None):
    """The given folder, else shared/gutter-real-dev beside the nearest folder above this script
    that has one (a clone and its worktrees may sit at different depths)."""
    if given:
        return given
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        candidate = os.path.join(here, "shared", "gutter-real-dev")
        if os.path.isdir(candidate):
            return candidate
        if os.path.dirname(here) == here:
            sys.exit("gutter-real-dev not found above %s: give it with --dev" % os.path.dirname(os.path.abspath(__file__)))
        here = os.path.dirname(here)


def load_score(dev):
    spec = importlib.util.spec_from_file_location("score", os.path.join(dev, "score.py"))
    score = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(score)
    return score


def set_aside(books):
    """The books kept out of the tuning: a third of them, drawn with a fixed seed."""
    return set(random.Random(SEED).sample(sorted(books), len(books) // 3))


def run(cli, dev, books, options, env=None):
    """The report's input records by path inside the set."""
    work = tempfile.mkdtemp()
    try:
        for b in books:
            shutil.copytree(os.path.join(dev, b), os.path.join(work, b))
        done = subprocess.run([cli, "--threshold", "600", "--json", "--find-gutter", "--keep-single-pages", *options,
                               *[os.path.join(work, b) for b in books]], capture_output=True, text=True,
                              env=dict(os.environ, **(env or {})))
        if done.returncode not in (0, 1):
            sys.exit("%s failed (%d): %s" % (cli, done.returncode, done.stderr.strip()[-400:]))
        report = {}
        for line in done.stdout.splitlines():
            record = json.loads(line)
            if record.get("type") == "input":
                report[os.path.relpath(record["path"], work)] = record
        return report
    finally:
        shutil.rmtree(work)


def figures(score, labels, report):
    """Per image: (label, right or None, marked, paper overlap, confidence)."""
    rows = []
    for l in labels:
        record = report.get(l["file"], {})
        p = record.get("paper")
        got = (p["x"], p["y"], p["width"], p["height"]) if p else None
        iou = score.overlap(got, score.shown_paper(l)) if got else 0.0
        conf = (record.get("cut") or {}).get("confidence")
        rows.append((l, score.right(l, record, True), record.get("check") is True, iou, conf, record))
    return rows


def print_group(score, name, rows, show):
    print("== %s: %d books, %d images" % (name, len({r[0]["book"] for r in rows}), len(rows)))
    per_book = defaultdict(lambda: [0, 0, 0, 0, 0])  # right, counted, W/2, paper >= 0.9, images
    per_view = defaultdict(lambda: [0, 0, 0])
    for l, ok, marked, iou, conf, record in rows:
        b = per_book[l["book"]]
        b[3] += iou >= 0.9
        b[4] += 1
        half = score.at_half(l) if l["view"] != "single" else False
        b[0] += ok
        b[1] += 1
        b[2] += half
        v = per_view[l["view"]]
        v[0] += ok
        v[1] += 1
        v[2] += half
    print("%-36s %8s %8s %10s" % ("book", "right", "W/2", "paper>=0.9"))
    for book in sorted(per_book):
        r, n, h, p, m = per_book[book]
        print("%-36s %5d/%-3d %5d/%-3d %6d/%-3d" % (book, r, n, h, n, p, m))
    for v in ("spread", "partial", "single"):
        r, n, h = per_view[v]
        if n:
            print("%-36s %5d/%-3d %s" % (v, r, n, "%5d/%-3d" % (h, n) if v != "single" else "    -"))
    right = sum(1 for r in rows if r[1])
    marked = sum(1 for r in rows if r[2])
    wrong_unmarked = sum(1 for r in rows if not r[1] and not r[2])
    print("right %d of %d; marked to check %d; wrong and not marked %d; paper >= 0.9 on %d, >= 0.95 on %d"
          % (right, len(rows), marked, wrong_unmarked, sum(r[3] >= 0.9 for r in rows), sum(r[3] >= 0.95 for r in rows)))
    for l, ok, marked, iou, conf, record in rows:
        if ok and not show and iou >= 0.9:
            continue
        what = "kept whole" if record.get("single_page") else "cut at %s" % (record.get("cut") or {}).get("column")
        truth = "one page" if l["view"] == "single" else "fold %s band %s" % (l["fold_x"], l["blank_band"])
        p = record.get("paper") or {}
        print("  %-5s %-52s %-14s %-26s conf %-5s %s paper %.2f (%s,%s %sx%s c%.2f)"
              % ("ok" if ok else "WRONG", l["file"][-52:], what, truth,
                 "%.2f" % conf if conf is not None else "-", "check" if marked else "     ", iou,
                 p.get("x"), p.get("y"), p.get("width"), p.get("height"), p.get("confidence", -1)))
    print()


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    cli = args.pop(0)
    aside_too = "--aside" in args
    show = "--show" in args
    dev = None
    if "--dev" in args:
        i = args.index("--dev")
        dev = args[i + 1]
        del args[i:i + 2]
    options = [a for a in args if a not in ("--aside", "--show")]
    dev = dev_folder(dev)
    score = load_score(dev)
    labels = json.load(open(os.path.join(dev, "labels.json")))["images"]
    books = sorted({l["book"] for l in labels})
    aside = set_aside(books)
    report = run(cli, dev, books, options)
    rows = figures(score, labels, report)
    print_group(score, "books tuned on", [r for r in rows if r[0]["book"] not in aside], show)
    if aside_too:
        print_group(score, "books set aside", [r for r in rows if r[0]["book"] in aside], show)
        print_group(score, "all books", rows, False)


if __name__ == "__main__":
    main()
