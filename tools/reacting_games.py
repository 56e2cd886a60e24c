#!/usr/bin/env python3
"""Plays one-minute games of the bundled game gizmo as a player who reacts to the ball, through
gizmo-run, and checks that the points are earned.

gizmo-run takes its keys in advance, so the player reacts by replaying: each game starts with no
keys; the game is run, and at the first frame (after the last one the player has dealt with)
where the ball comes down over a flipper the player either misses it (at the game's miss rate)
or presses that flipper's key the game's delay later; the game is run again with that key, and
so on until the minute holds no more such frame. Each game has its own delay, reach (how far up
the deck from a flipper the player starts to watch the ball) and miss rate, drawn from the
game's seed.

Checks, for every game: no half second (15 frames) holds points of more than one target hit;
no points come while the ball is behind the target row; the ball is on the deck in at least
90 % of the frames. Of the games, at least 8 in 10 reach 3000 points within the minute. Left
alone, the game scores under 500 points.

  reacting_games.py GIZMO_RUN [--gizmo FILE] [--games N] [--jobs N]

Prints one line a game and a summary; exit status 0 when every check holds, 1 otherwise.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES = 1800  # one minute at the player's 30 frames a second
HALF_SECOND = 15
GOAL = 3000

# The table, as gizmos/make_gizmos.py builds it.
TILT, FRONT, BACK = 0.12, -3.1, 3.3
RAIL_INSIDE = 3.0
BALL_RADIUS = 0.3
FLIPPER_PIVOT_X, FLIPPER_PIVOT_Z, FLIPPER_LENGTH, FLIPPER_REST = 2.2, -1.9, 1.8, 0.5
TARGET_Z, TARGET_HALF_DEPTH = 1.9, 0.25
# Behind the row: the ball's centre further up the deck than the targets' backs.
BEHIND_Z = TARGET_Z + TARGET_HALF_DEPTH
COOLDOWN = 20  # frames a flipper takes to swing up and back down (0.4 s + 0.25 s)


def deck_height(z):
    return 0.1 + (z - FRONT) * math.tan(TILT)


def run(gizmo_run, gizmo, keys, frames):
    """The ball's position and the score at each frame, and the frames' sounds."""
    args = [gizmo_run, gizmo, "--frames", str(frames)]
    if keys:
        args += ["--keys", ",".join(f"{f}:{k}" for f, k in keys)]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    balls, scores, sounds = [], [], []
    for line in out.splitlines():
        record = json.loads(line)
        if "sound" in record:
            sounds.append((record["frame"], os.path.basename(record["sound"])))
            continue
        ball = next(o for o in record["objects"] if o["kind"] == "flyer")
        balls.append(tuple(ball["position"]))
        scores.append(record["score"])
    return balls, scores, sounds


def over_flipper(position, reach):
    """The key (1 left, x > 0; 2 right) of the flipper the ball is within reach of, or None."""
    x, _, z = position
    along = FLIPPER_PIVOT_X - abs(x)
    if along < -BALL_RADIUS or along > FLIPPER_LENGTH * math.cos(FLIPPER_REST) + BALL_RADIUS:
        return None
    # The flipper at rest runs from its pivot down the deck towards the middle.
    flipper_z = FLIPPER_PIVOT_Z - max(0.0, along) * math.tan(FLIPPER_REST)
    above = z - flipper_z
    if above < 0.0 or above > reach:
        return None
    return 1 if x > 0 else 2


def next_event(balls, after, reach):
    for f in range(max(after + 1, 1), len(balls)):
        coming_down = balls[f][2] < balls[f - 1][2] - 1e-4
        if coming_down:
            key = over_flipper(balls[f], reach)
            if key is not None:
                return f, key
    return None


def play(gizmo_run, gizmo, seed):
    rng = random.Random(seed)
    delay = rng.randint(0, 4)
    reach = rng.uniform(0.5, 1.3)
    miss_rate = rng.uniform(0.0, 0.2)
    keys = []
    handled = -1
    while True:
        # A replay is the same as the run before up to its new key, so only a stretch past
        # the last frame dealt with needs looking at; the whole minute is run at the end.
        horizon = min(FRAMES, handled + 1 + 300)
        balls, _, _ = run(gizmo_run, gizmo, keys, horizon)
        event = next_event(balls, handled, reach)
        if event is None and horizon < FRAMES:
            balls, _, _ = run(gizmo_run, gizmo, keys, FRAMES)
            event = next_event(balls, handled, reach)
        if event is None:
            break
        frame, key = event
        if rng.random() >= miss_rate and frame + delay < FRAMES:
            keys.append((frame + delay, key))
        handled = frame + COOLDOWN
    balls, scores, sounds = run(gizmo_run, gizmo, keys, FRAMES)
    return {"seed": seed, "delay": delay, "reach": reach, "miss": miss_rate, "keys": keys,
            **judge(balls, scores, sounds)}


def on_deck(position):
    x, y, z = position
    return abs(x) <= RAIL_INSIDE and FRONT <= z <= BACK and y >= deck_height(z)


def judge(balls, scores, sounds):
    hits = [f for f in range(1, len(scores)) if scores[f] != scores[f - 1]]
    crowded = [(a, b) for a, b in zip(hits, hits[1:]) if b - a < HALF_SECOND]
    from_behind = [f for f in hits
                   if balls[f][2] > BEHIND_Z or balls[f - 1][2] > BEHIND_Z]
    behind_frames = sum(1 for p in balls if p[2] > BEHIND_Z)
    goal = next((f for f, s in enumerate(scores) if s >= GOAL), None)
    bounces = sum(1 for _, name in sounds if name == "bounce.wav")
    return {"score": scores[-1], "goal_frame": goal, "on_deck": sum(map(on_deck, balls)) / len(balls),
            "crowded": crowded, "from_behind": from_behind, "behind_frames": behind_frames,
            "bounce_sounds": bounces}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("gizmo_run")
    parser.add_argument("--gizmo", default=os.path.join(HERE, "..", "gizmos", "game.kvp"))
    parser.add_argument("--games", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=4)
    o = parser.parse_args()

    with ThreadPoolExecutor(max_workers=o.jobs) as pool:
        games = list(pool.map(lambda seed: play(o.gizmo_run, o.gizmo, seed),
                              range(1, o.games + 1)))
    idle = judge(*run(o.gizmo_run, o.gizmo, [], FRAMES))

    failures = []
    for g in games:
        goal = f"{g['goal_frame'] / 30:.1f} s" if g["goal_frame"] is not None else "not reached"
        print(f"game {g['seed']:2}: delay {g['delay']} reach {g['reach']:.2f} "
              f"miss {g['miss']:.2f} keys {len(g['keys']):3}  score {g['score']:5}  "
              f"3000 at {goal:11}  on the deck {100 * g['on_deck']:.1f} %  "
              f"behind the targets {g['behind_frames']} frames  bounce sounds {g['bounce_sounds']}")
        for a, b in g["crowded"]:
            failures.append(f"game {g['seed']}: two hits' points within half a second "
                            f"(frames {a} and {b})")
        for f in g["from_behind"]:
            failures.append(f"game {g['seed']}: points at frame {f} with the ball behind "
                            "the targets")
        if g["on_deck"] < 0.9:
            failures.append(f"game {g['seed']}: the ball on the deck in only "
                            f"{100 * g['on_deck']:.1f} % of the frames")
    reached = sum(1 for g in games if g["goal_frame"] is not None)
    print(f"{reached} of {len(games)} games reach {GOAL} within the minute; "
          f"idle: score {idle['score']}, on the deck {100 * idle['on_deck']:.1f} %, "
          f"bounce sounds {idle['bounce_sounds']}")
    if reached * 10 < len(games) * 8:
        failures.append(f"only {reached} of {len(games)} games reach {GOAL}")
    if idle["score"] >= 500:
        failures.append(f"left alone the game scores {idle['score']}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
