#!/usr/bin/env python3
"""Times --update on an archive: a full run, a run on the unchanged archive, a run after one edit.

The archive is 40 collection files of 50 pictures each (2,000 pictures, the pictures of
make_corpus.py) in 8 folders, converted with `--gallery --update -o OUT -r archive`. Each round
makes a fresh output with a full run, then runs the same command on it unchanged, then edits one
file (its pictures change) and runs it again; after each update run it checks from the stamps
which collections were converted: none for the unchanged archive, exactly the edited one after
the edit. Prints the medians, the fastest and slowest of each kind, and the ratio of the update
run to the full run of the same round (the median of the rounds' own ratios), with the load
average before and after.

usage: archive_bench.py --binary BRIMLET --scratch DIR [--runs N] [--threads J]
"""

import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import make_corpus  # noqa: E402

FOLDERS = 8
FILES_PER_FOLDER = 5
PICTURES_PER_FILE = 50


def make_archive(top, seed):
    rng = random.Random(seed)
    files = []
    for f in range(FOLDERS):
        folder = top / f"folder{f}"
        folder.mkdir(parents=True, exist_ok=True)
        for k in range(FILES_PER_FOLDER):
            pictures = [make_corpus.picture(rng) for _ in range(PICTURES_PER_FILE)]
            path = folder / f"set{k}.txt"
            path.write_bytes(make_corpus.split_lines(pictures).encode("cp932"))
            files.append(path)
    return files


def stamps(out):
    """Each stamp's inode by its collection: a collection converted again has a new stamp."""
    found = {}
    for path in out.rglob("brimlet.stamp"):
        found[str(path.parent.relative_to(out))] = path.stat().st_ino
    return found


def timed(command, cwd):
    start = time.monotonic()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)}: status {result.returncode}: {result.stderr.decode()}")
    return elapsed


def spread(values):
    return f"median {statistics.median(values):.4f} s (fastest {min(values):.4f}, slowest {max(values):.4f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--scratch", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0, help="-j for every run (0: the default)")
    args = parser.parse_args()

    work = args.scratch / "archive-bench"
    shutil.rmtree(work, ignore_errors=True)
    files = make_archive(work / "archive", 20261231)
    edited = files[17]
    original = edited.read_bytes()
    rng = random.Random(7)
    other = make_corpus.split_lines([make_corpus.picture(rng) for _ in range(PICTURES_PER_FILE)])
    edits = [other.encode("cp932"), original]
    command = [args.binary, "--gallery", "--update", "-o", "out", "-r", "archive"]
    if args.threads:
        command[1:1] = ["-j", str(args.threads)]

    load_before = os.getloadavg()
    full, unchanged, one = [], [], []
    for round_ in range(args.runs):
        shutil.rmtree(work / "out", ignore_errors=True)
        (work / "out").mkdir()
        full.append(timed(command, work))
        before = stamps(work / "out")
        if len(before) != len(files):
            sys.exit(f"round {round_}: {len(before)} stamps after the full run, not {len(files)}")
        unchanged.append(timed(command, work))
        if stamps(work / "out") != before:
            sys.exit(f"round {round_}: the unchanged archive was converted again")
        edited.write_bytes(edits[round_ % 2])
        one.append(timed(command, work))
        after = stamps(work / "out")
        converted = sorted(c for c in after if after[c] != before.get(c))
        expected = [str(pathlib.Path("archive") / edited.parent.name / "set2_txt")]
        if converted != expected:
            sys.exit(f"round {round_}: converted {converted}, not {expected}")
    edited.write_bytes(original)
    load_after = os.getloadavg()

    print(f"archive: {len(files)} files, {len(files) * PICTURES_PER_FILE} pictures; "
          f"{' '.join(command[1:])}; {args.runs} rounds")
    print(f"load average (1, 5, 15 min): before {load_before[0]:.1f} {load_before[1]:.1f} "
          f"{load_before[2]:.1f}, after {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}")
    print(f"full run:                 {spread(full)}")
    print(f"unchanged, --update:      {spread(unchanged)}")
    print(f"one file edited, --update: {spread(one)}  (only that file converted)")
    ratios = [u / f for u, f in zip(unchanged, full)]
    print(f"unchanged / full:         median {statistics.median(ratios):.4f} "
          f"(from {min(ratios):.4f} to {max(ratios):.4f}; target at most 0.05)")
    ratios = [o / f for o, f in zip(one, full)]
    print(f"one edited / full:        median {statistics.median(ratios):.4f} "
          f"(from {min(ratios):.4f} to {max(ratios):.4f}; one file of {len(files)} is "
          f"{1 / len(files):.4f})")


if __name__ == "__main__":
    main()
