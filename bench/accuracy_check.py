#!/usr/bin/env python3
"""Judges the smooth-edged frames of every judged scene against the stored references, by the rule a picture change lands by.

One command for a change: builds the accuracy tool (tools/accuracy) in the release build,
renders each judged scene's frame as its program draws it, measures it against the scene's
reference stored in bench/accuracy (made once without the pixel pass and without the light
maps: shadows by rays), prints the tool's JSON lines and then PASS, FAIL or MISSING a scene
against the baseline (bench/results/accuracy_baseline.jsonl). Exit status 1 when a scene
fails or something is missing.

The rule, on every judged scene, against the baseline's figures:
  mean (all pixels) and edgeMean (edge pixels)  at most the baseline's + 0.01 levels
  over4 and over16 (pixels more than 4, 16 levels off)  at most the baseline's x 1.02 + 2
  over32  no more than the baseline's
  max (the most levels off of any pixel)  at most the baseline's + 2 levels

usage: bench/accuracy_check.py [--build DIR] [--no-build] [--jobs N] [--references DIR]
                               [--baseline FILE] [--out FILE] [--frames-out DIR]
                               [--results FILE] [--retake SCENE ... | --retake-all]
  --build       the build folder holding tools/accuracy/accuracy (default build/release)
  --no-build    runs the tool as it is built
  --jobs        scenes measured at once (default 3)
  --references  the stored references (default bench/accuracy)
  --baseline    the baseline's lines (default bench/results/accuracy_baseline.jsonl)
  --out         also writes the measured lines to FILE
  --frames-out  the tool writes each judged frame to DIR/SCENE.tif
  --results     applies the rule to the lines in FILE instead of measuring
  --retake      renders the named scenes' references again into --references and writes
                their lines, measured now, into --baseline in place of theirs (a judged
                scene changed, or a mend of how surfaces are cast or shaded: a commit of its
                own that says why)
  --retake-all  the same for every judged scene

The references and the baseline at dc4e83b were taken with
  bench/accuracy_check.py --retake-all
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The judged scenes: the name their lines and references are filed under, and the tool's
# argument.
SCENES = [
    ("fifty", "fifty"),
    ("demo", "gizmos/demo.kvp"),
    ("game", "gizmos/game.kvp"),
    ("sculpture", "gizmos/sculpture.kvp"),
    ("showcase", "gizmos/showcase.kvp"),
    ("sprout", "gizmos/sprout.kvp"),
    ("game-tick", "tick:gizmos/game.kvp"),
    ("drag", "drag"),
    ("crowd", "crowd"),
    ("crowdlit", "crowdlit"),
    ("wall", "wall"),
    ("floor", "floor"),
]

# The tool's exit status when a stored reference is missing.
STATUS_MISSING = 3

# The rule: (field, how it may grow, the limit's wording).
MEAN_SLACK = 0.01
COUNT_SHARE = 1.02
COUNT_SLACK = 2
MAX_SLACK = 2.0


def limits(base):
    """Each figure of the rule with the most it may read against the baseline's line."""
    return [
        ("mean", base["mean"] + MEAN_SLACK, f"{base['mean']:.6g} + {MEAN_SLACK}"),
        ("edgeMean", base["edgeMean"] + MEAN_SLACK, f"{base['edgeMean']:.6g} + {MEAN_SLACK}"),
        ("over4", base["over4"] * COUNT_SHARE + COUNT_SLACK,
         f"{base['over4']} x {COUNT_SHARE} + {COUNT_SLACK}"),
        ("over16", base["over16"] * COUNT_SHARE + COUNT_SLACK,
         f"{base['over16']} x {COUNT_SHARE} + {COUNT_SLACK}"),
        ("over32", base["over32"], f"{base['over32']}"),
        ("max", base["max"] + MAX_SLACK, f"{base['max']:.6g} + {MAX_SLACK:g}"),
    ]


def judge(record, base):
    """The reasons a scene's figures fail the rule against its baseline; empty when it passes."""
    if (record.get("width"), record.get("height")) != (base.get("width"), base.get("height")):
        return ["the frame's size differs from the baseline's"]
    try:
        reasons = []
        for field, most, wording in limits(base):
            if record[field] > most + 1e-12:
                reasons.append(f"{field} {record[field]:.6g} above {wording}")
        return reasons
    except KeyError as missing:
        return [f"no figure {missing} in the line or the baseline's"]


def figures(record):
    """The rule's figures of a line, for the verdict."""
    return (f"mean {record['mean']:.4f}, edge mean {record['edgeMean']:.4f}, "
            f"over 4/16/32 {record['over4']}/{record['over16']}/{record['over32']}, "
            f"max {record['max']:.2f}")


def read_lines(path):
    """The lines of a results file by scene name; None when the file is missing."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return None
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


def commit_name():
    """The checkout's commit, with "+changes" when its files differ from it."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return head + ("+changes" if dirty else "")


def measure(tool, name, argument, options):
    """(name, the line or None, what is missing or failed or None, whether it is missing)."""
    if argument.startswith("tick:"):
        argument = "tick:" + os.path.join(ROOT, argument[len("tick:"):])
    elif argument.endswith(".kvp"):
        argument = os.path.join(ROOT, argument)
    command = [tool] + options + [argument]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 0 and result.stdout.strip():
        return name, result.stdout.strip(), None, False
    problem = result.stderr.strip() or f"{' '.join(command)} ended with status {result.returncode}"
    return name, None, problem, result.returncode == STATUS_MISSING


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--references", default=os.path.join(ROOT, "bench", "accuracy"))
    parser.add_argument("--baseline",
                        default=os.path.join(ROOT, "bench", "results", "accuracy_baseline.jsonl"))
    parser.add_argument("--out")
    parser.add_argument("--frames-out")
    parser.add_argument("--results")
    parser.add_argument("--retake", nargs="+", metavar="SCENE")
    parser.add_argument("--retake-all", action="store_true")
    args = parser.parse_args()

    names = [name for name, _ in SCENES]
    retake = names if args.retake_all else (args.retake or [])
    for name in retake:
        if name not in names:
            sys.exit(f"accuracy_check: no judged scene {name} (the scenes: {' '.join(names)})")

    problems = {}
    missing = {}
    if args.results:
        results = read_lines(args.results)
        if results is None:
            sys.exit(f"accuracy_check: no results file {args.results}")
        lines = [json.dumps(r, separators=(",", ":")) for r in results.values()]
    else:
        if not args.no_build:
            build = subprocess.run(["cmake", "--build", args.build, "--target", "orbelle_accuracy"])
            if build.returncode != 0:
                sys.exit(f"accuracy_check: the accuracy tool did not build in {args.build}")
        tool = os.path.join(args.build, "tools", "accuracy", "accuracy")
        if not os.access(tool, os.X_OK):
            sys.exit(f"accuracy_check: no accuracy tool at {tool} (build the release preset)")
        options = []
        if args.frames_out:
            os.makedirs(args.frames_out, exist_ok=True)
            options += ["--frames-out", args.frames_out]
        if retake:
            os.makedirs(args.references, exist_ok=True)
        chosen = [(n, a) for n, a in SCENES if not retake or n in retake]

        def run(scene):
            name, argument = scene
            flag = "--reference-out" if retake else "--reference"
            return measure(tool, name, argument, options + [flag, args.references])

        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            measured = list(pool.map(run, chosen))
        if retake:
            # The baseline is measured against the references as stored, as every change is.
            made = {name for name, line, _, _ in measured if line is not None}
            retaken = [(n, a) for n, a in chosen if n in made]
            with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
                again = list(pool.map(lambda scene: measure(
                    tool, scene[0], scene[1], options + ["--reference", args.references]), retaken))
            measured = [m for m in measured if m[1] is None] + again
        lines = []
        commit = commit_name()
        for name, line, problem, is_missing in measured:
            if line is None:
                (missing if is_missing else problems)[name] = problem
                continue
            record = json.loads(line)
            record["commit"] = commit
            lines.append(json.dumps(record, separators=(",", ":")))
    for line in lines:
        print(line)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))

    if retake:
        for name, problem in sorted({**problems, **missing}.items()):
            print(f"FAIL {name}: {problem}")
        kept = read_lines(args.baseline) or {}
        for line in lines:
            record = json.loads(line)
            kept[record["scene"]] = record
        ordered = [kept[n] for n in names if n in kept]
        ordered += [r for n, r in kept.items() if n not in names]
        with open(args.baseline, "w", encoding="utf-8") as f:
            f.write("".join(json.dumps(r, separators=(",", ":")) + "\n" for r in ordered))
        print(f"wrote {len(lines)} scene(s) into {args.baseline} and {args.references}")
        return 1 if problems or missing else 0

    baseline = read_lines(args.baseline)
    if baseline is None:
        print(f"MISSING baseline: no file {args.baseline} (take it with --retake-all)")
        return 1
    failed = bool(problems or missing)
    measured_names = set()
    for line in lines:
        record = json.loads(line)
        name = record["scene"]
        measured_names.add(name)
        base = baseline.get(name)
        if base is None:
            print(f"MISSING {name}: no baseline line in {args.baseline} ({figures(record)})")
            failed = True
            continue
        reasons = judge(record, base)
        failed = failed or bool(reasons)
        verdict = "FAIL" if reasons else "PASS"
        print(f"{verdict} {name}: " + ("; ".join(reasons) + " | " if reasons else "")
              + figures(record))
    for name, problem in sorted(missing.items()):
        print(f"MISSING {name}: {problem}")
    for name, problem in sorted(problems.items()):
        print(f"FAIL {name}: {problem}")
    if args.results:
        for name in [n for n in baseline if n not in measured_names]:
            print(f"MISSING {name}: not measured")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
