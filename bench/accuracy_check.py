#!/usr/bin/env python3
"""Whole-frame accuracy of every judged scene, and the rule a picture change is accepted by.

Runs the accuracy tool (tools/accuracy) on the render benchmarks' fifty-part scene and on the
first frame of every bundled gizmo (gizmos/*.kvp), one process a scene, and prints its JSON
lines (also into --out). Each line holds the scene's figures against a reference made without
the pixel pass: the mean channel error over all pixels and over the edge pixels, the 99th
percentile and the maximum of the edge pixels' levels off, and the pixels more than 1, 2, 4,
8, 16 and 32 levels off.

With --baseline (the lines of an earlier run), each scene passes when its edge mean, its
pixels over 4 and over 16 levels and its maximum are no higher than the baseline's, and,
given --baseline-frames (the frames that run wrote with --frames-out), no pixel away from the
edges differs from the baseline frame by more than one level. It prints PASS or FAIL a scene
with the reasons and exits 1 when one fails.

usage: bench/accuracy_check.py [--build DIR] [--steps N] [--jobs N] [--out FILE]
                               [--frames-out DIR] [--baseline FILE] [--baseline-frames DIR]
                               [--results FILE]
  --build            the build folder holding tools/accuracy/accuracy (default build/release)
  --steps            the reference grid's steps a side (default: the tool's, 24)
  --jobs             scenes measured at once (default 1)
  --out              also writes the lines to FILE
  --frames-out       the tool writes each judged frame to DIR/SCENE.tif
  --baseline         applies the rule against the lines in FILE
  --baseline-frames  the baseline run's frames, for the pixels away from the edges
  --results          reads the lines from FILE instead of running the tool (the rule alone)

The baseline of bench/results/accuracy_baseline.md is taken with
  bench/accuracy_check.py --jobs 3 --out bench/results/accuracy_baseline.jsonl
"""

import argparse
import concurrent.futures
import glob
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Figures that may not grow, and the pixels away from the edges that may not move.
RULE_FIELDS = ("edgeMean", "over4", "over16", "edgeMax")


def scenes():
    """The judged scenes: the fifty parts, then the bundled gizmos by name."""
    return ["fifty"] + sorted(glob.glob(os.path.join(ROOT, "gizmos", "*.kvp")))


def measure(tool, scene, options):
    """The JSON line the tool prints for one scene."""
    command = [tool] + options + [scene]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout.strip()


def read_lines(path):
    """The scenes' lines of a results file, by scene name."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
    except OSError as error:
        sys.exit(f"accuracy_check: cannot read {path}: {error.strerror}")
    results = {}
    for number, line in enumerate(lines, 1):
        try:
            record = json.loads(line)
            results[record["scene"]] = record
        except (ValueError, KeyError, TypeError):
            sys.exit(f"accuracy_check: {path}:{number}: not a line of the accuracy tool")
    return results


def judge(record, base):
    """The reasons a scene's figures fail the rule against its baseline; empty when it passes."""
    reasons = []
    for field in RULE_FIELDS:
        if field not in record or field not in base:
            reasons.append(f"{field} missing")
        elif record[field] > base[field]:
            reasons.append(f"{field} {record[field]:.6g} above the baseline's {base[field]:.6g}")
    if (record["width"], record["height"]) != (base["width"], base["height"]):
        reasons.append("the frame's size differs from the baseline's")
    moved = record.get("movedAwayFromEdges")
    if moved is None:
        reasons.append("no baseline frame compared (--baseline-frames)")
    elif moved != 0:
        reasons.append(f"{moved} pixels away from the edges moved more than one level")
    return reasons


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--steps", type=int)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--out")
    parser.add_argument("--frames-out")
    parser.add_argument("--baseline")
    parser.add_argument("--baseline-frames")
    parser.add_argument("--results")
    args = parser.parse_args()

    if args.results:
        lines = [json.dumps(r, separators=(",", ":")) for r in read_lines(args.results).values()]
    else:
        tool = os.path.join(args.build, "tools", "accuracy", "accuracy")
        if not os.access(tool, os.X_OK):
            sys.exit(f"accuracy_check: no accuracy tool at {tool} (build the release preset)")
        options = []
        if args.steps:
            options += ["--steps", str(args.steps)]
        for flag, folder in (("--frames-out", args.frames_out),
                             ("--baseline-frames", args.baseline_frames)):
            if folder:
                options += [flag, folder]
        if args.frames_out:
            os.makedirs(args.frames_out, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            lines = list(pool.map(lambda s: measure(tool, s, options), scenes()))
    for line in lines:
        print(line)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))

    if not args.baseline:
        return 0
    baseline = read_lines(args.baseline)
    failed = False
    for line in lines:
        record = json.loads(line)
        base = baseline.get(record["scene"])
        reasons = ["no baseline line"] if base is None else judge(record, base)
        failed = failed or bool(reasons)
        print(f"{'FAIL' if reasons else 'PASS'} {record['scene']}"
              + (": " + "; ".join(reasons) if reasons else ""))
    for name in sorted(set(baseline) - {json.loads(line)["scene"] for line in lines}):
        print(f"FAIL {name}: not measured")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
