#!/usr/bin/env python3
"""The renderer's instruction counts under callgrind, beside the kept ones.

Counts, each in a process of its own under `valgrind --tool=callgrind`, the instructions of
  - every scene of orbelle_render_count (the render benchmarks' frames) rendered twice
    (--repeat 1), and the plain side of the smooth fifty-part frame (litplain) five times
    (--repeat 4);
  - orbelle_tick_count's 40 ticks of the demo and of the showcase, point sampled (the peer of
    the tick benchmarks' smooth ticks) and smooth-edged, the ticks alone: callgrind collects
    only inside PlayerApp::Run, so the gizmo's load is left out;
  - orbelle_render_count's drag scene: the drag benchmarks' 200 balls redrawn whole, their
    full redraw peer;
and compares them with the kept counts (bench/results/instruction_counts.jsonl): every figure
that moved by more than the threshold is named, and so is every figure whose printed hashes
differ from the kept ones (a frame that changed). Exit status 1 when anything moved or
changed, or a run failed.

A run does the same work every time, so its count is the same on a loaded machine; it moves
with the code the compiler makes, such as what it inlines. Run it after a change that moves a
hot unit between files, splits or joins one, or changes how the library's units are batched.

usage: bench/instruction_counts.py [--build DIR] [--jobs N] [--kept FILE] [--threshold PERCENT]
                                   [--record] [RUN ...]
  --build      the build folder holding bench/orbelle_render_count and orbelle_tick_count
               (default build/release)
  --jobs       runs counted at once (default 3)
  --kept       the kept counts (default bench/results/instruction_counts.jsonl)
  --threshold  a move larger than this many per cent is named (default 1)
  --record     writes the counts made now, with the commit, over the kept ones instead of
               comparing (a change that moves them on purpose: a commit of its own that says
               why); with RUNs named, only their lines are replaced
  RUN          counts only the named runs (default all; names as the output prints them)
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# orbelle_render_count's scenes (bench/render_count_tool.cpp).
RENDER_SCENES = [
    "plain", "shiny", "flat", "hidden", "samples", "image", "shadows", "ticks", "outlined",
    "smooth", "crowd", "crowdlit", "litplain", "outlines", "crowdplain", "drag",
]
TICK_GIZMOS = ["demo", "showcase"]
TICKS = 40


def runs():
    """Every run: its name, the tool under bench/, its arguments and callgrind's own options."""
    out = []
    for scene in RENDER_SCENES:
        out.append((scene, "orbelle_render_count", ["--repeat", "1", scene], []))
    out.append(("litplain x5", "orbelle_render_count", ["--repeat", "4", "litplain"], []))
    for gizmo in TICK_GIZMOS:
        for mode in ("point", "smooth"):
            out.append((f"{gizmo} {mode} ticks", "orbelle_tick_count",
                        [f"gizmos/{gizmo}.kvp", str(TICKS), mode],
                        ["--toggle-collect=PlayerApp::Run*"]))
    return out


def count(build, run, scratch):
    """The run's instruction count and what the tool printed (its hashes)."""
    name, tool, args, options = run
    out_file = os.path.join(scratch, name.replace(" ", "_") + ".callgrind")
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", *options,
               os.path.join(build, "bench", tool), *args]
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{name}: {' '.join(command)} failed ({result.returncode}):\n"
                           f"{result.stderr.strip()}")
    total = None
    with open(out_file) as f:
        for line in f:
            if line.startswith("totals:") or (total is None and line.startswith("summary:")):
                total = int(line.split()[1])
    if total is None:
        raise RuntimeError(f"{name}: no total in {out_file}")
    return total, result.stdout.strip()


def commit():
    """The checkout's commit, marked when the tree has changes of its own."""
    head = subprocess.run(["git", "rev-parse", "--short=8", "HEAD"], cwd=ROOT,
                          capture_output=True, text=True, check=True).stdout.strip()
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                           capture_output=True, text=True, check=True).stdout.strip()
    return head + ("+changes" if dirty else "")


def read_kept(path):
    kept = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip():
                    entry = json.loads(line)
                    kept[entry["run"]] = entry
    return kept


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--kept",
                        default=os.path.join(ROOT, "bench", "results", "instruction_counts.jsonl"))
    parser.add_argument("--threshold", type=float, default=1.0)
    parser.add_argument("--record", action="store_true")
    parser.add_argument("names", nargs="*", metavar="RUN")
    options = parser.parse_args()

    chosen = runs()
    known = {run[0] for run in chosen}
    unknown = [name for name in options.names if name not in known]
    if unknown:
        sys.exit(f"unknown runs: {', '.join(unknown)}; runs: {', '.join(sorted(known))}")
    if options.names:
        chosen = [run for run in chosen if run[0] in options.names]

    counted = {}
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
            futures = {pool.submit(count, options.build, run, scratch): run[0] for run in chosen}
            for future in concurrent.futures.as_completed(futures):
                try:
                    counted[futures[future]] = future.result()
                except RuntimeError as error:
                    print(error, file=sys.stderr)
                    failed = True

    kept = read_kept(options.kept)
    if options.record:
        if failed:
            sys.exit("not recorded: a run failed")
        made = commit()
        for name, (total, printed) in counted.items():
            kept[name] = {"run": name, "instructions": total, "output": printed, "commit": made}
        order = [run[0] for run in runs()]
        with open(options.kept, "w") as f:
            for name in sorted(kept, key=lambda n: order.index(n) if n in order else len(order)):
                f.write(json.dumps(kept[name]) + "\n")
        for name in order:
            if name in counted:
                print(f"{name:20} {counted[name][0]:>15,}")
        print(f"recorded at {made} in {os.path.relpath(options.kept, ROOT)}")
        return 0

    moved = []
    for run in chosen:
        name = run[0]
        if name not in counted:
            continue
        total, printed = counted[name]
        entry = kept.get(name)
        if entry is None:
            print(f"{name:20} {total:>15,}  (no kept count)")
            moved.append(f"{name}: no kept count")
            continue
        change = 100.0 * (total - entry["instructions"]) / entry["instructions"]
        mark = ""
        if abs(change) > options.threshold:
            mark = "  MOVED"
            moved.append(f"{name}: {change:+.2f} %")
        if printed != entry["output"]:
            mark += "  HASHES DIFFER"
            moved.append(f"{name}: its hashes differ from the kept ones")
        print(f"{name:20} {total:>15,}  kept {entry['instructions']:>15,} "
              f"({entry['commit']})  {change:+6.2f} %{mark}")
    if moved:
        print(f"\nmoved by more than {options.threshold:g} % or changed:")
        for line in moved:
            print(f"  {line}")
    else:
        print(f"\nevery figure within {options.threshold:g} % of the kept count, hashes alike")
    return 1 if moved or failed else 0


if __name__ == "__main__":
    sys.exit(main())
