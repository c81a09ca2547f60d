#!/usr/bin/python3
"""Scores korvane-cli --crop against hand-set paper boxes of real scans.

usage: crop_score.py PATH-TO-korvane-cli DEV-FOLDER [OPTION...] [--keep-output] [--sheet PNG]

Runs korvane-cli --crop --json (with the OPTIONs given, --find-gutter by default) on each book
folder of DEV-FOLDER (labels.json beside them, each image with a "paper" box), one run a folder
as a user would, and compares every page written with its labelled box: the paper box cut at the
page's own cut column (the left page holds the columns before the cut, the right page the rest;
a page kept whole or copied holds the whole image). For each edge of each page it measures how
far the crop reaches outside that box (surroundings kept) and how far inside it (paper lost),
in per cent of the image's width.

A page is good when every edge is within 2 % outside and 0.5 % inside. Prints, book by book and
in all: the pages, the good ones, the pages that lose more than 2 % of paper on an edge, the
images written uncropped (marked to check), the pages written from the compressed data, and
every page file whose size is not its reported crop; then each page that is not good. The exit
status is 1 when a page file's size differs from its crop.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

OUTSIDE = 2.0  # per cent of the width
INSIDE = 0.5
LOST = 2.0


def run_book(cli, folder, options, work):
    """korvane-cli's input objects for one folder, by input file name."""
    copy = os.path.join(work, os.path.basename(folder))
    shutil.copytree(folder, copy)
    done = subprocess.run([cli, "--crop", "--json", *options, copy], capture_output=True, text=True)
    if done.returncode not in (0, 1):
        sys.exit(f"crop_score.py: korvane-cli failed on {folder}: {done.stderr.strip()}")
    inputs = {}
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            obj = json.loads(line)
            if obj.get("type") == "input":
                inputs[os.path.basename(obj["path"])] = obj
    return inputs


def edges(crop, box, width):
    """Per edge (left, top, right, bottom): (outside, inside) in per cent of the width."""
    cx0, cy0 = crop["x"], crop["y"]
    cx1, cy1 = cx0 + crop["width"], cy0 + crop["height"]
    bx0, by0, bx1, by1 = box
    # Positive: the crop reaches beyond the box on that side.
    reach = {"left": bx0 - cx0, "top": by0 - cy0, "right": cx1 - bx1, "bottom": cy1 - by1}
    return {side: (max(0, d) * 100 / width, max(0, -d) * 100 / width) for side, d in reach.items()}


def page_part(obj, result, width, height):
    """The columns of the image the page holds before any crop: by its cut, or the whole."""
    cut = obj.get("cut")
    if not cut:
        return 0, 0, width, height
    column = cut["column"]
    crop = result["crop"]
    return (column, 0, width, height) if crop["x"] >= column else (0, 0, column, height)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cli")
    parser.add_argument("dev")
    parser.add_argument("options", nargs="*")
    parser.add_argument("--keep-output", action="store_true")
    parser.add_argument("--sheet")
    args, unknown = parser.parse_known_args()
    options = (args.options + unknown) or ["--find-gutter"]
    with open(os.path.join(args.dev, "labels.json")) as f:
        labels = json.load(f)["images"]
    by_book = {}
    for image in labels:
        by_book.setdefault(image["book"], []).append(image)

    work = tempfile.mkdtemp(prefix="crop-score.")
    totals = {"pages": 0, "good": 0, "lost": 0, "uncropped": 0, "compressed": 0, "wrong_size": 0}
    misses, wrong_sizes, drawn = [], [], []
    print(f"korvane-cli --crop {' '.join(options)}: every edge within {OUTSIDE} % outside and "
          f"{INSIDE} % inside the labelled paper (per cent of the width)")
    print(f"{'book':36} {'pages':>5} {'good':>5} {'lost>2%':>7} {'uncropped':>9} {'compressed':>10}")
    try:
        for book, images in sorted(by_book.items()):
            inputs = run_book(args.cli, os.path.join(args.dev, book), options, work)
            counts = dict.fromkeys(totals, 0)
            for image in images:
                name = os.path.basename(image["file"])
                obj = inputs.get(name)
                if obj is None or obj.get("status") != "converted" or not image.get("paper"):
                    continue
                width, height = image["width"], image["height"]
                paper = image["paper"]
                if obj.get("cropped") is False:
                    counts["uncropped"] += 1
                for result in obj["results"]:
                    crop = result.get("crop")
                    if crop is None:
                        continue
                    counts["pages"] += 1
                    counts["compressed"] += bool(result.get("from_compressed_data"))
                    with Image.open(result["path"]) as page:
                        size = page.size
                    if size != (crop["width"], crop["height"]):
                        counts["wrong_size"] += 1
                        wrong_sizes.append(f"{result['path']}: {size[0]} x {size[1]}, crop "
                                           f"{crop['width']} x {crop['height']}")
                    px0, py0, px1, py1 = page_part(obj, result, width, height)
                    box = (max(px0, paper["x"]), max(py0, paper["y"]),
                           min(px1, paper["x"] + paper["width"]), min(py1, paper["y"] + paper["height"]))
                    if box[2] <= box[0] or box[3] <= box[1]:
                        # A page with no labelled paper in it: a sliver beside the fold.
                        misses.append(f"{book}/{name} {os.path.basename(result['path'])}: no paper labelled in it")
                        continue
                    measured = edges(crop, box, width)
                    good = all(out <= OUTSIDE and inside <= INSIDE for out, inside in measured.values())
                    lost = any(inside > LOST for _, inside in measured.values())
                    counts["good"] += good
                    counts["lost"] += lost
                    if not good:
                        worst = ", ".join(f"{side} {out:+.1f}/-{inside:.1f}" for side, (out, inside) in measured.items()
                                          if out > OUTSIDE or inside > INSIDE)
                        misses.append(f"{book}/{name} {os.path.basename(result['path'])}: {worst}"
                                      + (" (uncropped)" if obj.get("cropped") is False else ""))
                        drawn.append((os.path.join(args.dev, image["file"]), crop, box))
            for key in totals:
                totals[key] += counts[key]
            print(f"{book:36} {counts['pages']:5} {counts['good']:5} {counts['lost']:7} {counts['uncropped']:9} "
                  f"{counts['compressed']:10}")
        share = 100 * totals["good"] / max(1, totals["pages"])
        print(f"{'all':36} {totals['pages']:5} {totals['good']:5} {totals['lost']:7} {totals['uncropped']:9} "
              f"{totals['compressed']:10}   good: {share:.0f} %")
        if misses:
            print("\npages not good (edge: outside/inside, per cent of the width):")
            for miss in misses:
                print("  " + miss)
        if wrong_sizes:
            print("\npage files whose size is not their crop:")
            for wrong in wrong_sizes:
                print("  " + wrong)
        if args.sheet and drawn:
            draw_sheet(drawn, args.sheet)
    finally:
        if args.keep_output:
            print(f"\noutput kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if totals["wrong_size"] else 0


def draw_sheet(drawn, path):
    """Each page that is not good, small: its labelled box in green, its crop in red."""
    side = 400
    cells = []
    for file, crop, box in drawn:
        with Image.open(file) as image:
            scale = side / max(image.size)
            small = image.convert("RGB").resize((max(1, int(image.width * scale)), max(1, int(image.height * scale))))
        pen = ImageDraw.Draw(small)
        pen.rectangle([c * scale for c in box], outline=(0, 200, 0), width=2)
        pen.rectangle([crop["x"] * scale, crop["y"] * scale, (crop["x"] + crop["width"]) * scale,
                       (crop["y"] + crop["height"]) * scale], outline=(230, 0, 0), width=1)
        cells.append(small)
    columns = 4
    sheet = Image.new("RGB", (columns * side, -(-len(cells) // columns) * side), "white")
    for i, cell in enumerate(cells):
        sheet.paste(cell, ((i % columns) * side, (i // columns) * side))
    sheet.save(path)


if __name__ == "__main__":
    sys.exit(main())
