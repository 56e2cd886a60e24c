#!/usr/bin/env python3
"""The speed targets in one run: each figure beside its target, as the results notes give them.

Runs the benchmarks behind the targets in orbelle_bench (three repetitions, medians), each
figure's in a process of its own so that none reads the heap and caches another left, and
prints a table with the commit and the load average before and after the runs. With --core
the figures are taken on that one core; work the program spreads over the machine (headless
frames written on writer threads) is taken on one core and again on two, --core and the next
(or --second-core), the size of the machine the target is set for. Figures taken on
a loaded machine read high: a target met there is met, one missed is to be measured again on
an idle machine.

usage: bench/speed_targets.py [--build DIR] [--core N] [--second-core N] [--repetitions N]
"""

import argparse
import json
import os
import subprocess
import sys

# (label, benchmark name, the value read from the run, target, unit, cores it is pinned to).
# A value ("per", other) is the run's time over that of the other benchmark named, taken
# on the same cores.
TARGETS = [
    ("shaded 50-part frame, 800 x 600", "BM_ShadedFrame50Parts/shadeOnly:0", "real_ms", 30.0, "ms", 1),
    ("frame beside POV-Ray's own render time", "BM_ShadedFrame50PartsBesidePovRay", "ratio", 0.1, "x", 1),
    ("frame beside the memcpy floor (warm)", "BM_ShadedFrame50PartsBesideMemcpy", "ratio", 20.0, "x", 1),
    ("smooth-edged frame beside plain, shadows", "BM_RefinedFrameBesidePlain/0", "ratio", 1.3, "x", 1),
    ("outlined frame beside plain, shadows", "BM_RefinedFrameBesidePlain/-1", "ratio", 1.5, "x", 1),
    ("smooth-edged frame of 5,000 small parts beside plain", "BM_SmallPartsFrameBesidePlain/0",
     "ratio", 3.0, "x", 1),
    ("the same under three shadow lights", "BM_SmallPartsFrameBesidePlain/3", "ratio", 4.0, "x", 1),
    ("outlined view redraw beside plain, 200 balls", "BM_OutlinedRedrawBesidePlain", "ratio", 1.5, "x", 1),
    ("smooth-edged demo frame beside point samples", "BM_WholeFrameSmoothEdgesBesidePointSamples/1",
     "cpu_ratio", 1.5, "x", 1),
    ("smooth-edged demo tick beside point samples", "BM_TickSmoothEdgesBesidePointSamples/1",
     "cpu_ratio", 1.5, "x", 1),
    ("smooth-edged game tick beside point samples", "BM_TickSmoothEdgesBesidePointSamples/2",
     "cpu_ratio", 1.5, "x", 1),
    ("5-part tick (5 bouncing balls)", "BM_GizmoTickFiveFlyers", "real_ms", 2.0, "ms", 1),
    ("demo tick with shadows", "BM_DemoGizmoTickHeadless", "real_ms", 1.5, "ms", 1),
    ("bot regeneration, 10,000 parts", "BM_RegenerateBot/10000", "real_ms", 50.0, "ms", 1),
    ("bot regeneration, 10,000 beside 1,000 parts", "BM_RegenerateBot/10000",
     ("per", "BM_RegenerateBot/1000"), 11.0, "x", 1),
    ("drag step, 50 balls placed, 800 x 600", "BM_DragPlacementStep/50", "ours_ms", 8.0, "ms", 1),
    ("drag step, fog start, 800 x 600", "BM_DragFogStep", "ours_ms", 8.0, "ms", 1),
    ("drag step, sky colour, 800 x 600", "BM_DragSkyStep", "ours_ms", 8.0, "ms", 1),
    ("game's first frame, 1,000 extra boxes beside plain",
     "BM_GameFirstFrameExtraBoxesBesidePlain/1000", "ratio", 10.0, "x", 1),
    ("frame TIFF write beside libtiff", "BM_TiffFrameWriteBesideLibtiff", "ratio", 1.2, "x", 1),
    ("300 headless game frames with files", "BM_HeadlessGame300FramesBesideInMemory", "ours_s", 3.0, "s", 1),
    ("300 headless game frames with files", "BM_HeadlessGame300FramesBesideInMemory", "ours_s", 1.5, "s", 2),
    ("XML parse beside pugixml (scene)", "BM_XmlParseBesidePugixml/0", "ratio", 1.3, "x", 1),
    ("XML parse beside pugixml (large)", "BM_XmlParseBesidePugixml/1", "ratio", 1.3, "x", 1),
]

# The demo tick's three parts, printed under it.
SPLIT = "BM_DemoGizmoTickSplit"


def load_average():
    with open("/proc/loadavg", encoding="ascii") as f:
        return f.read().split()[0]


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def median_runs(report):
    """The median aggregate of each benchmark, by its name without the aggregate suffix."""
    medians = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        name = entry["run_name"]
        for suffix in ("/manual_time", "/iterations:6", "/iterations:7", "/iterations:15"):
            name = name.replace(suffix, "")
        medians[name] = entry
    return medians


def real_ms(entry):
    return entry["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]


def value_of(entry, what, medians):
    """The value what names, or None when a benchmark it needs did not run."""
    if isinstance(what, tuple):
        other = medians.get(what[1])
        if other is None or other.get("error_occurred"):
            return None
        return real_ms(entry) / real_ms(other)
    if what == "real_ms":
        return real_ms(entry)
    if what == "ours_s":
        return entry["ours_ms"] / 1000.0
    return entry[what]


def run_benchmarks(bench, names, repetitions, cores):
    """The median aggregates of the named benchmarks, run in one process pinned to cores
    (a list of core numbers; none pins nothing)."""
    pattern = "^(" + "|".join(names) + ")(/|$)"
    command = [bench, f"--benchmark_filter={pattern}",
               f"--benchmark_repetitions={repetitions}",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    if cores:
        command = ["taskset", "-c", ",".join(str(core) for core in cores)] + command
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"speed_targets: the benchmarks failed:\n{run.stderr}")
    return median_runs(json.loads(run.stdout))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--core", type=int)
    parser.add_argument("--second-core", type=int)
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()

    bench = os.path.join(args.build, "bench", "orbelle_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"speed_targets: {bench} is not built")
    pinned = {1: [], 2: []}
    if args.core is not None:
        second = args.second_core if args.second_core is not None else args.core + 1
        pinned = {1: [args.core], 2: [args.core, second]}
    before = load_average()
    medians = {1: {}, 2: {}}
    for _, name, what, _, _, cores in TARGETS:
        for needed in [name] + ([what[1]] if isinstance(what, tuple) else []):
            if needed not in medians[cores]:
                medians[cores].update(run_benchmarks(bench, [needed], args.repetitions,
                                                     pinned[cores]))
    medians[1].update(run_benchmarks(bench, [SPLIT], args.repetitions, pinned[1]))
    after = load_average()

    print(f"commit {commit()}, load average {before} before and {after} after, "
          f"{args.repetitions} repetitions, medians"
          + (f", pinned to core {pinned[1][0]} (two-core figures to cores "
             f"{pinned[2][0]},{pinned[2][1]})" if args.core is not None else ""))
    print(f"{'figure':46} {'cores':>5} {'result':>12} {'target':>9}  met")
    for label, name, what, target, unit, cores in TARGETS:
        entry = medians[cores].get(name)
        value = None
        if entry is not None and not entry.get("error_occurred"):
            value = value_of(entry, what, medians[cores])
        if value is None:
            print(f"{label:46} {cores:>5} {'skipped':>12} {target:>8g}{unit}")
            continue
        print(f"{label:46} {cores:>5} {value:>11.3g}{unit} {target:>8g}{unit}  "
              f"{'yes' if value <= target else 'no'}")
        if name == "BM_DemoGizmoTickHeadless" and SPLIT in medians[1]:
            split = medians[1][SPLIT]
            print(f"{'  render / presentation / simulation':52} "
                  f"{split['render_us'] / 1000:.2f} / {split['presentation_us'] / 1000:.2f} / "
                  f"{split['simulation_us'] / 1000:.2f} ms")


if __name__ == "__main__":
    main()
