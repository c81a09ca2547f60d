#!/bin/sh
# Runs the README's GNU parallel recipe, as it stands there, over a library of book folders made
# here, and checks what it collects: one report per folder, each run's input lines together and
# before its run line, exit statuses in the job log that agree with the reports, and the pages.
# usage: parallel_recipe.sh KORVANE-CLI README
set -eu
cli=$(realpath "$1")
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

recipe=$(sed -n '/^# Every book folder of a library, one korvane-cli per processor thread$/,/^```$/p' "$readme" |
         sed '$d')
[ -n "$recipe" ] || { echo "no GNU parallel recipe in $readme" >&2; exit 1; }

mkdir -p "$work/bin" "$work/library"
ln -s "$cli" "$work/bin/korvane-cli"
library=$work/library
# Spreads whose halves differ; a name with blanks and quotes; a folder with a damaged scan.
for book in book1 book2 "it's vol. 3" book4; do
    mkdir "$library/$book"
done
for page in 1 2; do
    convert -size 2400x64 gradient:red-blue "$library/book1/p$page.jpg"
done
convert -size 2400x64 gradient:green-yellow "$library/book2/p1.png"
echo "notes" > "$library/book2/notes.txt"
convert -size 2400x64 gradient:white-black "$library/it's vol. 3/p1.jpg"
head -c 300 "$library/book1/p1.jpg" > "$library/book4/cut.jpg"

status=0
(cd "$work" && HOME=$work PATH=$work/bin:$PATH sh -eu -c "$recipe") || status=$?
[ "$status" = 1 ] || { echo "parallel exited $status, not 1 (one folder with a failed input)" >&2; exit 1; }

python3 - "$library" <<'PY'
import csv, json, os, shlex, sys

library = sys.argv[1]
lines = [json.loads(line) for line in open(os.path.join(library, "korvane.jsonl"), encoding="utf-8")]
runs = {}
pending = []
for line in lines:
    if line["type"] == "input":
        pending.append(line)
        continue
    source = line["source"]
    assert source not in runs, f"two reports for {source}"
    for item in pending:
        assert os.path.dirname(item["path"]) == source, f"{item['path']} reported with {source}"
    runs[os.path.basename(source)] = (line, pending)
    pending = []
assert not pending, "input lines after the last run line"

expected = {  # converted, skipped, failed, exit status, pages
    "book1": (2, 0, 0, 0, {"p1a.jpg", "p1b.jpg", "p2a.jpg", "p2b.jpg"}),
    "book2": (1, 1, 0, 0, {"p1a.jpg", "p1b.jpg"}),
    "it's vol. 3": (1, 0, 0, 0, {"p1a.jpg", "p1b.jpg"}),
    "book4": (0, 0, 1, 1, set()),
}
assert set(runs) == set(expected), sorted(runs)
for book, (converted, skipped, failed, status, pages) in expected.items():
    run, inputs = runs[book]
    assert (run["converted"], run["skipped"], run["failed"], run["exit_status"]) == \
        (converted, skipped, failed, status), (book, run)
    assert run["inputs"] == len(inputs), (book, run)
    assert run["output"] == os.path.join(library, book, "Output0"), run
    # A run that wrote nothing leaves no folder behind; one that cut pages keeps its record.
    listed = set(os.listdir(run["output"])) if os.path.exists(run["output"]) else set()
    assert listed == (pages | {".korvane-run.json"} if pages else set()), book
    assert run["output_removed"] == (not pages), (book, run)
    written = {os.path.basename(r["path"]) for i in inputs for r in i["results"]}
    assert written == pages, (book, written)

with open(os.path.join(library, "korvane.joblog"), newline="") as joblog:
    rows = list(csv.DictReader(joblog, delimiter="\t"))
assert len(rows) == 4, rows
for row in rows:
    book = os.path.basename(shlex.split(row["Command"])[-1])
    assert int(row["Exitval"]) == expected[book][3], row
PY
grep -q "cut.jpg: damaged image" "$library/korvane.err" || { cat "$library/korvane.err" >&2; exit 1; }
echo "parallel recipe: 4 folders, reports and job log agree"
