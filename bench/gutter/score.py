#!/usr/bin/python3
"""Scores korvane-cli's cuts on a set made by make_spreads.py against the truth drawn with it.

usage: score.py PATH-TO-korvane-cli FOLDER [--lossless] [--run-per-kind] [--jobs N]
                [--keep-output] [--strict] [--sheet PNG]
       score.py --jsonl REPORT FOLDER [--strict] [--sheet PNG]

The first form runs korvane-cli twice on the set's images: with --find-gutter
--keep-single-pages --json, and with --json only (today's cut at the middle), both with
--lossless when it is given, and deletes the output folders afterwards (--keep-output keeps
them). All images form one run, as a book's scans with its cover would; --run-per-kind makes
each kind a run of its own, so that the run's typical gutter and its evidence of spreads come
from one kind only. The second form scores a report that korvane-cli --json already wrote for
the set (its input objects; other lines are ignored).

Per kind it prints: the share of spreads cut inside their blank band, the same share for a cut
at W/2 and for the run without the two options, the share of single pages left whole, and the
spreads wrongly kept whole; then every failure. A spread's cut column is taken from the input
object's "cut" when there is one, else from the width of its page "a" (the left page: the runs
use --binding right). --strict: exit status 1 when any image was cut outside its band, kept
whole as a spread or split as a single page. --sheet writes the failures into one picture: the
band's edges in green, the fold in blue, the cut in red, W/2 in magenta at the bottom.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageDraw

IMAGE_EXTENSIONS = (".jpg", ".png")


def load_set(folder):
    """The set's truths by image path, and its recorded arguments."""
    try:
        with open(os.path.join(folder, "set.json")) as f:
            manifest = json.load(f)
    except OSError as e:
        sys.exit(f"score.py: {folder}: not a set made by make_spreads.py ({e.strerror})")
    truths = {}
    for truth_path in sorted(glob.glob(os.path.join(folder, "*.truth.json"))):
        stem = truth_path[: -len(".truth.json")]
        images = [stem + ext for ext in IMAGE_EXTENSIONS if os.path.exists(stem + ext)]
        if not images:
            sys.exit(f"score.py: {truth_path}: its image is missing")
        with open(truth_path) as f:
            truths[os.path.realpath(images[0])] = json.load(f)
    if not truths:
        sys.exit(f"score.py: {folder}: no *.truth.json files")
    return manifest, truths


def page_a(input_path, results):
    """The result that holds the left page: the input's name plus "a"."""
    stem = os.path.splitext(os.path.basename(input_path))[0]
    for result in results:
        if os.path.splitext(os.path.basename(result["path"]))[0] == stem + "a":
            return result["path"]
    return None


class Outcome:
    """What korvane-cli did with one image: split at column (with place and confidence when the
    report gives them), kept whole, or failed."""

    def __init__(self, obj):
        self.status = obj["status"]
        self.reason = obj.get("reason")
        self.results = obj.get("results", [])
        self.single_page = bool(obj.get("single_page", False))
        cut = obj.get("cut")
        self.column = cut["column"] if cut else None
        self.place = cut.get("place") if cut else None
        self.confidence = cut.get("confidence") if cut else None
        self.problem = None
        if self.status != "converted":
            self.problem = f"{self.status}: {self.reason}"
            return
        if len(self.results) == 2:
            left = page_a(obj["path"], self.results)
            if left is None or not os.path.exists(left):
                if self.column is None:
                    self.problem = "split, but neither a \"cut\" nor page a to measure"
                return
            with Image.open(left) as page:
                measured = page.width
            if self.column is None:
                self.column = measured
            elif self.column != measured:
                self.problem = f"\"cut\" says column {self.column}, page a is {measured} wide"

    @property
    def split(self):
        return self.status == "converted" and len(self.results) == 2


def read_report(lines, truths):
    outcomes = {}
    output = None
    for line in lines:
        line = line.strip()
        if not line.startswith("{"):
            continue
        obj = json.loads(line)
        if obj.get("type") == "run":
            output = obj.get("output")
        if obj.get("type") != "input":
            continue
        path = os.path.realpath(obj["path"])
        if path in truths:
            outcomes[path] = Outcome(obj)
    return outcomes, output


def run_cli(cli, images, options, threshold, jobs, keep_output):
    """Runs korvane-cli --json on the images; returns (outcomes, summary lines, error)."""
    command = [cli, "--json", "--binding", "right", "--threshold", str(threshold), "--jobs", str(jobs)]
    command += options + images
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode == 2 and "unknown option" in done.stderr:
        return None, [], done.stderr.splitlines()[0]
    outcomes, output = read_report(done.stdout.splitlines(), {os.path.realpath(i): None for i in images})
    summary = [line for line in done.stderr.splitlines() if line.startswith("korvane-cli:")]
    if output and not keep_output and os.path.basename(output).startswith("Output"):
        shutil.rmtree(output, ignore_errors=True)
    if not outcomes:
        first = done.stderr.splitlines()[0] if done.stderr else "nothing on standard error"
        return None, summary, f"korvane-cli exited with {done.returncode}, no input reported: {first}"
    return outcomes, summary, None


def run_set(cli, truths, options, threshold, args):
    """Runs korvane-cli on the whole set, as one run or one run per kind."""
    groups = {}
    for path, truth in sorted(truths.items()):
        groups.setdefault(truth["kind"] if args.run_per_kind else "", []).append(path)
    outcomes, summary = {}, []
    for kind, images in groups.items():
        got, lines, error = run_cli(cli, images, options, threshold, args.jobs, args.keep_output)
        if error:
            return None, summary, error
        outcomes.update(got)
        # With a run per kind, only the line that counts where the spreads were cut.
        summary += [f"{kind}: {line}" for line in lines if "cut at the gutter" in line] if kind else lines
    return outcomes, summary, None


def judge(truth, outcome):
    """(right, what was wrong) for one image's outcome."""
    if outcome is None:
        return False, "not in the report"
    if outcome.problem and not outcome.split:
        return False, outcome.problem
    if truth["single_page"]:
        if outcome.split:
            return False, f"single page split at {outcome.column}"
        return True, ""
    if not outcome.split:
        return False, "spread kept whole"
    lo, hi = truth["band"]
    if outcome.problem:
        return False, outcome.problem
    if lo <= outcome.column <= hi:
        return True, ""
    side = lo - outcome.column if outcome.column < lo else outcome.column - hi
    return False, f"cut {outcome.column} is {side} px outside the band"


def share(right, total):
    return f"{right}/{total} {100 * right / total:3.0f}%" if total else "-"


def print_table(truths, gutter, plain, kinds):
    print(f"{'kind':17} {'n':>3} {'gutter: in band':>16} {'W/2: in band':>14} {'plain run':>14}"
          f" {'singles whole':>14} {'spreads whole':>14} {'gutter/typ/mid':>15} {'conf':>5}")
    totals = {"n": 0, "right": 0, "w2": 0, "plain": 0}
    for kind in kinds:
        items = [(p, t) for p, t in truths.items() if t["kind"] == kind]
        if not items:
            continue
        spreads = [(p, t) for p, t in items if not t["single_page"]]
        singles = [(p, t) for p, t in items if t["single_page"]]
        in_band = sum(judge(t, gutter.get(p))[0] for p, t in spreads) if gutter is not None else None
        w2 = sum(t["band"][0] <= t["width"] // 2 <= t["band"][1] for p, t in spreads)
        plain_right = sum(judge(t, plain.get(p))[0] for p, t in spreads) if plain is not None else None
        whole = sum(judge(t, gutter.get(p))[0] for p, t in singles) if gutter is not None else None
        kept = (sum(1 for p, t in spreads if gutter.get(p) and gutter[p].status == "converted"
                    and not gutter[p].split) if gutter is not None else None)
        places = {"gutter": 0, "run_typical": 0, "middle": 0}
        confidences = []
        if gutter is not None:
            for p, t in items:
                o = gutter.get(p)
                if o and o.split and o.place in places:
                    places[o.place] += 1
                if o and o.split and o.confidence is not None:
                    confidences.append(o.confidence)
        n_spreads = len(spreads)
        print(f"{kind:17} {len(items):3d}"
              f" {share(in_band, n_spreads) if gutter is not None and n_spreads else '-':>16}"
              f" {share(w2, n_spreads) if n_spreads else '-':>14}"
              f" {share(plain_right, n_spreads) if plain is not None and n_spreads else '-':>14}"
              f" {share(whole, len(singles)) if gutter is not None and singles else '-':>14}"
              f" {kept if kept is not None and n_spreads else '-':>14}"
              f" {'/'.join(str(v) for v in places.values()) if gutter is not None else '-':>15}"
              f" {sum(confidences) / len(confidences) if confidences else 0:5.2f}")
        totals["n"] += len(items)
        totals["right"] += (in_band or 0) + (whole or 0)
        totals["w2"] += w2
        totals["plain"] += plain_right or 0
    n = totals["n"]
    print(f"\nright (spreads cut inside the band, single pages left whole), of {n} images:")
    if gutter is not None:
        print(f"  --find-gutter --keep-single-pages  {share(totals['right'], n)}")
    print(f"  cut at W/2                         {share(totals['w2'], n)}")
    if plain is not None:
        print(f"  korvane-cli without the options    {share(totals['plain'], n)}")


def print_failures(truths, outcomes, title):
    failures = []
    for path, truth in sorted(truths.items()):
        right, why = judge(truth, outcomes.get(path))
        if not right:
            failures.append((path, truth, outcomes.get(path), why))
    print(f"\n{title}: {len(failures)} failures")
    for path, truth, o, why in failures:
        band = truth["band"]
        extra = ""
        if o is not None and o.place is not None:
            extra = f", {o.place} {o.confidence:.2f}" if o.confidence is not None else f", {o.place}"
        where = f"band {band[0]}..{band[1]}, fold {truth['fold']}" if band else "single page"
        print(f"  {os.path.basename(path):28} {truth['kind']:16} {truth.get('variant', ''):14}"
              f" W {truth['width']:5d}  {where}: {why}{extra}")
    return failures


def write_sheet(failures, sheet_path):
    """The failed images side by side, each marked with its band, fold and cut."""
    cell_w, cell_h, columns = 480, 380, 4
    rows = max(1, (len(failures) + columns - 1) // columns)
    sheet = Image.new("RGB", (columns * cell_w, rows * cell_h), "white")
    for i, (path, truth, outcome, why) in enumerate(failures):
        with Image.open(path) as image:
            picture = image.convert("RGB")
        w, h = picture.size
        draw = ImageDraw.Draw(picture)
        line = max(2, w // 400)
        if truth["band"]:
            for x in truth["band"]:
                draw.line((x, 0, x, h), fill=(0, 200, 0), width=line)
            draw.line((truth["fold"], 0, truth["fold"], h // 6), fill=(0, 80, 255), width=line * 2)
        if outcome is not None and outcome.split and outcome.column is not None:
            draw.line((outcome.column, 0, outcome.column, h), fill=(255, 0, 0), width=line)
        draw.line((w // 2, h - h // 6, w // 2, h), fill=(255, 0, 255), width=line * 2)
        picture.thumbnail((cell_w - 8, cell_h - 30))
        x, y = (i % columns) * cell_w, (i // columns) * cell_h
        sheet.paste(picture, (x + 4, y + 26))
        label = ImageDraw.Draw(sheet)
        label.text((x + 4, y + 2), os.path.basename(path), fill=(0, 0, 0))
        label.text((x + 4, y + 13), why[:80], fill=(180, 0, 0))
    sheet.save(sheet_path)
    print(f"failures drawn in {sheet_path}")


def main(argv):
    parser = argparse.ArgumentParser(prog="score.py", usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--jsonl", metavar="REPORT")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--lossless", action="store_true")
    parser.add_argument("--run-per-kind", action="store_true")
    parser.add_argument("--sheet", metavar="PNG")
    parser.add_argument("--keep-output", action="store_true")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args(argv[1:])
    if args.jsonl:
        if len(args.paths) != 1:
            parser.error("--jsonl takes one set folder")
        folder = args.paths[0]
    else:
        if len(args.paths) != 2:
            parser.error("give korvane-cli's path and the set folder")
        cli, folder = args.paths
    manifest, truths = load_set(folder)
    kinds = manifest.get("kinds") or sorted({t["kind"] for t in truths.values()})
    plain = None
    if args.jsonl:
        with open(args.jsonl) as f:
            gutter, _ = read_report(f, truths)
        print(f"{args.jsonl}: {len(gutter)} of the set's {len(truths)} images in the report")
    else:
        threshold = manifest["threshold"]
        common = ["--lossless"] if args.lossless else []
        gutter, summary, error = run_set(cli, truths, common + ["--find-gutter", "--keep-single-pages"],
                                         threshold, args)
        if error:
            print(f"with --find-gutter --keep-single-pages: {error}")
        for line in summary:
            print(f"with --find-gutter --keep-single-pages: {line}")
        plain, _, error = run_set(cli, truths, common, threshold, args)
        if error:
            print(f"without them: {error}")
    print(f"set {folder}: {len(truths)} images, seed {manifest.get('seed')}, scale {manifest.get('scale')},"
          f" threshold {manifest.get('threshold')}{', --lossless' if args.lossless else ''}"
          f"{', a run per kind' if args.run_per_kind else ''}\n")
    print_table(truths, gutter, plain, kinds)
    failures = []
    if gutter is not None:
        failures = print_failures(truths, gutter, "with --find-gutter --keep-single-pages")
    elif plain is not None:
        failures = print_failures(truths, plain, "without the options")
    if args.sheet and failures:
        write_sheet(failures, args.sheet)
    if args.strict and (gutter is None or failures):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
