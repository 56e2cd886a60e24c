#!/usr/bin/env python3
"""Writes Spinner.old, the legacy bot file the bot dump's import test converts: the "A" record
of ../legacy/gen_binary_a.bin as an older modeller stored it, its 286 words from byte 4 and
two words from byte 1404 in the other byte order (the first byte "A" says so).

Run it in this folder: python3 make_import.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def reversed_words(record):
    out = bytearray(record)
    for start, words in ((4, 286), (1404, 2)):
        for w in range(words):
            at = start + 4 * w
            out[at:at + 4] = out[at:at + 4][::-1]
    return bytes(out)


def main():
    with open(os.path.join(HERE, "..", "legacy", "gen_binary_a.bin"), "rb") as f:
        record = f.read()
    with open(os.path.join(HERE, "Spinner.old"), "wb") as out:
        out.write(reversed_words(record))


if __name__ == "__main__":
    main()
