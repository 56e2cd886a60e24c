#!/usr/bin/env python3
"""Writes draw.kvtd, the bot the bot drawing tool's tests draw by hand: the line bot of
tests/data/bots/grow/make_bots.py (one part a step along x, 12 steps) with the mode word 10,
that is bit 1 (the bot is drawn by hand, drawing state 2) and bit 3 (a stroke may start
anywhere, and every drag draws a part).

Run it in this folder: python3 make_draw_bot.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bots", "grow"))
import make_bots  # noqa: E402

MODE_WORD = 10.0

line_rows = make_bots.rows


def draw_rows():
    table = line_rows()
    table["bt"][0] = MODE_WORD
    return table


if __name__ == "__main__":
    make_bots.rows = draw_rows
    make_bots.bot("draw", 0)
