#!/usr/bin/env python3
"""modeller-run's folder for the operation log, through the program run as a process.

  temporary_folder_test.py MODELLER_RUN WORK signals [--sanitized]
      Whatever signal ends a run (any but SIGKILL, which no process can catch), the run ends
      by that signal and its folder is gone; SIGPIPE comes from a reader that stops reading,
      as `modeller-run ... | head -1` does. (--sanitized: the sanitizers keep the fault
      signals to themselves, and those are left out.)
  temporary_folder_test.py MODELLER_RUN WORK killed
      A folder a SIGKILL left behind is removed by a later run; a live run's folder is not, and
      runs that share one temporary folder all succeed and leave nothing in it.
  temporary_folder_test.py MODELLER_RUN WORK full
      A temporary folder on a full file system: the run fails with status 1 and says that the
      operation log cannot be written, naming it. Needs a small tmpfs, so the superuser; exit
      status 77 (skipped) with the reason otherwise.

Exit status 0 when every check holds, 1 otherwise (each failure printed), 77 when skipped.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

FOLDER_PREFIX = "modeller-run-"
failures = []


def fail(text):
    failures.append(text)
    print("FAILED: " + text, flush=True)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def write_script(path, lines):
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


def run_folders(tmp):
    return sorted(n for n in os.listdir(tmp) if n.startswith(FOLDER_PREFIX))


def start(tool, script, tmp):
    """A run whose output nobody reads: it stops at a full pipe, holding its folder."""
    env = dict(os.environ, TMPDIR=tmp)
    env.pop("DISPLAY", None)
    return subprocess.Popen([tool, script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, preexec_fn=lambda: os.setpgid(0, 0))


def wait_for_folder(tmp, known=()):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        made = [n for n in run_folders(tmp) if n not in known]
        if made:
            return made[0]
        time.sleep(0.01)
    return None


def run(tool, script, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    env.pop("DISPLAY", None)
    return subprocess.run([tool, script], capture_output=True, env=env, timeout=120)


def check_signals(tool, work, sanitized):
    long_script = write_script(os.path.join(work, "long.script"), ["KVSelectAll"] * 4000)
    names = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTRAP", "SIGABRT", "SIGUSR1", "SIGUSR2",
             "SIGPIPE", "SIGALRM", "SIGTERM", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF",
             "SIGIO", "SIGPWR", "SIGSYS"]
    if not sanitized:
        names += ["SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL"]
    cases = [(name, getattr(signal, name)) for name in names]
    cases += [("SIGRTMIN", signal.SIGRTMIN), ("SIGRTMAX", signal.SIGRTMAX)]
    for name, number in cases:
        tmp = fresh(os.path.join(work, "tmp-" + name))
        process = start(tool, long_script, tmp)
        folder = wait_for_folder(tmp)
        if folder is None:
            process.kill()
            process.communicate()
            fail(f"{name}: the run made no folder in {tmp}")
            continue
        if number == signal.SIGPIPE:
            # The reader goes away; the run's next write meets the closed pipe.
            process.stdout.close()
            process.wait(timeout=60)
            process.stderr.close()
        else:
            os.kill(process.pid, number)
            process.communicate(timeout=60)
        if process.returncode != -number:
            fail(f"{name}: the run ended with {process.returncode}, not by the signal")
        left = os.listdir(tmp)
        if left:
            fail(f"{name}: the run left {left} in the temporary folder")


def check_killed(tool, work):
    tmp = fresh(os.path.join(work, "tmp-killed"))
    long_script = write_script(os.path.join(work, "long.script"), ["KVSelectAll"] * 4000)
    short_script = write_script(os.path.join(work, "short.script"), ["KVSelectAll"] * 3)

    killed = start(tool, long_script, tmp)
    killed_folder = wait_for_folder(tmp)
    killed.kill()
    killed.communicate(timeout=60)
    if killed_folder is None or run_folders(tmp) != [killed_folder]:
        fail(f"SIGKILL: expected the killed run's folder to stay, found {run_folders(tmp)}")
        return

    live = start(tool, long_script, tmp)
    live_folder = wait_for_folder(tmp, known=[killed_folder])
    if live_folder is None:
        fail("a live run made no folder")
        live.kill()
        live.communicate()
        return
    done = run(tool, short_script, tmp)
    if done.returncode != 0 or done.stdout.count(b"\n") != 3:
        fail(f"a run beside a live one: status {done.returncode}, {done.stderr!r}")
    if run_folders(tmp) != [live_folder]:
        fail(f"after a later run: {run_folders(tmp)}, expected only the live run's "
             f"{live_folder} (the killed run's was {killed_folder})")

    # Runs that share the temporary folder, each sweeping as it starts, leave each other be.
    runs = [start(tool, short_script, tmp) for _ in range(12)]
    for i, process in enumerate(runs):
        out, err = process.communicate(timeout=120)
        if process.returncode != 0 or out.count(b"\n") != 3:
            fail(f"shared run {i}: status {process.returncode}, {err!r}")
    if run_folders(tmp) != [live_folder]:
        fail(f"after the shared runs: {run_folders(tmp)}, expected only {live_folder}")
    live.terminate()
    live.communicate(timeout=60)
    if os.listdir(tmp):
        fail(f"after the live run ended: {os.listdir(tmp)}")


def check_full(tool, work):
    if os.geteuid() != 0:
        print("skipped: a small tmpfs for a full file system needs the superuser")
        return 77
    tmp = fresh(os.path.join(work, "tmp-full"))
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", tmp],
                             capture_output=True)
    if mounted.returncode != 0:
        print(f"skipped: cannot mount a tmpfs: {mounted.stderr.decode(errors='replace')}")
        return 77
    try:
        filler = os.open(os.path.join(tmp, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        script = write_script(os.path.join(work, "full.script"), ["KVSelectAll"] * 3)
        done = run(tool, script, tmp)
        err = done.stderr.decode(errors="replace")
        if done.returncode != 1:
            fail(f"full: status {done.returncode}, expected 1; stdout {done.stdout!r}")
        expected = (f"modeller-run: {script}: line 1: the operation log cannot be written "
                    f"({tmp}/{FOLDER_PREFIX}")
        if not err.startswith(expected) or \
                not err.endswith("/operations.log: No space left on device)\n"):
            fail(f"full: error stream {err!r}")
        if b'"log":""' in done.stdout:
            fail(f"full: an empty log was reported as the event's: {done.stdout!r}")
        if os.listdir(tmp) != ["filler"]:
            fail(f"full: left {os.listdir(tmp)}")
    finally:
        subprocess.run(["umount", tmp])
    return 0


def main():
    tool, work, case = sys.argv[1], sys.argv[2], sys.argv[3]
    work = fresh(os.path.abspath(work))
    status = 0
    if case == "signals":
        check_signals(tool, work, "--sanitized" in sys.argv[4:])
    elif case == "killed":
        check_killed(tool, work)
    elif case == "full":
        status = check_full(tool, work)
    else:
        print(f"unknown case {case}")
        return 1
    if failures:
        return 1
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
