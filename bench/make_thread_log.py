#!/usr/bin/env python3
"""Writes a deterministic message-board thread log of text art, and the same pictures as a
[SPLIT] collection, to measure a log against the layout it decodes into.

The pictures are those of make_corpus.py (5 to 60 lines of Japanese text art). The log holds one
post a line in code page 932, NAME<>MAIL<>DATE AND ID<>BODY<>TITLE with the title on the first
line, as boards keep them: every fifth post a short reply with an anchor instead of a picture, and
every fiftieth deleted. The [SPLIT] file holds exactly the pictures the log's posts draw, in order.
The same seed always gives the same files.

usage: make_thread_log.py OUTDIR [--posts N] [--seed N]
"""

import argparse
import datetime
import pathlib
import random

from make_corpus import picture


def html(line):
    return line.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--posts", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=20261231)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    when = datetime.datetime(2026, 1, 10, 21, 0, 0)
    days = "月火水木金土日"
    posts, pictures = [], []
    for number in range(1, args.posts + 1):
        when += datetime.timedelta(seconds=rng.randint(5, 600))
        if number % 50 == 0:
            posts.append("<>".join(["あぼーん"] * 4) + "<>")
            continue
        name = "名無しさん" if rng.random() < 0.8 else "<b>職人</b> </b>◆Trip" + str(number % 7) + "<b>"
        mail = "sage" if rng.random() < 0.5 else ""
        date = (f"{when:%Y/%m/%d}({days[when.weekday()]}) {when:%H:%M:%S}.{rng.randint(0, 99):02d}"
                f" ID:{rng.getrandbits(32):08x}")
        if number % 5 == 0:
            target = rng.randint(1, number)
            lines = [f"&gt;&gt;{target}", "乙です", "続きに期待"]
            body = (f' <a href="../test/read.cgi/aa/1768046651/{target}" target="_blank">'
                    f"&gt;&gt;{target}</a> <br> 乙です <br> 続きに期待 ")
        else:
            lines = picture(rng)
            body = " " + " <br> ".join(html(line) for line in lines) + " "
            lines = [html(line) for line in lines]  # drawn from its references, as the log's
        title = "【AA】やる夫が計測するようです その1" if number == 1 else ""
        posts.append("<>".join([name, mail, date, body, title]))
        pictures.append(lines)
    args.outdir.mkdir(parents=True, exist_ok=True)
    (args.outdir / "1768046651.dat").write_bytes(("\n".join(posts) + "\n").encode("cp932"))
    (args.outdir / "same.txt").write_bytes(
        ("\r\n[SPLIT]\r\n".join("\r\n".join(p) for p in pictures) + "\r\n").encode("cp932"))


if __name__ == "__main__":
    main()
