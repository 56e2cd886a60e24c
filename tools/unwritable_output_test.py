#!/usr/bin/env python3
"""A standard output that cannot be written fails the run: every program's result is its
standard output, so a caller that checks the status must never take a cut one as whole.

  - on /dev/full, every program's --help and every printing program's run end with status 74
    and "<program>: cannot write the standard output (No space left on device)" on the error
    stream;
  - on a file system that fills up (a 64 KiB tmpfs in a mount namespace of the test's own;
    skipped, with the reason, where none can be made), gizmo-run and modeller-run, whose
    output runs past it, fail the same way;
  - a reader that closed its pipe ends gizmo-run and modeller-run by SIGPIPE, as it ends any
    pipeline member; with SIGPIPE ignored the write fails with "Broken pipe" and status 74.

  unwritable_output_test.py WORK NAME=PROGRAM... -- GIZMO SCENE BOT

Exit status 0 when every check holds, 1 otherwise (each failure printed).
"""
import os
import shutil
import signal
import subprocess
import sys

OUTPUT_FAILURE_STATUS = 74
failures = []


def environment():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return env


def expect_failure(name, program, done, reason):
    said = f"{program}: cannot write the standard output ({reason})\n".encode()
    if done.returncode != OUTPUT_FAILURE_STATUS or said not in done.stderr:
        failures.append(f"{name}: status {done.returncode}, stderr {done.stderr!r}; expected "
                        f"{OUTPUT_FAILURE_STATUS} and {said!r}")
    elif done.stderr.count(b"standard output") != 1:
        failures.append(f"{name}: the failure is told more than once: {done.stderr!r}")


def run_to(command, stdout, ignore_pipe=False, cwd=None):
    # Python ignores SIGPIPE itself; a child gets the default back unless the test keeps
    # it ignored.
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, env=environment(),
                          cwd=cwd, timeout=300, restore_signals=not ignore_pipe)


def closed_pipe(command, ignore_pipe):
    """Runs command with its standard output on a pipe whose reader is gone."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return run_to(command, writer, ignore_pipe)
    finally:
        os.close(writer)


def main(argv):
    split = argv.index("--")
    work = argv[1]
    programs = dict(entry.split("=", 1) for entry in argv[2:split])
    gizmo, scene, bot = argv[split + 1:split + 4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    script = os.path.join(work, "events.script")
    # Enough events that their lines run well past 64 KiB.
    with open(script, "w") as out:
        out.write("KVSelectAll\nundo\n" * 1500)
    long_runs = {
        "gizmo-run": [programs["gizmo-run"], gizmo, "--frames", "400"],
        "modeller-run": [programs["modeller-run"], "--scene", scene, script],
    }
    runs = {
        "orbelle": [programs["orbelle"], gizmo, "--headless", "--mute", "--frames", "1",
                    "--out", ""],
        "render": [programs["render"], "--scene", scene, "--size", "64x48", "--out",
                   os.path.join(work, "frame.tif")],
        "accuracy": [programs["accuracy"], "--steps", "1", "fifty"],
        "scenedump": [programs["scenedump"], scene],
        "geomdump": [programs["geomdump"], scene],
        "botgrow": [programs["botgrow"], bot],
        "botdump": [programs["botdump"], scene],
        **long_runs,
    }

    with open("/dev/full", "wb") as full:
        for name, program in programs.items():
            expect_failure(f"{name} --help > /dev/full", name,
                           run_to([program, "--help"], full), "No space left on device")
        for name, command in runs.items():
            expect_failure(f"{name} > /dev/full", name, run_to(command, full, cwd=work),
                           "No space left on device")

    for name, command in long_runs.items():
        done = closed_pipe(command, ignore_pipe=False)
        if done.returncode != -signal.SIGPIPE:
            failures.append(f"{name} | (closed): status {done.returncode}, expected the end by "
                            f"SIGPIPE; stderr {done.stderr!r}")
        expect_failure(f"{name} | (closed), SIGPIPE ignored", name,
                       closed_pipe(command, ignore_pipe=True), "Broken pipe")

    # A full file system: the 64 KiB tmpfs lives in a mount namespace of its own, gone with it.
    mount = os.path.join(work, "small")
    os.makedirs(mount)
    probe = subprocess.run(["unshare", "-rm", "sh", "-c",
                            'mount -t tmpfs -o size=64k tmpfs "$1"', "sh", mount],
                           capture_output=True, timeout=60)
    if probe.returncode != 0:
        print(f"skipped the full file system: no 64 KiB tmpfs can be mounted here "
              f"({probe.stderr.decode(errors='replace').strip()})")
    else:
        for name, command in long_runs.items():
            inner = 'mount -t tmpfs -o size=64k tmpfs "$1" && shift && exec "$@" > "$OUT"'
            done = subprocess.run(["unshare", "-rm", "sh", "-c", inner, "sh", mount, *command],
                                  stderr=subprocess.PIPE, timeout=300, cwd=work,
                                  env={**environment(), "OUT": os.path.join(mount, "out")})
            expect_failure(f"{name} > (a full 64 KiB file system)", name, done,
                           "No space left on device")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
