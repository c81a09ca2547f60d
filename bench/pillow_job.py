"""The Pillow peer: the loop a script writer would write, one process, one file after another.

  split:   load, crop the left and the right half, save both at quality 100
  reduce2: load, Image.reduce(2) (2x2 box average), save at quality 100

SUBSAMPLING is 444 (subsampling=0: what korvane-cli writes) or default (Pillow's own choice,
which at quality 100 is 4:2:0); png writes PNG results with Pillow's default settings instead.

usage: pillow_job.py split|reduce2 444|default|png OUTDIR FILE...
"""

import sys
from pathlib import Path

from PIL import Image


def main():
    mode, subsampling, outdir, files = sys.argv[1], sys.argv[2], Path(sys.argv[3]), sys.argv[4:]
    options = {"quality": 100}
    if subsampling == "444":
        options["subsampling"] = 0
    suffix = ".jpg"
    if subsampling == "png":
        options, suffix = {}, ".png"
    for name in files:
        stem = Path(name).stem
        with Image.open(name) as image:
            if mode == "split":
                width, height = image.size
                half = width // 2
                image.crop((0, 0, half, height)).save(outdir / f"{stem}a{suffix}", **options)
                image.crop((width - half, 0, width, height)).save(outdir / f"{stem}b{suffix}", **options)
            else:
                image.reduce(2).save(outdir / f"{stem}{suffix}", **options)


if __name__ == "__main__":
    main()
