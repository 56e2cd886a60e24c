#!/usr/bin/env python3
"""Paths from the command line and from TMPDIR, holding bytes a terminal obeys (an escape, a
bell) and bytes that are no UTF-8, as the programs show them: every message quotes them with
visible escapes ("\\x1b", "\\xff"), as text from files is quoted, and every stream stays valid
UTF-8, the JSON lines too. Each program is run as a process:

  render's save, the player's frame folder and its "wrote" line, a save's notice (scenecopy
  over a file with another hard link), accuracy's stored reference and its JSON line,
  modeller-run's temporary folder.

  quoted_paths_test.py PLAYER RENDER SCENECOPY ACCURACY MODELLER_RUN GIZMO SCENE WORK

Exit status 0 when every check holds, 1 otherwise (each failure printed).
"""
import json
import os
import shutil
import subprocess
import sys

# A name that sets the terminal's title and rings, then two bytes that are no UTF-8.
HOSTILE = b"\x1b]0;owned\x07-\xff\xfe"
failures = []


def quoted(path):
    """path as the messages quote it: control bytes and bytes outside UTF-8 as \\xNN."""
    text = b""
    for byte in path:
        if byte < 0x20 or byte == 0x7F or byte >= 0x80:
            text += b"\\x%02x" % byte
        else:
            text += bytes([byte])
    return text


def run(name, command, env=None):
    environment = dict(os.environ if env is None else env)
    environment.pop("DISPLAY", None)
    done = subprocess.run(command, capture_output=True, env=environment, timeout=300)
    for stream_name, stream in (("stdout", done.stdout), ("stderr", done.stderr)):
        if b"\x1b" in stream or b"\x07" in stream:
            failures.append(f"{name}: raw control bytes in {stream_name}: {stream!r}")
        try:
            stream.decode("utf-8")
        except UnicodeDecodeError:
            failures.append(f"{name}: {stream_name} is not valid UTF-8: {stream!r}")
    return done


def expect(name, done, status, stream, text):
    """status None: any failure's status."""
    if (done.returncode == 0) if status is None else (done.returncode != status):
        failures.append(f"{name}: exit status {done.returncode}, expected {status}; "
                        f"stderr {done.stderr!r}")
    got = done.stdout if stream == "stdout" else done.stderr
    if text not in got:
        failures.append(f"{name}: {stream} {got!r} does not hold {text!r}")


def main():
    player, render, scenecopy, accuracy, modeller_run, gizmo, scene, work = sys.argv[1:9]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.fsencode(work)

    # render's save into a folder that is not there.
    out = root + b"/no-such-" + HOSTILE + b"/out.tif"
    done = run("render-save", [render, "--scene", gizmo, "--out", out])
    expect("render-save", done, None, "stderr", b"render: cannot save " + quoted(out) + b": ")

    # The player's frame folder, made and told of, and one that cannot be made.
    frames = root + b"/frames-" + HOSTILE
    done = run("player-frames", [player, gizmo, "--headless", "--mute", "--frames", "1",
                                 "--out", frames])
    expect("player-frames", done, 0, "stdout",
           b"orbelle: wrote 1 frame to " + quoted(frames) + b"\n")
    if not os.path.isfile(frames + b"/frame_000001.tif"):
        failures.append("player-frames: no frame in the folder")
    blocked = root + b"/plain-" + HOSTILE
    with open(blocked, "wb") as plain:
        plain.write(b"a file, not a folder")
    done = run("player-folder", [player, gizmo, "--headless", "--mute", "--frames", "1",
                                 "--out", blocked + b"/frames"])
    expect("player-folder", done, None, "stderr",
           b"orbelle: cannot make " + quoted(blocked + b"/frames") + b": ")

    # A save's notice: the replaced file has another hard link.
    target = root + b"/linked-" + HOSTILE + b".kvr"
    shutil.copyfile(scene, target)
    os.link(target, root + b"/other-link.kvr")
    done = run("save-notice", [scenecopy, scene, target])
    expect("save-notice", done, 0, "stderr",
           b"scenecopy: " + quoted(target) +
           b": saved, but 1 other hard link keeps the old contents\n")

    # accuracy's stored reference, missing, and its JSON line for a gizmo of such a name.
    named_gizmo = root + b"/" + HOSTILE + b".kvp"
    shutil.copyfile(gizmo, named_gizmo)
    references = root + b"/references-" + HOSTILE
    done = run("accuracy-reference", [accuracy, "--reference", references, named_gizmo])
    expect("accuracy-reference", done, None, "stderr",
           b"accuracy: " + quoted(HOSTILE) + b": no stored reference " +
           quoted(references + b"/" + HOSTILE + b".ref.gz") + b" (")
    done = run("accuracy-json", [accuracy, "--steps", "2", named_gizmo])
    # JSON writes control characters its own way (\u001b); a byte that is no UTF-8 is shown.
    expect("accuracy-json", done, 0, "stdout", b'{"scene":"')
    try:
        name = json.loads(done.stdout.decode("utf-8").splitlines()[0])["scene"]
        if name != "\x1b]0;owned\x07-\\xff\\xfe":
            failures.append(f"accuracy-json: the scene's name reads back as {name!r}")
    except (UnicodeDecodeError, ValueError, IndexError, KeyError) as error:
        failures.append(f"accuracy-json: {done.stdout!r} is no JSON line ({error})")

    # modeller-run's temporary folder, where none can be made.
    script = os.path.join(work, "select.script")
    with open(script, "w") as out_script:
        out_script.write("KVSelectAll\n")
    env = dict(os.environ)
    missing = root + b"/no-such-" + HOSTILE
    env["TMPDIR"] = missing
    done = run("modeller-run-tmpdir", [modeller_run, script], env)
    expect("modeller-run-tmpdir", done, None, "stderr",
           b"modeller-run: cannot make a folder for the operation log in the temporary folder (" +
           quoted(missing) + b": No such file or directory)\n")

    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
