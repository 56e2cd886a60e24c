#!/usr/bin/env python3
"""Writes the preset shape folder of the bot generator: one object file per preset, each a
single part of the size its name gives in stored units (the generator scales presets to the
part it grows, so only their proportions matter). The names are those bot descriptions use.

The shape library keys presets by shape type and keeps the first file of each type in name
order, so of the two boxes Box-48-24-48 serves, and of the two tori Torus-48-04.

Run from this folder; the output is committed.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from gizmo_xml import SCALE, obj  # noqa: E402

# name: (shape type, parameters in stored units)
PRESETS = {
    "Sphere-48": (1, [48]),                   # radius
    "Box-48-48-48": (3, [48, 48, 48]),        # width, height, depth
    "Box-48-24-48": (3, [48, 24, 48]),
    "Cone-48-48-12": (4, [48, 48, 12]),       # height, lower radius, upper radius
    "Cylinder-48-24": (2, [48, 24]),          # height, radius
    "Torus-48-04": (5, [48, 4]),              # ring radius, tube radius
    "Torus-48-08": (5, [48, 8]),
    "Ellipsoid-48-24-48": (9, [48, 24, 48]),  # semi-axes
}


def object_file(shape, params):
    part = obj(shape, 1, [p / SCALE for p in params], (0.0, 0.0, 0.0), colour=0xC0C0C0)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
            '<KVXMLFile version="2.1">\r\n'
            '<KVR version="3" numGroups="0" flags="192">\r\n'
            f"{part}\r\n"
            "</KVR>\r\n"
            "</KVXMLFile>\r\n")


def main():
    for name, (shape, params) in PRESETS.items():
        with open(os.path.join(HERE, name + ".kvr"), "w", newline="") as out:
            out.write(object_file(shape, params))


if __name__ == "__main__":
    main()
