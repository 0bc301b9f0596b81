#!/usr/bin/env python3
"""Writes a deterministic benchmark corpus of text-art collections.

The pictures imitate real text art: lines of full-width and half-width Japanese characters,
box drawing and punctuation, aligned with runs of spaces, 5 to 60 lines of roughly 10 to 800
pixels in a 16-pixel proportional font. The same seed always gives the same files.

usage: make_corpus.py OUTDIR [--seed N] [--split N] [--pairs N] [--headers N]
                             [--large N] [--large-lines N]
"""

import argparse
import pathlib
import random

# Rough advance widths at 16 pixels, enough to aim line widths at a target.
FULL = ("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
        "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン"
        "一二三人口日月山川田中大小上下左右木本火水金土目耳手足心")
HALF_KANA = "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝﾞﾟ･"
BOX = "─│┌┐└┘├┤┬┴┼━┃┏┓┗┛"
SHAPES = "＿￣／＼｜（）∧∨・´｀∀ωДノヽ〃◎○●□■△▲▽▼☆★♪"
ASCII = "()/\\|_-~^'\",.;:*+=<>`"
WIDTHS = {"full": 16, "half": 8, "box": 16, "shape": 16, "ascii": 5, "space": 5, "ideo": 11}


def picture(rng, lines=None):
    count = lines if lines is not None else rng.randint(5, 60)
    out = []
    for _ in range(count):
        target = rng.randint(10, 800)
        width, parts = 0, []
        while width < target:
            kind = rng.choices(["full", "half", "box", "shape", "ascii", "space", "ideo"],
                               [22, 10, 8, 18, 8, 20, 14])[0]
            if kind == "space":
                run = rng.randint(1, 6)
                parts.append(" " * run)
                width += WIDTHS["space"] * run
                continue
            if kind == "ideo":
                run = rng.randint(1, 8)
                parts.append("\u3000" * run)
                width += WIDTHS["ideo"] * run
                continue
            pool = {"full": FULL, "half": HALF_KANA, "box": BOX, "shape": SHAPES,
                    "ascii": ASCII}[kind]
            parts.append(rng.choice(pool))
            width += WIDTHS[kind]
        out.append("".join(parts))
    return out


def split_lines(pictures):
    return "\r\n[SPLIT]\r\n".join("\r\n".join(p) for p in pictures) + "\r\n"


def aa_headers(pictures):
    return "".join(f"[AA][絵{i}]\r\n" + "\r\n".join(p) + "\r\n" for i, p in enumerate(pictures))


def control_pairs(pictures):
    return "".join("\x01\x01".join(p) + f"\x02\x02絵{i}\r\n" for i, p in enumerate(pictures))


def write(path, text, encoding):
    data = text.encode("cp932") if encoding == "cp932" else b"\xff\xfe" + text.encode("utf-16-le")
    path.write_bytes(data)
    print(f"{path}: {len(data)} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--split", type=int, default=2000, help="pictures of the [SPLIT] file")
    parser.add_argument("--pairs", type=int, default=500, help="pictures of the control-pair file")
    parser.add_argument("--headers", type=int, default=300, help="pictures of the [AA] file")
    parser.add_argument("--large", type=int, default=3, help="pictures of the large file")
    parser.add_argument("--large-lines", type=int, default=3000, help="lines of each large picture")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    args.outdir.mkdir(parents=True, exist_ok=True)
    write(args.outdir / "split.txt", split_lines([picture(rng) for _ in range(args.split)]), "cp932")
    write(args.outdir / "pairs.txt", control_pairs([picture(rng) for _ in range(args.pairs)]),
          "utf16")
    write(args.outdir / "headers.txt", aa_headers([picture(rng) for _ in range(args.headers)]),
          "utf16")
    write(args.outdir / "large.txt",
          split_lines([picture(rng, args.large_lines) for _ in range(args.large)]), "cp932")
    write(args.outdir / "one.txt", "\r\n".join(picture(rng, 20)) + "\r\n", "cp932")


if __name__ == "__main__":
    main()
