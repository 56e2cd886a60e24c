#!/usr/bin/env python3
"""Whole-process modeller scripts of growing length, and the size refusals near the caps.

Runs tools/modeller-run, one process after another, on scripts of 1,000, 10,000 and 100,000
selection events on a loaded scene (select all, then a click that clears the selection) and
prints each run's wall time, its time per event and its peak resident memory: the time per
event must not grow with the script. Then it runs a script of about 15 MB (lines of an unknown
verb at its end, so the whole text is parsed and refused) and prints its peak memory, and has
geomdump and modeller-run refuse 255 MiB of zeros, with their wall time and peak memory.

usage: bench/modeller/script_scale.py [--build DIR] [--events N,N,...]
  --build   the build folder holding tools/ (default build/release)
  --events  the event counts (default 1000,10000,100000)
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCENE = os.path.join(ROOT, "tests", "data", "scenefile", "corpus", "good_scene.kvr")


def run(argv, cwd):
    """Runs argv under /usr/bin/time (GNU time, whose figures are the program's own, not those
    of this script's fork); returns (status, seconds, peak resident MB, stderr's last line)."""
    figures = os.path.join(cwd, "time.txt")
    process = subprocess.run(["/usr/bin/time", "-q", "-f", "%e %M", "-o", figures] + argv,
                             cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(figures) as f:
        seconds, peak_kb = f.read().split()[-2:]
    err = process.stderr.decode(errors="replace").strip().splitlines()
    return process.returncode, float(seconds), int(peak_kb) / 1024.0, (err or [""])[-1]


def selection_script(path, events):
    """Selects everything (a command, which the operation log records) and clears the
    selection with a click of the selection tool on empty space (a press and a release), in
    turn, events in all."""
    cycle = ["KVSelectAll\n", "press x=0 y=0\n", "release x=0 y=0\n"]
    with open(path, "w") as out:
        out.write("tool 105\noptions selectMode=0 selectFlag=1\n")
        for i in range(events):
            out.write(cycle[i % 3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--events", default="1000,10000,100000")
    args = parser.parse_args()
    tools = os.path.join(os.path.abspath(args.build), "tools")
    modeller_run = os.path.join(tools, "modeller-run", "modeller-run")
    geomdump = os.path.join(tools, "geomdump")
    with tempfile.TemporaryDirectory() as work:
        print("events   seconds   us/event   peak MB")
        for events in (int(n) for n in args.events.split(",")):
            script = os.path.join(work, f"select_{events}.script")
            selection_script(script, events)
            status, seconds, peak, last = run(
                [modeller_run, "--scene", SCENE, "--size", "96x64", script], work)
            if status != 0:
                sys.exit(f"{events} events: exit {status}: {last}")
            print(f"{events:>7} {seconds:>9.2f} {seconds / events * 1e6:>10.1f} {peak:>9.1f}")

        big = os.path.join(work, "big.script")
        with open(big, "w") as out:
            line = "press x=12345 y=67890 mods=0x20000 final=1 history=0\n"
            out.write(line * (15_000_000 // len(line)))
            out.write("KVNoSuchCommand\n")
        status, seconds, peak, last = run([modeller_run, big], work)
        print(f"{os.path.getsize(big) / 1e6:.1f} MB script: exit {status} in {seconds:.2f} s, "
              f"peak {peak:.1f} MB: {last}")

        zeros = os.path.join(work, "zeros.kvr")
        with open(zeros, "wb") as out:
            out.truncate(255 << 20)
        for name, argv in (("geomdump", [geomdump, zeros]),
                           ("modeller-run --scene", [modeller_run, "--scene", zeros, script])):
            status, seconds, peak, last = run(argv, work)
            print(f"255 MiB of zeros, {name}: exit {status} in {seconds * 1000:.0f} ms, "
                  f"peak {peak:.1f} MB: {last}")


if __name__ == "__main__":
    main()
