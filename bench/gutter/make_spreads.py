#!/usr/bin/python3
"""Makes synthetic book scans whose gutter is known: spreads of many kinds and single pages.

usage: make_spreads.py FOLDER [PER_KIND [SEED [SCALE]]] [--kinds KIND,KIND,...]

PER_KIND images of every kind (default 4), from SEED (default 1), at SCALE times the size of a
300 dpi scan (default 1: spreads 2400 to 3500 pixels wide). Each image NAME.jpg (or NAME.png)
gets NAME.truth.json:

  {"kind", "variant", "width", "height", "single_page", "fold", "band": [lo, hi]}

A cut at column c puts [0, c) in the left page and [c, width) in the right one. "band" holds
every c at which neither page loses printed content: lo is one past the rightmost inked column
of the left page, hi the leftmost inked column of the right page, both measured on the drawn ink
after the skew, not estimated from the picture. Where a picture runs across the fold, no cut
loses nothing: the band is then the fold plus or minus half a percent of the width. "fold" is
the column of the fold at the pages' middle height. Single pages have "single_page": true and
no fold or band. FOLDER/set.json records the arguments and the split threshold that matches
the scale.
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

SPREAD_KINDS = ["latin", "vertical_ja", "two_column", "decoy", "manga", "picture_across",
                "camera", "lid_border", "props", "shadow"]
SINGLE_KINDS = ["cover", "landscape_single", "handscroll", "phone_single"]
KINDS = SPREAD_KINDS + SINGLE_KINDS

# Page sizes at 300 dpi (bunko, shinsho, B6, A5 books).
PAGE_SIZES = [(1240, 1748), (1217, 2150), (1512, 2150), (1748, 2480)]

# A drawn pixel counts as ink from this coverage on (of 255) after the skew's resampling.
INK_LEVEL = 48

FONT_FILES = {
    "serif": ["/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"],
    "serif_bold": ["/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
                   "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"],
    "sans": ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"],
    "sans_bold": ["/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"],
    "mincho": ["/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf",
               "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"],
    "gothic": ["/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"],
}
_fonts = {}


def font(name, size):
    size = max(6, int(round(size)))
    key = (name, size)
    if key not in _fonts:
        for path in FONT_FILES[name]:
            if os.path.exists(path):
                _fonts[key] = ImageFont.truetype(path, size)
                break
        else:
            sys.exit(f"make_spreads.py: no font for {name}: install {FONT_FILES[name][0]}'s package")
    return _fonts[key]


WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there been one all we their has would when if "
         "so no will more about out up them some could what into than other time only new these "
         "two may first then do any like my now over such our man me even most made after also "
         "did many before must through back years where much your way well down should because "
         "each just those people how too little state good very make world still own see men "
         "work long get here between both life being under never day same another know while "
         "last might us great old year off come since against go came right used take three "
         "library volume chapter history river garden letter morning window harbour century "
         "printed edition binding margin paper folio quarto manuscript account journey").split()

JA_TEXT = ("春の夜の夢のように過ぎていった日々を思い出すと今でも胸の奥が静かに温かくなる。"
           "古い町の坂道を上った先に小さな書店があり店主は毎朝店先に本を並べていた。"
           "雨の日には客も少なく私は奥の棚の前に座って和綴じの本を一冊ずつ手に取った。"
           "紙は薄く黄ばんでいたが墨の色はまだ鮮やかで行の間には細い余白が続いていた。"
           "川の向こうに見える山は季節ごとに色を変え秋には燃えるような赤に染まった。"
           "祖父はその景色を愛し若い頃に書いた日記を机の引き出しに大切にしまっていた。"
           "ある晩私はその日記を開き細かな文字で記された旅の記録を最後まで読み通した。"
           "港に着いた船から降りた人々は市場へ向かい魚や野菜を買って家路を急いだ。"
           "学校の図書館には古い地図や写真が保存され生徒たちは放課後にそれを眺めた。"
           "夏の終わりに村では祭りが開かれ子どもたちは提灯を持って通りを歩き回った。")
JA_CHARS = [c for c in JA_TEXT if c not in "。、"]


class Spread:
    """An image being drawn: the book in its own upright frame (paper, the ink of each page
    and its colour), turned by the skew at the end and laid on the background."""

    def __init__(self, width, height, rng, scale):
        self.w, self.h, self.rng, self.s = width, height, rng, scale
        self.paper = Image.new("RGB", (width, height), (0, 0, 0))
        self.colour = Image.new("RGB", (width, height), (28, 26, 30))
        self.ink = [Image.new("L", (width, height), 0), Image.new("L", (width, height), 0)]
        self.silhouette = Image.new("L", (width, height), 0)
        self.pages = []  # (x0, y0, x1, y1) of each page in the upright frame

    def add_page(self, box, tint):
        self.pages.append(box)
        ImageDraw.Draw(self.silhouette).rectangle(box_inclusive(box), fill=255)
        x0, y0, x1, y1 = (int(round(v)) for v in box)
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, self.w), min(y1, self.h)
        if x1 <= x0 or y1 <= y0:
            return
        field = smooth_field(self.rng, x1 - x0, y1 - y0, 6, 4)
        base = np.array(tint, np.float32)
        patch = base[None, None, :] * (1 - 0.03 * field[:, :, None])
        self.paper.paste(Image.fromarray(np.clip(patch, 0, 255).astype(np.uint8)), (x0, y0))

    def ink_draw(self, page):
        return ImageDraw.Draw(self.ink[page])

    def paste_picture(self, page, picture, at):
        """Pastes an RGB picture as content of a page (its whole rectangle is ink)."""
        self.colour.paste(picture, at)
        self.ink[page].paste(255, (at[0], at[1], at[0] + picture.width, at[1] + picture.height))

    def colour_text(self, page, xy, text, fnt, rgb, **kw):
        self.ink_draw(page).text(xy, text, font=fnt, fill=255, **kw)
        ImageDraw.Draw(self.colour).text(xy, text, font=fnt, fill=rgb, **kw)


def box_inclusive(box):
    x0, y0, x1, y1 = box
    return (x0, y0, x1 - 1, y1 - 1)


def smooth_field(rng, w, h, cells_x, cells_y, channels=0):
    """A smooth random field in [0, 1], h x w (x channels), from a coarse grid of random values."""
    shape = (cells_y, cells_x) if channels == 0 else (cells_y, cells_x, channels)
    coarse = (rng.random(shape) * 255).astype(np.uint8)
    image = Image.fromarray(coarse).resize((max(w, 1), max(h, 1)), Image.BICUBIC)
    return np.asarray(image, np.float32) / 255.0


def picture(rng, w, h):
    """A photograph-like picture: smooth colours, a few shapes, softened."""
    w, h = max(int(w), 4), max(int(h), 4)
    field = smooth_field(rng, w, h, int(rng.integers(3, 8)), int(rng.integers(3, 8)), 3)
    base = np.array(rng.integers(40, 220, 3), np.float32)
    image = Image.fromarray(np.clip(base + (field - 0.5) * 180, 0, 255).astype(np.uint8))
    draw = ImageDraw.Draw(image)
    for _ in range(int(rng.integers(3, 9))):
        cx, cy = rng.random() * w, rng.random() * h
        r = (0.05 + 0.25 * rng.random()) * min(w, h)
        colour = tuple(int(v) for v in rng.integers(0, 255, 3))
        if rng.random() < 0.5:
            draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=colour)
        else:
            draw.polygon([(cx + r * math.cos(a), cy + r * math.sin(a))
                          for a in np.linspace(0, 2 * math.pi, int(rng.integers(3, 7)), endpoint=False)],
                         fill=colour)
    return image.filter(ImageFilter.GaussianBlur(max(1, min(w, h) / 150)))


def sentence_words(rng, n):
    return [WORDS[int(i)] for i in rng.integers(0, len(WORDS), n)]


def latin_column(sp, page, box, size, rng, leading=1.35, fnt_name="serif"):
    """Ragged-right Latin paragraphs filling box."""
    x0, y0, x1, y1 = box
    fnt = font(fnt_name, size)
    draw = sp.ink_draw(page)
    y = y0
    width = x1 - x0
    line_h = size * leading
    while y + size <= y1:
        words = sentence_words(rng, int(rng.integers(25, 120)))
        indent = size * 1.2
        line = []
        for word in words + [None]:
            trial = " ".join(line + [word]) if word else None
            if word is not None and fnt.getlength(trial) <= width - indent:
                line.append(word)
                continue
            if line:
                draw.text((x0 + indent, y), " ".join(line), font=fnt, fill=255)
                y += line_h
                indent = 0
                if y + size > y1:
                    return
            line = [word] if word else []
        if rng.random() < 0.15:
            y += line_h  # an empty line between sections


def running_head(sp, page, box, size, rng, left_page, ja=False):
    """Page number and running title above the text block."""
    x0, y0, x1, y1 = box
    fnt = font("mincho" if ja else "serif", size * 0.85)
    draw = sp.ink_draw(page)
    number = str(int(rng.integers(3, 400)))
    title = "".join(rng.choice(JA_CHARS, 6)) if ja else " ".join(sentence_words(rng, 3)).upper()
    y = y0 - size * 2.2
    if left_page:
        draw.text((x0, y), number, font=fnt, fill=255)
        draw.text(((x0 + x1) / 2 - fnt.getlength(title) / 2, y), title, font=fnt, fill=255)
    else:
        draw.text((x1 - fnt.getlength(number), y), number, font=fnt, fill=255)
        draw.text(((x0 + x1) / 2 - fnt.getlength(title) / 2, y), title, font=fnt, fill=255)


def ja_vertical(sp, page, box, size, pitch, rng, fnt_name="mincho"):
    """Vertical Japanese lines, top to bottom, right to left, one glyph at a time."""
    x0, y0, x1, y1 = box
    fnt = font(fnt_name, size)
    draw = sp.ink_draw(page)
    per_line = max(1, int((y1 - y0) // size))
    x = x1 - size
    pos = int(rng.integers(0, len(JA_TEXT)))
    para_left = int(rng.integers(40, 400))
    first = True
    while x >= x0:
        start = 1 if first else 0
        first = False
        count = per_line
        if para_left < per_line:
            count = max(1, para_left)
        for i in range(start, count):
            ch = JA_TEXT[pos % len(JA_TEXT)]
            pos += 1
            y = y0 + i * size
            if ch in "。、":
                draw.text((x + size * 0.55, y - size * 0.55), ch, font=fnt, fill=255)
            else:
                draw.text((x, y), ch, font=fnt, fill=255)
        para_left -= count
        if para_left <= 0:
            para_left = int(rng.integers(40, 500))
            first = True
        x -= pitch


def page_number_ja(sp, page, box, size, left_page):
    x0, y0, x1, y1 = box
    fnt = font("mincho", size * 0.8)
    text = str(int(sp.rng.integers(3, 300)))
    y = y1 + size * 1.2
    x = x0 if left_page else x1 - fnt.getlength(text)
    sp.ink_draw(page).text((x, y), text, font=fnt, fill=255)


def table(sp, page, box, size, rng):
    """A ruled table: frame, rows, columns, a word in each cell."""
    x0, y0, x1, y1 = box
    draw = sp.ink_draw(page)
    line = max(1, int(round(3 * sp.s)))
    cols = int(rng.integers(4, 9))
    rows = int(max(2, (y1 - y0) // (size * 2.2)))
    xs = np.sort(rng.uniform(x0, x1, cols - 1))
    xs = [x0] + list(xs) + [x1]
    fnt = font("sans", size)
    draw.rectangle((x0, y0, x1, y1), outline=255, width=line)
    for x in xs[1:-1]:
        draw.line((x, y0, x, y1), fill=255, width=line)
    for r in range(rows):
        y = y0 + (y1 - y0) * r / rows
        if r:
            draw.line((x0, y, x1, y), fill=255, width=line)
        for c in range(cols):
            text = WORDS[int(rng.integers(0, len(WORDS)))] if rng.random() < 0.8 else str(int(rng.integers(1, 9999)))
            if fnt.getlength(text) < xs[c + 1] - xs[c] - size:
                draw.text((xs[c] + size * 0.4, y + size * 0.5), text, font=fnt, fill=255)


def manga_page(sp, page, box, rng, bleed_to, left_page):
    """Panels in rows with narrow white gutters; each panel framed, with a picture or hatching
    and sometimes a speech balloon of vertical text."""
    x0, y0, x1, y1 = box
    s = sp.s
    draw = sp.ink_draw(page)
    frame = max(1, int(round(rng.uniform(3, 6) * s)))
    rows = int(rng.integers(2, 5))
    hgap = rng.uniform(30, 60) * s
    vgap = rng.uniform(12, 36) * s
    cuts = np.sort(rng.uniform(0.2, 0.8, rows - 1)) if rows > 1 else []
    edges = [y0] + [y0 + (y1 - y0) * c for c in cuts] + [y1]
    for r in range(rows):
        top, bottom = edges[r] + (hgap / 2 if r else 0), edges[r + 1] - (hgap / 2 if r < rows - 1 else 0)
        if bottom - top < 60 * s:
            continue
        n = int(rng.integers(1, 4))
        splits = np.sort(rng.uniform(0.25, 0.75, n - 1)) if n > 1 else []
        xs = [x0] + [x0 + (x1 - x0) * c for c in splits] + [x1]
        for c in range(n):
            left = xs[c] + (vgap / 2 if c else 0)
            right = xs[c + 1] - (vgap / 2 if c < n - 1 else 0)
            panel = [left, top, right, bottom]
            # A panel that bleeds into the gutter: its inner edge lies on the fold itself.
            if bleed_to is not None and r == 0:
                if left_page and c == n - 1:
                    panel[2] = bleed_to
                if not left_page and c == 0:
                    panel[0] = bleed_to
            pw, ph = int(panel[2] - panel[0]), int(panel[3] - panel[1])
            if pw < 10 or ph < 10:
                continue
            if rng.random() < 0.6:
                grey = picture(rng, pw, ph).convert("L").convert("RGB")
                sp.paste_picture(page, grey, (int(panel[0]), int(panel[1])))
            else:
                # Hatching, drawn apart and pasted so that it stays inside the frame.
                hatch = Image.new("L", (pw, ph), 0)
                hdraw = ImageDraw.Draw(hatch)
                step = max(3, int(rng.uniform(8, 20) * s))
                for k in range(-ph, pw, step):
                    hdraw.line((k, ph, k + ph, 0), fill=255, width=max(1, int(s * 2)))
                sp.ink[page].paste(hatch, (int(panel[0]), int(panel[1])), hatch)
                draw.rectangle(box_inclusive((int(panel[0]), int(panel[1]), int(panel[2]), int(panel[3]))),
                               outline=255, width=frame)
            if rng.random() < 0.5 and pw > 200 * s and ph > 250 * s:
                bw, bh = pw * 0.35, ph * 0.6
                bx, by = panel[0] + rng.uniform(0.05, 0.6) * pw, panel[1] + 0.1 * ph
                ImageDraw.Draw(sp.colour).ellipse((bx, by, bx + bw, by + bh), fill=(250, 250, 248))
                draw.ellipse((bx, by, bx + bw, by + bh), fill=255)
                # The balloon's text is dark on the white balloon: mark it in the colour only.
                size = max(8, int(26 * s))
                fnt = font("gothic", size)
                cdraw = ImageDraw.Draw(sp.colour)
                for col in range(int(bw // (size * 1.5)) - 1):
                    cx = bx + bw - size * 1.6 * (col + 1.2)
                    for i in range(int(bh // size) - 3):
                        cdraw.text((cx, by + size * (i + 1.5)), str(rng.choice(JA_CHARS)), font=fnt,
                                   fill=(20, 20, 20))


def shade_fold(rgb, fold_x, top, bottom, rng, s, strength, width_l, width_r, hard_line):
    """Darkens the paper and the ink near the fold, as a book that does not lie flat does."""
    h, w = rgb.shape[:2]
    x = np.arange(w, dtype=np.float32) - fold_x
    sigma = np.where(x < 0, width_l, width_r).astype(np.float32)
    profile = strength * np.exp(-0.5 * (x / sigma) ** 2)
    if hard_line:
        profile = np.maximum(profile, hard_line * np.exp(-0.5 * (x / max(1.5, 3 * s)) ** 2))
    # The shadow is deepest where the book is thickest, towards the middle of its height.
    yy = np.arange(h, dtype=np.float32)
    mid, half = (top + bottom) / 2, max(1.0, (bottom - top) / 2)
    along = 0.75 + 0.25 * np.clip(1 - ((yy - mid) / half) ** 2, 0, 1)
    factor = 1 - np.outer(along, profile)
    rgb *= factor[:, :, None]


def compose(sp, fold_x, angle, background, shadow):
    """Turns the book by the skew about its fold and lays it on the background. Returns the
    picture (uint8 RGB array) and the ink of each page after the skew (bool arrays)."""
    paper = np.asarray(sp.paper, np.float32)
    colour = np.asarray(sp.colour, np.float32)
    a = np.maximum(np.asarray(sp.ink[0]), np.asarray(sp.ink[1])).astype(np.float32)[:, :, None] / 255.0
    book = paper * (1 - a) + colour * a
    top = min(p[1] for p in sp.pages)
    bottom = max(p[3] for p in sp.pages)
    if shadow:
        shade_fold(book, fold_x, top, bottom, sp.rng, sp.s, **shadow)
    centre = (fold_x, (top + bottom) / 2)
    book_image = Image.fromarray(np.clip(book, 0, 255).astype(np.uint8))
    sil, inks = sp.silhouette, list(sp.ink)
    if angle:
        book_image = book_image.rotate(angle, Image.BICUBIC, center=centre)
        sil = sil.rotate(angle, Image.BILINEAR, center=centre)
        inks = [ink.rotate(angle, Image.BILINEAR, center=centre) for ink in inks]
    s = np.asarray(sil, np.float32)[:, :, None] / 255.0
    out = background * (1 - s) + np.asarray(book_image, np.float32) * s
    return out, [np.asarray(ink) >= INK_LEVEL for ink in inks], np.asarray(sil) > 127


def ink_band(inks):
    """The columns at which a vertical cut leaves all ink of the left page left of it and all
    ink of the right page right of it: [one past the left ink, the first right ink]."""
    left_cols = np.nonzero(inks[0].any(axis=0))[0]
    right_cols = np.nonzero(inks[1].any(axis=0))[0]
    lo = int(left_cols[-1]) + 1 if len(left_cols) else 0
    hi = int(right_cols[0]) if len(right_cols) else inks[0].shape[1]
    return lo, hi


def background_field(rng, w, h, kind):
    """What lies around the book: a scanner lid (white or black), cloth, a table."""
    if kind == "lid_white":
        base, amp = rng.uniform(205, 240), 8
    elif kind == "lid_black":
        base, amp = rng.uniform(8, 35), 6
    elif kind == "cloth":
        base, amp = rng.uniform(25, 70), 25
    else:  # table
        base, amp = rng.uniform(70, 150), 50
    field = smooth_field(rng, w, h, int(rng.integers(4, 12)), int(rng.integers(4, 12)), 3)
    tint = np.array([1.0, rng.uniform(0.9, 1.0), rng.uniform(0.8, 1.0)], np.float32)
    return (base + (field - 0.5) * amp) * tint[None, None, :]


def paper_tint(rng):
    r = rng.uniform(228, 250)
    return (r, r - rng.uniform(0, 8), r - rng.uniform(2, 20))


def random_shadow(rng, s, strong=False):
    if strong:
        strength = rng.uniform(0.35, 0.85)
        wl = rng.uniform(8, 220) * s
    else:
        strength = rng.uniform(0.05, 0.45)
        wl = rng.uniform(10, 90) * s
    wr = wl * rng.uniform(0.5, 2.0) if rng.random() < 0.5 else wl
    hard = rng.uniform(0.3, 0.7) if rng.random() < (0.5 if strong else 0.2) else 0
    return dict(strength=strength, width_l=max(2.0, wl), width_r=max(2.0, wr), hard_line=hard)


class Layout:
    """Where the two pages and the fold lie in an image."""

    def __init__(self, w, h, fold_x, page_w, page_h, top):
        self.w, self.h, self.fold, self.pw, self.ph, self.top = w, h, fold_x, page_w, page_h, top

    def page_box(self, left):
        return ((self.fold - self.pw, self.top, self.fold, self.top + self.ph) if left
                else (self.fold, self.top, self.fold + self.pw, self.top + self.ph))


def flatbed_layout(rng, s, offset_range, margin_range=(0, 0.05), page=None):
    pw, ph = page or PAGE_SIZES[int(rng.integers(0, len(PAGE_SIZES)))]
    pw, ph = pw * s, ph * s
    w = int(round(2 * pw * (1 + rng.uniform(*margin_range))))
    h = int(round(ph * (1 + rng.uniform(0.01, 0.06))))
    fold = w / 2 + rng.uniform(-offset_range, offset_range) * w
    top = (h - ph) * rng.uniform(0.2, 0.8)
    return Layout(w, h, fold, pw, ph, top)


def text_box(layout, left, inner, outer, top, bottom):
    x0, y0, x1, y1 = layout.page_box(left)
    if left:
        return (x0 + outer, y0 + top, x1 - inner, y1 - bottom)
    return (x0 + inner, y0 + top, x1 - outer, y1 - bottom)


def fill_latin_page(sp, page, box, rng, s, size, columns=1, gap=0, widths=None):
    x0, y0, x1, y1 = box
    if columns == 1:
        latin_column(sp, page, box, size, rng)
        return
    widths = widths or [((x1 - x0) - gap) / 2] * 2
    latin_column(sp, page, (x0, y0, x0 + widths[0], y1), size, rng)
    latin_column(sp, page, (x1 - widths[1], y0, x1, y1), size, rng)


def margins(rng, s, inner_range):
    return dict(inner=rng.uniform(*inner_range) * s, outer=rng.uniform(110, 220) * s,
                top=rng.uniform(150, 260) * s, bottom=rng.uniform(170, 300) * s)


def make_spread(kind, rng, s):
    """Draws one spread of the kind; returns (image array, inks after skew, fold, variant,
    band override or None)."""
    variant = ""
    band_override = None
    ja = False
    angle = 0.0
    shadow = random_shadow(rng, s)
    background_kind = "lid_white"
    if kind in ("latin", "shadow", "decoy", "manga", "picture_across", "vertical_ja"):
        offset = {"latin": 0.008, "shadow": 0.03, "decoy": 0.02, "manga": 0.03,
                  "picture_across": 0.02, "vertical_ja": 0.03}[kind]
        lay = flatbed_layout(rng, s, offset)
        angle = rng.uniform(-0.5, 0.5)
        background_kind = "lid_white" if rng.random() < 0.7 else "lid_black"
    elif kind == "two_column":
        pw, ph = PAGE_SIZES[int(rng.integers(0, 2))]  # narrow pages: the spread stays within 3500
        pw, ph = pw * s, ph * s
        w = int(round(2 * pw * rng.uniform(1.25, 1.4)))
        h = int(round(ph * rng.uniform(1.03, 1.08)))
        off = rng.uniform(0.11, 0.17) * w * (1 if rng.random() < 0.5 else -1)
        lay = Layout(w, h, w / 2 + off, pw, ph, (h - ph) / 2)
        angle = rng.uniform(-1, 1)
        background_kind = "lid_white" if rng.random() < 0.5 else "lid_black"
    elif kind == "lid_border":
        pw, ph = PAGE_SIZES[int(rng.integers(0, 3))]
        pw, ph = pw * s, ph * s
        w = int(round(2 * pw * rng.uniform(1.1, 1.35)))
        h = int(round(ph * rng.uniform(1.08, 1.3)))
        lay = Layout(w, h, w / 2 + rng.uniform(-0.1, 0.1) * w, pw, ph, (h - ph) * rng.uniform(0.1, 0.9))
        angle = rng.uniform(-1.5, 1.5)
        background_kind = "lid_black" if rng.random() < 0.5 else "lid_white"
    elif kind == "camera":
        w, h = [(3264, 2448), (3000, 2000), (3456, 2304)][int(rng.integers(0, 3))]
        w, h = int(w * s), int(h * s)
        ph = h * rng.uniform(0.7, 0.85)
        pw = ph * rng.uniform(0.68, 0.75)
        fold = w / 2 + rng.uniform(-0.2, 0.2) * w
        lay = Layout(w, h, fold, pw, ph, (h - ph) * rng.uniform(0.3, 0.7))
        angle = rng.uniform(-3, 3)
        background_kind = "table" if rng.random() < 0.5 else "cloth"
        shadow = random_shadow(rng, s, strong=rng.random() < 0.5)
    elif kind == "props":
        pw, ph = PAGE_SIZES[int(rng.integers(0, 3))]
        pw, ph = pw * s, ph * s
        top_strip, bottom_strip = rng.uniform(200, 320) * s, rng.uniform(260, 380) * s
        w = int(round(2 * pw * rng.uniform(1.12, 1.3)))
        h = int(round(ph + top_strip + bottom_strip))
        lay = Layout(w, h, w / 2 + rng.uniform(-0.04, 0.04) * w, pw, ph, top_strip)
        angle = rng.uniform(-1.5, 1.5)
        background_kind = "cloth"
    else:
        raise ValueError(kind)
    if kind == "shadow":
        shadow = random_shadow(rng, s, strong=True)

    sp = Spread(lay.w, lay.h, rng, s)
    tint = paper_tint(rng)
    for left in (True, False):
        sp.add_page(lay.page_box(left), tint)

    if kind in ("vertical_ja",) or (kind in ("camera", "lid_border", "props", "shadow") and rng.random() < 0.5):
        ja = True
    size = rng.uniform(34, 44) * s
    inner_range = (60, 200) if ja else (90, 220)
    m = margins(rng, s, inner_range)
    boxes = [text_box(lay, left, **m) for left in (True, False)]

    def fill_text(page, box):
        if ja:
            pitch = size * rng.uniform(1.5, 1.9)
            ja_vertical(sp, page, box, size, pitch, rng)
            page_number_ja(sp, page, box, size, page == 0)
        else:
            fill_latin_page(sp, page, box, rng, s, size)
            running_head(sp, page, box, size, rng, page == 0)

    if kind == "two_column":
        # The page that holds the image's middle gets two columns whose gap lies at the middle.
        middle_page = 0 if lay.fold > lay.w / 2 else 1
        variant = "gap_left_page" if middle_page == 0 else "gap_right_page"
        gap = rng.uniform(50, 110) * s
        centre = lay.w / 2 + rng.uniform(-0.015, 0.015) * lay.w
        for page in (0, 1):
            x0, y0, x1, y1 = boxes[page]
            if page == middle_page:
                widths = ([centre - gap / 2 - x0, x1 - (centre + gap / 2)])
                if min(widths) < 120 * s:
                    return None
            else:
                widths = None
            fill_latin_page(sp, page, boxes[page], rng, s, size * 0.9, 2, gap, widths)
            running_head(sp, page, boxes[page], size, rng, page == 0)
    elif kind == "decoy":
        variant = str(rng.choice(["rule", "picture", "heading"]))
        page = int(rng.integers(0, 2))
        x0, y0, x1, y1 = boxes[page]
        inner_edge = x1 if page == 0 else x0
        toward = 1 if page == 0 else -1  # direction from the text block towards the fold
        for p in (0, 1):
            if p != page or variant == "rule":
                fill_text(p, boxes[p])
        if variant == "rule":
            # A rule in the inner margin, half-way between the text and the fold.
            x = inner_edge + toward * m["inner"] * rng.uniform(0.3, 0.7)
            width = max(1, int(rng.uniform(2, 6) * s))
            sp.ink_draw(page).line((x, y0, x, y1), fill=255, width=width)
        elif variant == "picture":
            ph = (y1 - y0) * rng.uniform(0.35, 0.6)
            pic_w = (x1 - x0) * rng.uniform(0.5, 0.9)
            reach = m["inner"] * rng.uniform(0.3, 0.7)  # the picture reaches into the margin
            if page == 0:
                px = inner_edge + reach - pic_w
            else:
                px = inner_edge - reach
            py = y0 + rng.uniform(0, (y1 - y0) - ph)
            sp.paste_picture(page, picture(rng, pic_w, ph), (int(px), int(py)))
            # Text above or below it, in the rest of the page.
            if py - y0 > size * 3:
                fill_text(page, (x0, y0, x1, py - size))
            if y1 - (py + ph) > size * 3:
                fill_text(page, (x0, py + ph + size, x1, y1))
        else:
            # A heading in large type beside the fold.
            hsize = size * rng.uniform(2.2, 3.5)
            reach = m["inner"] * rng.uniform(0.2, 0.6)
            if ja:
                fnt = font("gothic", hsize)
                x = inner_edge + toward * reach - (hsize if page == 0 else 0)
                for i, ch in enumerate(rng.choice(JA_CHARS, int(rng.integers(4, 9)))):
                    sp.colour_text(page, (x, y0 + hsize * (0.5 + i)), str(ch), fnt, (120, 20, 20))
                fill_text(page, (x0, y0, x - hsize * 0.6, y1) if page == 0 else (x + hsize * 1.6, y0, x1, y1))
            else:
                fnt = font("serif_bold", hsize)
                text = " ".join(sentence_words(rng, 2)).title()
                length = fnt.getlength(text)
                x = inner_edge + reach - length if page == 0 else inner_edge - reach
                sp.colour_text(page, (x, y0), text, fnt, (120, 20, 20))
                fill_text(page, (x0, y0 + hsize * 1.8, x1, y1))
        band_override = None
    elif kind == "manga":
        bleed = [rng.random() < 0.25, rng.random() < 0.25]
        if bleed[0] and bleed[1]:
            bleed[int(rng.integers(0, 2))] = False
        variant = "bleed_to_fold" if any(bleed) else "framed"
        m = margins(rng, s, (60, 150))
        for page in (0, 1):
            manga_page(sp, page, text_box(lay, page == 0, **m), rng, lay.fold if bleed[page] else None,
                       page == 0)
    elif kind == "picture_across":
        x0 = boxes[0][0]
        x1 = boxes[1][2]
        y0, y1 = boxes[0][1], boxes[0][3]
        ph = (y1 - y0) * rng.uniform(0.4, 0.75)
        at_top = rng.random() < 0.5
        py = y0 if at_top else y1 - ph
        pic = picture(rng, x1 - x0, ph)
        # The picture is the content of both pages: each page's ink is its own half.
        left_w = int(round(lay.fold)) - int(x0)
        sp.paste_picture(0, pic.crop((0, 0, left_w, pic.height)), (int(x0), int(py)))
        sp.paste_picture(1, pic.crop((left_w, 0, pic.width, pic.height)), (int(x0) + left_w, int(py)))
        for page in (0, 1):
            bx0, by0, bx1, by1 = boxes[page]
            rest = (bx0, py + ph + size, bx1, by1) if at_top else (bx0, by0, bx1, py - size)
            if rest[3] - rest[1] > size * 3:
                fill_text(page, rest)
        tolerance = max(2, int(round(0.005 * lay.w)))
        band_override = [int(round(lay.fold)) - tolerance, int(round(lay.fold)) + tolerance]
        variant = "top" if at_top else "bottom"
    else:
        for page in (0, 1):
            fill_text(page, boxes[page])
        variant = "ja" if ja else "latin"

    background = background_field(rng, lay.w, lay.h, background_kind)
    out, inks, sil = compose(sp, lay.fold, angle, background, shadow)
    if kind == "props":
        variant = add_props(out, sil, rng, s, lay.fold)
    if kind == "camera":
        light = 0.75 + 0.35 * smooth_field(rng, lay.w, lay.h, 3, 3)
        out *= light[:, :, None]
    return out, inks, lay.fold, variant, band_override


def add_props(out, sil, rng, s, fold):
    """Rulers, a colour chart, cradle bars and a call-number slip around the book, where the
    fold's column crosses them. They lie on the background only, never on the pages."""
    h, w = out.shape[:2]
    rows = np.nonzero(sil.any(axis=1))[0]
    book_top, book_bottom = int(rows[0]), int(rows[-1])
    image = Image.fromarray(np.clip(out, 0, 255).astype(np.uint8))
    draw = ImageDraw.Draw(image)
    names = []
    # Cradle bars: metal bars across the whole width above and below the book.
    if rng.random() < 0.7:
        bar = rng.uniform(25, 60) * s
        for y in (book_top - bar * 1.6, book_bottom + bar * 0.6):
            if y > 0 and y + bar < h:
                for k in range(int(bar)):
                    v = int(120 + 90 * math.sin(math.pi * k / bar))
                    draw.line((0, y + k, w, y + k), fill=(v, v, v + 5))
        names.append("cradle")
    # A ruler below the book, across the fold's column, ticks every millimetre.
    space = h - book_bottom
    if space > 120 * s:
        rh = min(space * 0.5, 90 * s)
        ry = book_bottom + (space - rh) * rng.uniform(0.35, 0.8)
        rx0 = max(0, fold - rng.uniform(0.2, 0.45) * w)
        rx1 = min(w, fold + rng.uniform(0.2, 0.45) * w)
        draw.rectangle((rx0, ry, rx1, ry + rh), fill=(238, 232, 200), outline=(60, 60, 60))
        mm = 300 / 25.4 * s
        fnt = font("sans", rh * 0.3)
        i = 0
        x = rx0 + mm
        while x < rx1:
            i += 1
            tick = rh * (0.45 if i % 10 == 0 else 0.3 if i % 5 == 0 else 0.18)
            draw.line((x, ry, x, ry + tick), fill=(20, 20, 20), width=max(1, int(2 * s)))
            if i % 10 == 0:
                draw.text((x + 2, ry + rh * 0.55), str(i // 10), font=fnt, fill=(20, 20, 20))
            x += mm
        names.append("ruler")
    # A colour chart above the book, around the fold's column.
    space = book_top
    if space > 100 * s:
        ch = min(space * 0.6, 140 * s)
        patches = int(rng.integers(12, 25))
        pw = rng.uniform(60, 100) * s
        cx0 = fold - pw * patches * rng.uniform(0.3, 0.7)
        cy = (space - ch) * rng.uniform(0.2, 0.5)
        for i in range(patches):
            if i < patches // 2:
                colour = tuple(int(v) for v in rng.integers(20, 240, 3))
            else:
                v = int(245 - (i - patches // 2) * 230 / max(1, patches - patches // 2))
                colour = (v, v, v)
            draw.rectangle((cx0 + i * pw, cy, cx0 + (i + 1) * pw - 1, cy + ch), fill=colour)
        names.append("chart")
    # A call-number slip near the fold's column, below or above the book.
    if rng.random() < 0.8:
        lw, lh = rng.uniform(260, 420) * s, rng.uniform(90, 140) * s
        below = h - book_bottom > lh + 20 * s
        above = book_top > lh + 20 * s
        if below or above:
            lx = fold - lw * rng.uniform(0.2, 0.8)
            ly = (h - lh - 10 * s) if below and (not above or rng.random() < 0.5) else 10 * s
            draw.rectangle((lx, ly, lx + lw, ly + lh), fill=(250, 250, 245), outline=(40, 40, 40),
                           width=max(1, int(3 * s)))
            fnt = font("gothic", lh * 0.35)
            draw.text((lx + lw * 0.08, ly + lh * 0.1), "913.6", font=fnt, fill=(10, 10, 10))
            draw.text((lx + lw * 0.08, ly + lh * 0.52), "ア" + str(int(rng.integers(10, 99))) + "-" +
                      str(int(rng.integers(1, 9))), font=fnt, fill=(10, 10, 10))
            names.append("label")
    out[:] = np.asarray(image, np.float32)
    return "+".join(names)


def make_single(kind, rng, s):
    """Draws one single page; returns (image array, variant)."""
    variant = ""
    if kind == "cover":
        pw, ph = PAGE_SIZES[int(rng.integers(0, len(PAGE_SIZES)))]
        w, h = int(pw * s * rng.uniform(1.0, 1.08)), int(ph * s * rng.uniform(1.0, 1.05))
        base = np.array(rng.integers(30, 230, 3), np.float32)
        field = smooth_field(rng, w, h, 3, 4, 3)
        image = Image.fromarray(np.clip(base + (field - 0.5) * 60, 0, 255).astype(np.uint8))
        draw = ImageDraw.Draw(image)
        pic = picture(rng, w * rng.uniform(0.5, 0.8), h * rng.uniform(0.3, 0.5))
        image.paste(pic, (int((w - pic.width) / 2), int(h * rng.uniform(0.3, 0.45))))
        colour = (245, 245, 240) if base.mean() < 128 else (20, 20, 25)
        if rng.random() < 0.5:
            fnt = font("mincho", w * 0.09)
            x = w * rng.uniform(0.65, 0.8)
            for i, ch in enumerate(rng.choice(JA_CHARS, int(rng.integers(3, 7)))):
                draw.text((x, h * 0.06 + i * w * 0.1), str(ch), font=fnt, fill=colour)
            variant = "ja"
        else:
            fnt = font("serif_bold", w * 0.08)
            title = " ".join(sentence_words(rng, 2)).title()
            draw.text((w / 2, h * 0.15), title, font=fnt, fill=colour, anchor="mm")
            variant = "latin"
        fnt = font("sans", w * 0.03)
        draw.text((w / 2, h * 0.92), " ".join(sentence_words(rng, 2)).upper(), font=fnt, fill=colour, anchor="mm")
        return np.asarray(image, np.float32), variant
    if kind == "landscape_single":
        pw, ph = [(2480, 1748), (2150, 1512), (3508, 2480)][int(rng.integers(0, 3))]
        w, h = int(pw * s * rng.uniform(1.0, 1.04)), int(ph * s * rng.uniform(1.0, 1.04))
        sp = Spread(w, h, rng, s)
        sp.add_page((0, 0, w, h), paper_tint(rng))
        m = 180 * s
        size = rng.uniform(34, 42) * s
        variant = str(rng.choice(["picture", "table", "chart"]))
        box = (m, m, w - m, h - m)
        running_head(sp, 0, box, size, rng, True)
        if variant == "picture":
            ph_ = (h - 2 * m) * rng.uniform(0.5, 0.75)
            pic = picture(rng, w - 2 * m, ph_)
            sp.paste_picture(0, pic, (int(m), int(m)))
            latin_column(sp, 0, (m, m + ph_ + size, w - m, h - m), size, rng)
        elif variant == "table":
            table(sp, 0, (m, m + size * 2, w - m, h - m), size * 0.8, rng)
            sp.ink_draw(0).text((m, m), " ".join(sentence_words(rng, 5)).title(), font=font("serif_bold", size), fill=255)
        else:
            # A chart: axes, grid and a curve across the whole page.
            draw = sp.ink_draw(0)
            x0, y0, x1, y1 = m * 1.5, m, w - m, h - m * 1.5
            draw.line((x0, y0, x0, y1, x1, y1), fill=255, width=max(1, int(4 * s)))
            for k in range(1, 10):
                x = x0 + (x1 - x0) * k / 10
                draw.line((x, y1, x, y1 + 20 * s), fill=255, width=max(1, int(3 * s)))
            pts = [(x0 + (x1 - x0) * t, y1 - (y1 - y0) * (0.5 + 0.4 * math.sin(6 * t + rng.random())))
                   for t in np.linspace(0, 1, 200)]
            ImageDraw.Draw(sp.colour).line(pts, fill=(30, 60, 160), width=max(1, int(6 * s)))
            draw.line(pts, fill=255, width=max(1, int(6 * s)))
        out, _, _ = compose(sp, w / 2, 0, np.zeros((h, w, 3), np.float32), None)
        return out, variant
    if kind == "handscroll":
        w = int(rng.uniform(2800, 3500) * s)
        h = int(rng.uniform(900, 1400) * s)
        sp = Spread(w, h, rng, s)
        band = h * rng.uniform(0.05, 0.1)
        sp.add_page((0, 0, w, h), (225, 205, 165))
        # The mount's silk borders run along the top and bottom.
        ImageDraw.Draw(sp.paper).rectangle((0, 0, w, band), fill=(120, 90, 60))
        ImageDraw.Draw(sp.paper).rectangle((0, h - band, w, h), fill=(120, 90, 60))
        x = 0.0
        variant = ""
        while x < w:
            part = rng.uniform(0.25, 0.6) * w
            if rng.random() < 0.5:
                pic = picture(rng, min(part, w - x), h - 2 * band - 60 * s).convert("L").convert("RGB")
                sp.paste_picture(0, pic, (int(x), int(band + 30 * s)))
                variant += "p"
            else:
                size = rng.uniform(40, 70) * s
                ja_vertical(sp, 0, (x + 30 * s, band + 40 * s, min(w, x + part) - 30 * s, h - band - 40 * s),
                            size, size * rng.uniform(1.4, 1.8), rng)
                variant += "t"
            x += part + rng.uniform(0, 80) * s
        out, _, _ = compose(sp, w / 2, 0, np.zeros((h, w, 3), np.float32), None)
        return out, "scroll_" + variant
    if kind == "phone_single":
        w, h = [(3264, 2448), (4032, 3024)][int(rng.integers(0, 2))]
        w, h = int(w * s), int(h * s)
        ph = h * rng.uniform(0.8, 0.92)
        pw = ph * rng.uniform(0.68, 0.74)
        x0 = w / 2 - pw / 2 + rng.uniform(-0.05, 0.05) * w
        y0 = (h - ph) / 2
        sp = Spread(w, h, rng, s)
        sp.add_page((x0, y0, x0 + pw, y0 + ph), paper_tint(rng))
        size = rng.uniform(0.018, 0.024) * ph
        box = (x0 + pw * 0.12, y0 + ph * 0.1, x0 + pw * 0.88, y0 + ph * 0.88)
        if rng.random() < 0.5:
            ja_vertical(sp, 0, box, size, size * 1.7, rng)
            variant = "ja"
        else:
            latin_column(sp, 0, box, size, rng)
            variant = "latin"
        background = background_field(rng, w, h, "table")
        out, _, _ = compose(sp, x0 + pw / 2, rng.uniform(-3, 3), background, None)
        out *= (0.75 + 0.35 * smooth_field(rng, w, h, 3, 3))[:, :, None]
        return out, variant
    raise ValueError(kind)


def finish(out, rng):
    noise = rng.standard_normal(out.shape, dtype=np.float32) * 2.5
    return Image.fromarray(np.clip(out + noise, 0, 255).astype(np.uint8))


def make_one(kind, rng, s):
    """Returns (image, truth)."""
    if kind in SINGLE_KINDS:
        out, variant = make_single(kind, rng, s)
        h, w = out.shape[:2]
        return finish(out, rng), {"kind": kind, "variant": variant, "width": w, "height": h,
                                  "single_page": True, "fold": None, "band": None}
    for _ in range(40):
        made = make_spread(kind, rng, s)
        if made is None:
            continue
        out, inks, fold, variant, band = made
        if band is None:
            lo, hi = ink_band(inks)
            # A spread whose pages overlap after the skew has no clean cut: draw another.
            if not lo <= fold <= hi:
                continue
            band = [lo, hi]
        h, w = out.shape[:2]
        return finish(out, rng), {"kind": kind, "variant": variant, "width": w, "height": h,
                                  "single_page": False, "fold": int(round(fold)), "band": band}
    raise RuntimeError(f"could not draw a {kind} spread with a clean cut")


def main(argv):
    parser = argparse.ArgumentParser(prog="make_spreads.py", description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("per_kind", nargs="?", type=int, default=4)
    parser.add_argument("seed", nargs="?", type=int, default=1)
    parser.add_argument("scale", nargs="?", type=float, default=1.0)
    parser.add_argument("--kinds", default=",".join(KINDS), help="kinds to draw: " + ", ".join(KINDS))
    args = parser.parse_args(argv[1:])
    kinds = args.kinds.split(",")
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        parser.error(f"unknown kind {', '.join(unknown)}")
    os.makedirs(args.folder, exist_ok=True)
    count = 0
    dpi = (round(300 * args.scale), round(300 * args.scale))
    for kind in kinds:
        for i in range(args.per_kind):
            # Each image has a generator of its own, so an image does not depend on the other
            # kinds or counts chosen.
            rng = np.random.default_rng([args.seed, KINDS.index(kind), i])
            image, truth = make_one(kind, rng, args.scale)
            name = f"{kind}_{i:03d}"
            png = rng.random() < 0.1
            path = os.path.join(args.folder, name + (".png" if png else ".jpg"))
            part = path + ".part"
            if png:
                image.save(part, "PNG", dpi=dpi)
            else:
                # What scanners write: quality about 90, chroma halved both ways (4:2:0).
                image.save(part, "JPEG", quality=90, subsampling=2, dpi=dpi)
            os.replace(part, path)
            with open(os.path.join(args.folder, name + ".truth.json"), "w") as f:
                json.dump(truth, f)
                f.write("\n")
            count += 1
    with open(os.path.join(args.folder, "set.json"), "w") as f:
        json.dump({"per_kind": args.per_kind, "seed": args.seed, "scale": args.scale, "kinds": kinds,
                   "threshold": int(round(1000 * args.scale)), "images": count}, f)
        f.write("\n")
    print(f"{count} images in {args.folder}")


if __name__ == "__main__":
    main(sys.argv)
