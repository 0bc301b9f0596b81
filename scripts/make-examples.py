#!/usr/bin/env python3
"""Writes the sample collections of examples/: every layout once as code page 932 text and once
as UTF-16LE with a byte-order mark, holding the same text, and the [AA] collection also as UTF-8
without a signature, as text is usually saved on Linux. The kaomoji collection's characters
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


if __name__ == "__main__":
    main()
