"""Makes the benchmark corpus: JPEG scans of two-page book spreads, written the way flatbed and
book scanners write them (quality 90, 4:2:0 chroma subsampling, a JFIF resolution).

Each spread has a paper tone that darkens toward the gutter and the edges, lines of text-like
glyphs, now and then a heading or a half-tone figure, a slight scanner blur and sensor noise
in every channel, so its JPEG size and decode cost are those of a real scan rather than of a
flat colour. Every spread is drawn from its own seed: the corpus is the same on every run.

usage: make_corpus.py FOLDER COUNT WIDTH HEIGHT DPI
       make_corpus.py FOLDER mixed

The mixed corpus holds one spread of each common size, whose middles mostly fall inside a
block: A4, A5, B5 and B6 book spreads at 300 and 600 dpi, a 4033 x 3024 phone photo, and two
greyscale scans.
"""

import random
import string
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT_FILES = (
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
)


def load_font(size):
    for path in FONT_FILES:
        if Path(path).exists():
            return ImageFont.truetype(path, size)
    # Without a vector font the text is Pillow's small bitmap font: still strokes, smaller.
    return ImageFont.load_default()


def shading(width, height, rng):
    """Grey level multiplier: lighter page centres, a shadow along the gutter and the edges."""
    cols, rows = 48, 32
    small = Image.new("L", (cols, rows))
    gutter_depth = rng.uniform(0.72, 0.86)
    for cx in range(cols):
        x = (cx + 0.5) / cols
        gutter = 1 - (1 - gutter_depth) * max(0.0, 1 - abs(x - 0.5) / 0.06)
        edge = 1 - 0.10 * max(0.0, 1 - min(x, 1 - x) / 0.04)
        for cy in range(rows):
            y = (cy + 0.5) / rows
            top_bottom = 1 - 0.06 * max(0.0, 1 - min(y, 1 - y) / 0.05)
            small.putpixel((cx, cy), int(255 * gutter * edge * top_bottom))
    return small.resize((width, height), Image.BICUBIC)


def pseudo_words(rng, length):
    words = []
    while sum(len(w) + 1 for w in words) < length:
        words.append("".join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(1, 10))))
    line = " ".join(words)[:length]
    return line[0].upper() + line[1:]


def figure(width, height, rng):
    """A half-tone photo stand-in: a smooth gradient with blotches, blurred noise on top."""
    base = Image.linear_gradient("L").resize((width, height)).rotate(rng.choice((0, 90, 180, 270)),
                                                                      expand=False)
    blotches = Image.effect_noise((max(width // 40, 1), max(height // 40, 1)), 60)
    blotches = blotches.resize((width, height), Image.BICUBIC)
    grey = ImageChops.blend(base, blotches, 0.5)
    tint = (rng.randint(150, 210), rng.randint(130, 190), rng.randint(110, 170))
    return Image.merge("RGB", [grey.point(lambda v, t=t: v * t // 255) for t in tint])


def draw_page(spread, mask, left, top, page_width, page_height, scale, rng):
    draw = ImageDraw.Draw(mask)
    margin_x = int(page_width * rng.uniform(0.10, 0.13))
    margin_y = int(page_height * rng.uniform(0.08, 0.10))
    body = load_font(int(26 * scale))
    line_height = int(body.size * 1.45)
    x0 = left + margin_x
    right = left + page_width - margin_x
    y = top + margin_y
    bottom = top + page_height - margin_y
    char_width = body.getlength("n") or 1
    chars_per_line = int((right - x0) / char_width)

    if rng.random() < 0.4:
        heading = load_font(int(48 * scale))
        draw.text((x0, y), pseudo_words(rng, rng.randint(12, 28)), font=heading, fill=255)
        y += int(heading.size * 2.2)
    if rng.random() < 0.35:
        fig_height = int(page_height * rng.uniform(0.2, 0.35))
        fig_top = min(y + line_height * rng.randint(2, 10), bottom - fig_height)
        spread.paste(figure(right - x0, fig_height, rng), (x0, fig_top))
        figure_rows = (fig_top - line_height, fig_top + fig_height + line_height // 2)
    else:
        figure_rows = (-1, -1)

    while y + line_height <= bottom:
        if figure_rows[0] <= y <= figure_rows[1]:
            y = figure_rows[1] + line_height // 2
            continue
        paragraph_end = rng.random() < 0.12
        length = rng.randint(chars_per_line // 3, chars_per_line) if paragraph_end else chars_per_line
        draw.text((x0, y), pseudo_words(rng, length), font=body, fill=255)
        y += line_height * (2 if paragraph_end else 1)
    page_number = load_font(int(20 * scale))
    draw.text((left + page_width // 2, bottom + margin_y // 3), str(rng.randint(2, 400)),
              font=page_number, fill=255)


def make_spread(width, height, seed):
    rng = random.Random(seed)
    scale = height / 1700
    paper = (rng.randint(236, 246), rng.randint(230, 240), rng.randint(212, 226))
    spread = Image.new("RGB", (width, height), paper)
    shade = shading(width, height, rng)
    spread = ImageChops.multiply(spread, Image.merge("RGB", (shade, shade, shade)))

    text = Image.new("L", (width, height), 0)
    half = width // 2
    for left in (0, half):
        draw_page(spread, text, left, 0, half, height, scale, rng)
    ink = Image.new("RGB", (width, height), (rng.randint(25, 45), rng.randint(22, 38), rng.randint(20, 35)))
    spread.paste(ink, (0, 0), text)

    # The scanner's optics soften every edge a little; its sensor adds noise to each channel.
    spread = spread.filter(ImageFilter.GaussianBlur(0.6 * scale))
    noise = Image.merge("RGB", [Image.effect_noise((width, height), rng.uniform(3.0, 4.5))
                                for _ in range(3)])
    return ImageChops.add(spread, noise, 1.0, -128)


# Two pages side by side, in millimetres (JIS B sizes, as Japanese books use).
SPREADS_MM = {"a4": (420, 297), "a5": (297, 210), "b5": (364, 257), "b6": (256, 182)}


def pixels(mm, dpi):
    return round(mm / 25.4 * dpi)


def photo(width, height, seed):
    """A phone photo stand-in: smooth gradients and blotches, fine detail and sensor noise."""
    rng = random.Random(seed)
    picture = figure(width, height, rng).filter(ImageFilter.GaussianBlur(1.2))
    noise = Image.merge("RGB", [Image.effect_noise((width, height), 5.0) for _ in range(3)])
    return ImageChops.add(picture, noise, 1.0, -128)


def make_mixed(folder):
    for name, (width_mm, height_mm) in SPREADS_MM.items():
        for dpi in (300, 600):
            width, height = pixels(width_mm, dpi), pixels(height_mm, dpi)
            spread = make_spread(width, height, seed=width)
            spread.save(Path(folder) / f"{name}-{dpi}.jpg", "JPEG", quality=90, subsampling=2,
                        dpi=(dpi, dpi))
            if (name, dpi) in (("a5", 300), ("b6", 600)):
                spread.convert("L").save(Path(folder) / f"{name}-{dpi}-grey.jpg", "JPEG",
                                         quality=90, dpi=(dpi, dpi))
    photo(4033, 3024, seed=4033).save(Path(folder) / "photo-4033.jpg", "JPEG", quality=90,
                                       subsampling=2, dpi=(72, 72))


def main():
    if sys.argv[2:] == ["mixed"]:
        Path(sys.argv[1]).mkdir(parents=True, exist_ok=True)
        make_mixed(sys.argv[1])
        return
    folder, count, width, height, dpi = sys.argv[1], *map(int, sys.argv[2:6])
    Path(folder).mkdir(parents=True, exist_ok=True)
    for i in range(count):
        spread = make_spread(width, height, seed=width * 1000 + i)
        # subsampling=2 is 4:2:0, what scanners write at this quality.
        spread.save(Path(folder) / f"scan{i + 1:03}.jpg", "JPEG", quality=90, subsampling=2,
                    dpi=(dpi, dpi))


if __name__ == "__main__":
    main()
