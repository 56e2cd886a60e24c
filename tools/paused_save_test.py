#!/usr/bin/env python3
"""A save paused between naming its temporary and its rename, through render run as processes.

The first render saves where the system offers no unnamed temporary (a view without /proc, so
its temporary has a name from the moment the save begins) and is stopped (SIGSTOP) once its
temporary is there. A second render saves the same file meanwhile, which sweeps what earlier
saves left beside it. The first one's temporary must still be there; continued, the first
render succeeds and its picture is the file's. Nothing is left beside the file.

  paused_save_test.py RENDER SCENE WORK

Exit status 0 when every check holds, 1 otherwise, 77 (skipped, with the reason) where a
process cannot be given a view without /proc (it needs the superuser and unshare).
"""
import os
import shutil
import signal
import subprocess
import sys
import time


def is_held(path):
    """Whether a process holds a lock on the file at path, as the kernel lists its locks."""
    try:
        inode = os.stat(path).st_ino
        with open("/proc/locks") as locks:
            return any(line.split()[5].endswith(f":{inode}") for line in locks
                       if len(line.split()) > 5 and line.split()[1] == "FLOCK")
    except (OSError, IndexError):
        return False


def wait_stopped(pid):
    """Waits until the kernel shows the process stopped; False when it has not within 10 s."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                    return True
        except (OSError, IndexError):
            return False
        time.sleep(0.0005)
    return False


def main():
    render, scene, work = sys.argv[1:4]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    target = os.path.join(work, "frame.tif")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    hidden = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"']
    probe = subprocess.run(hidden + ["true"], capture_output=True)
    if shutil.which("unshare") is None or probe.returncode != 0:
        print(f"skipped: no process can be given a view without /proc here: {probe.stderr!r}")
        return 77

    # A large frame takes its time to be encoded, while its temporary is there to be stopped at.
    paused = subprocess.Popen(hidden + [render, "--scene", scene, "--size", "2400x1800",
                                        "--out", target],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    # Stopped once its temporary is there and held: a save takes the lock a moment after it
    # names the file, and a sweep in that moment may take the file, which the save then finds
    # and replaces by another (the writer's own tests cover that turn). The render lets a
    # temporary go just before it makes the one it saves through: a stop that lands as that one
    # is let go finds it gone or no longer held once the process stands still, and the render
    # goes on to the next.
    temporary = None
    passed = set()
    deadline = time.monotonic() + 120
    while temporary is None and time.monotonic() < deadline and paused.poll() is None:
        names = [n for n in os.listdir(work) if n.startswith("frame.tif.tmp-") and n not in passed]
        if names and is_held(os.path.join(work, names[0])):
            os.kill(paused.pid, signal.SIGSTOP)
            if wait_stopped(paused.pid) and is_held(os.path.join(work, names[0])):
                temporary = names[0]
            else:
                passed.add(names[0])
                os.kill(paused.pid, signal.SIGCONT)
        else:
            time.sleep(0.0005)
    if temporary is None:
        paused.kill()
        out, err = paused.communicate()
        print(f"FAILED: the first render's temporary was never seen (status {paused.returncode}, "
              f"{err!r})")
        return 1

    failures = []
    try:
        other = subprocess.run([render, "--scene", scene, "--size", "64x48", "--out", target],
                               capture_output=True, env=env, timeout=120)
        if other.returncode != 0:
            failures.append(f"the second render failed: {other.returncode} {other.stderr!r}")
        if not os.path.exists(os.path.join(work, temporary)):
            failures.append(f"the second render's save took the paused save's {temporary}")
    finally:
        os.kill(paused.pid, signal.SIGCONT)
    out, err = paused.communicate(timeout=120)
    if paused.returncode != 0:
        failures.append(f"the paused render failed: {paused.returncode} {err!r}")
    # The paused render's picture (2400 x 1800) is the file's now: far larger than 64 x 48's.
    if os.path.getsize(target) < 100000:
        failures.append(f"the file is the second render's ({os.path.getsize(target)} bytes)")
    if os.listdir(work) != ["frame.tif"]:
        failures.append(f"left beside the file: {os.listdir(work)}")
    if failures:
        print("\n".join("FAILED: " + failure for failure in failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
