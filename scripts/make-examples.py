#!/usr/bin/env python3
"""Writes the sample collections of examples/: every layout once as code page 932 text and once
as UTF-16LE with a byte-order mark, holding the same text, and the [AA] collection also as UTF-8
without a signature, as text is usually saved on Linux. Run from anywhere; it overwrites."""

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
}


def main():
    ROOT.mkdir(exist_ok=True)
    for name, text in COLLECTIONS.items():
        (ROOT / f"{name}-cp932.txt").write_bytes(text.encode("cp932"))
        (ROOT / f"{name}-utf16.txt").write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    (ROOT / "aa-utf8.txt").write_bytes(COLLECTIONS["aa"].encode("utf-8"))


if __name__ == "__main__":
    main()
