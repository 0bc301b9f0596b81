#!/usr/bin/env python3
"""Writes the sample collections of examples/: every layout once as code page 932 text and once
as UTF-16LE with a byte-order mark, holding the same text, and the [AA] collection also as UTF-8
without a signature, as text is usually saved on Linux; and a message board's thread log of a few
of the pictures, in code page 932 as boards keep them. The kaomoji collection's characters
mostly lie outside code page 932 and outside the default font: in its code page 932 file they
are written as numeric references. Run from anywhere; it overwrites."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent / "examples"

HOUSE = """\
　　　　　　　 　 ∧
　　　　　　　 ／　＼
　　　　　 　／　　　＼　　　　　　　 ,.､
　　　　 　／　　 ◎ 　 ＼　　　　 （　 ）
　　　 　／＿＿＿＿＿＿＿＼　　　　 ) (
　　　　 ｜　┌┬┐　　┌─┐｜　　 　 ||
　　　　 ｜　├┼┤　　│　│｜　　 　 ||
　　　　 ｜　└┴┘　　│ o│｜　　 　 ||
＿＿＿＿_｜＿＿＿＿＿＿│＿│｜＿＿＿_||＿＿
　&sect; 2026 brimlet　　　わが家 &#x266A;"""

TEACUP = """\
　　　　　 )　　)
　　　　　(　　(
　　　 ＿＿＿＿＿＿＿
　　　|　　　　　　　|━┓
　　　|　　 お茶 　　|　┃
　　　|　　　　　　　|━┛
　　　 ＼＿＿＿＿＿／
　 ￣￣￣￣￣￣￣￣￣￣"""

MOUNTAIN = """\
　　　　　　　　　　　　 ＼　│　／
　　　　　　　　　　　　 ─　○　─
　　　　　／＼　　　　　 ／　│　＼
　　　　／　　＼／＼
　　　／　　　　　　＼　　　　 ／＼
　　／　 富士山 &#x2191;　＼　　／　　＼
　／＿＿＿＿＿＿＿＿＿＿＼／＿＿＿＿＼"""

FISH = """\
　　　　　　,. -‐''"￣￣"''‐- .,
　　＞<(　　　　　　　　　・ ）
　　　　　　` ''‐- ..,,__,,.. -‐''
　　　　　 &#12316; 魚 &#x301C;"""

SIGN = """\
┌──────────────┐
│　&#9834; いらっしゃいませ &#x266A;　　　　   │
│　営業 10:00 &rarr; 18:00　　　　　     │
│　定休日 &times; 水曜　　　　　　　      │
└──────────────┘
　　　　　 ┃　　　　┃
　　　　　 ┃　　　　┃
￣￣￣￣￣￣￣￣￣￣￣￣￣"""

STARS = """\
　　☆　　　 ．　　　　　★
　　　　 ．　　　 ☆
　 ★　　　　　　　　 ．
　　　　　　 ）
　　　 ．　 ノ　　　☆
　　　　　 ´
　　夜空 &amp; 星 &#9733;"""

SNAKE = """\
　　　 ＿＿＿
　　 ／ ・　 ＼
　 ＜　　　　 ）
　　 ＼＿＿　 ＼
　　　　　 ＼　 ＼
　　～～～～）　 ）
　　（＿＿＿＿＿／
　　　 2025 &#x5DF3;年"""

BOX = """\
┏━━━━━┓
┃&alpha; &beta; &gamma;　　┃
┃&#945;+&#946;=&#x3B3;　 ┃
┗━━━━━┛"""

# Faces and pictures made of what the default font lacks: IPA and Latin letters with marks,
# combining marks, Kannada, Thai, dingbats, Braille, kanji of the IBM extension and characters
# above U+FFFF (the last line once as a pair in the text and once as a reference). The marks
# above a face reach into the line over it, so the faces start on the second line.
FACES = """\
いろいろな顔
( ͡° ͜ʖ ͡°)　どうも
ಠ_ಠ　じー
(ง •̀_•́)ง　かかってこい
ʕ•ᴥ•ʔ　くま
(づ｡◕‿‿◕｡)づ　ぎゅっ
ヽ(°〇°)ﾉ　ǒ ɛ ʘ ϡ Ѯ
✿ ❀ ❤ ✧ ☘ ➡ ⇶ ⨌ ⊶
😀 &#x1F600; 𠮟る"""

# Braille art: each character is a cell of 2 × 4 dots.
HEART_DOTS = """\
..XXXX......XXXX..
.XXXXXX....XXXXXX.
XXXXXXXX..XXXXXXXX
XXXXXXXXXXXXXXXXXX
XXXXXXXXXXXXXXXXXX
.XXXXXXXXXXXXXXXX.
..XXXXXXXXXXXXXX..
...XXXXXXXXXXXX...
....XXXXXXXXXX....
.....XXXXXXXX.....
......XXXXXX......
.......XXXX.......
........XX........"""

NAMES = """\
山﨑さん　　德永さん　　草彅さん
髙橋さん　　硢子さん　　晴田さん"""


def braille(dots):
    """Dots (X for a raised dot) as Braille cells, two columns and four rows each."""
    rows = dots.splitlines()
    width = max(len(row) for row in rows)
    rows = [row.ljust(width, ".") for row in rows]
    rows += ["." * width] * (-len(rows) % 4)
    bits = [(0, 0, 0x01), (0, 1, 0x02), (0, 2, 0x04), (1, 0, 0x08), (1, 1, 0x10), (1, 2, 0x20),
            (0, 3, 0x40), (1, 3, 0x80)]
    lines = []
    for top in range(0, len(rows), 4):
        cells = []
        for left in range(0, width, 2):
            value = 0
            for dx, dy, bit in bits:
                x, y = left + dx, top + dy
                if x < width and rows[y][x] == "X":
                    value |= bit
            cells.append(chr(0x2800 + value))
        lines.append("".join(cells))
    return "\n".join(lines)


def crlf(text):
    return text.replace("\n", "\r\n")


def pairs(text):
    """A picture in the control-pair layout: U+0001 U+0001 for each line break."""
    return text.replace("\n", "\x01\x01")


def post_body(art):
    """A picture as a board writes a post's body: HTML, each line break " <br> ", one space at
    either end (a board leaves character references as they are)."""
    html = art.replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
    return " " + " <br> ".join(html.split("\n")) + " "


def thread_log(title, posts):
    """A board's thread log: NAME<>MAIL<>DATE AND ID<>BODY<>TITLE a line, the title only on the
    first; a post given as None is one the board deleted."""
    lines = []
    for number, post in enumerate(posts):
        fields = ["あぼーん"] * 4 if post is None else list(post)
        lines.append("<>".join(fields + [title if number == 0 else ""]))
    return "\n".join(lines) + "\n"


THREAD = thread_log("【AA】お茶でも飲みながら語るスレ &amp; 雑談", [
    ("名無しさん", "", "2026/01/10(土) 21:04:11.52 ID:br1mLet0", post_body(TEACUP)),
    ("名無しさん", "sage", "2026/01/10(土) 21:06:45.03 ID:Q2ch0aA0",
     ' <a href="../test/read.cgi/aa/1768046651/1" target="_blank">&gt;&gt;1</a> <br> 乙です'
     ' <br>  <br> 外は雪 '),
    ("<b>職人</b> </b>◆Mt.Fuji/<b>", "", "2026/01/10(土) 21:15:02.88 ID:Fuj1saN0",
     post_body(MOUNTAIN)),
    None,
    ("名無しさん", "sage", "2026/01/10(土) 22:30:19.40 ID:uOmiAA00", post_body(FISH)),
])

COLLECTIONS = {
    "plain": crlf(HOUSE) + "\r\n",
    "split": crlf("\n[SPLIT]\n".join([TEACUP, MOUNTAIN, FISH])) + "\r\n",
    "aa": crlf("".join(f"[AA][{name}]\n{art}\n" for name, art in
                       [("看板", SIGN), ("お茶", TEACUP), ("星空", STARS)])),
    "control": "".join(f"{pairs(art)}\x02\x02{name}\r\n" for name, art in
                       [("魚", FISH), ("蛇", SNAKE), ("箱", BOX)]),
    "mojie": crlf("".join(f"[MojieName={name}]\n{art}\n[END]\n" for name, art in
                          [("家", HOUSE), ("山", MOUNTAIN)])),
    "list": crlf("サンプルの一覧です。\n" +
                 "".join(f"[ListName={name}]\n{art}\n[END]\n" for name, art in
                         [("星空", STARS), ("看板", SIGN), ("箱", BOX)])),
    "kaomoji": crlf("".join(f"[AA][{name}]\n{art}\n" for name, art in
                            [("顔文字", FACES), ("点字", braille(HEART_DOTS)),
                             ("名前", NAMES)])),
}


def main():
    ROOT.mkdir(exist_ok=True)
    for name, text in COLLECTIONS.items():
        (ROOT / f"{name}-cp932.txt").write_bytes(text.encode("cp932", "xmlcharrefreplace"))
        (ROOT / f"{name}-utf16.txt").write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    (ROOT / "aa-utf8.txt").write_bytes(COLLECTIONS["aa"].encode("utf-8"))
    (ROOT / "thread-cp932.dat").write_bytes(THREAD.encode("cp932", "xmlcharrefreplace"))


if __name__ == "__main__":
    main()
