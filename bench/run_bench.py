#!/usr/bin/env python3
"""Runs the benchmark over a generated corpus and prints the figures.

For every corpus file: the whole run of the binary (median of several runs, each under
/usr/bin/time -v for the peak resident memory), pictures per second and milliseconds per
picture, the floor (every picture encoded once by libpng alone, measured by brimlet_bench in
the same benchmark run) and the ratio whole run / floor; then the in-process time of each stage;
then the start-up cost (selectFont, and whole runs of the one-picture file).

usage: run_bench.py --binary BRIMLET --bench BRIMLET_BENCH --corpus DIR --scratch DIR
                    [--runs N] [--one-runs N] [--json FILE]
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import time

FILES = ["split.txt", "pairs.txt", "headers.txt", "large.txt", "one.txt"]
STAGES = [("decode_split", "decode+split"), ("measure", "measure"),
          ("draw_capture", "draw+capture"), ("size_query", "size query"),
          ("png_write", "PNG write"), ("file_write", "file write")]
MIB = 1024 * 1024


def whole_run(binary, corpus_file, out_root, timed_memory=True):
    """One run of the binary on one file: (wall seconds, peak RSS in KiB or None)."""
    shutil.rmtree(out_root, ignore_errors=True)
    out_root.mkdir(parents=True)
    command = [str(binary), "-o", str(out_root), str(corpus_file)]
    report = out_root.parent / "time.txt"
    if timed_memory:
        command = ["/usr/bin/time", "-v", "-o", str(report)] + command
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    rss = None
    if timed_memory:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read_text())
        rss = int(match.group(1)) if match else None
    return seconds, rss


def bench_json(command):
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", type=pathlib.Path, required=True)
    parser.add_argument("--bench", type=pathlib.Path, required=True)
    parser.add_argument("--corpus", type=pathlib.Path, required=True)
    parser.add_argument("--scratch", type=pathlib.Path, required=True)
    parser.add_argument("--runs", type=int, default=3, help="rounds: whole runs per corpus file")
    parser.add_argument("--stage-runs", type=int, default=None,
                        help="rounds that also run the in-process stages (default: all)")
    parser.add_argument("--one-runs", type=int, default=11, help="whole runs of the one-picture file")
    parser.add_argument("--json", type=pathlib.Path, help="also write every figure to this file")
    args = parser.parse_args()

    if args.stage_runs is None:
        args.stage_runs = args.runs
    args.stage_runs = max(1, min(args.stage_runs, args.runs))
    files = [f for f in FILES if (args.corpus / f).exists()]
    cores = os.cpu_count()
    nproc = subprocess.run(["nproc"], stdout=subprocess.PIPE, text=True).stdout.strip()
    print(f"brimlet benchmark: {nproc} cores (nproc); medians of {args.runs} whole runs and "
          f"{args.stage_runs} in-process runs per file", flush=True)

    # Rounds: the in-process stages and floor, then one whole run of each file. Interleaving
    # them lets a passing load on the machine touch both sides of the ratio alike.
    stage_rows = {f: [] for f in files}
    run_times = {f: [] for f in files}
    peaks = {f: [] for f in files}
    stage_root = args.scratch / "stages"
    for round_index in range(args.runs):
        if round_index < args.stage_runs:
            shutil.rmtree(stage_root, ignore_errors=True)
            stage_root.mkdir(parents=True)
            for row in bench_json([str(args.bench), "stages", str(stage_root)] +
                                  [str(args.corpus / f) for f in files]):
                stage_rows[row["file"]].append(row)
            shutil.rmtree(stage_root, ignore_errors=True)
        for f in files:
            seconds, rss = whole_run(args.binary, args.corpus / f, args.scratch / "out")
            run_times[f].append(seconds)
            if rss is not None:
                peaks[f].append(rss)
        print(f"  round {round_index + 1}: " +
              ", ".join(f"{f} {run_times[f][-1]:.2f} s" for f in files), flush=True)
    stages = {}
    for f in files:
        rows = stage_rows[f]
        stages[f] = {key: statistics.median(r[key] for r in rows) if isinstance(rows[0][key], float)
                     else rows[0][key] for key in rows[0]}
        stages[f]["floor_runs"] = [r["floor"] for r in rows]
    runs = {f: {"median": statistics.median(run_times[f]), "times": run_times[f],
                "peak_rss_kib": max(peaks[f]) if peaks[f] else None} for f in files}

    startup = bench_json([str(args.bench), "startup", "7"])[0]
    one_file = args.corpus / "one.txt"
    one_times = [whole_run(args.binary, one_file, args.scratch / "out", timed_memory=False)[0]
                 for _ in range(args.one_runs)] if one_file.exists() else []
    shutil.rmtree(args.scratch / "out", ignore_errors=True)

    print()
    print(f"{'file':<12} {'pictures':>8} {'run s':>8} {'spread':>7} {'pict/s':>8} {'ms/pict':>8} "
          f"{'floor s':>8} {'run/floor':>9} {'peak RSS':>9} {'input':>8} {'largest':>8}")
    total = {"pictures": 0, "run": 0.0, "floor": 0.0}
    for f in files:
        s, r = stages[f], runs[f]
        pictures, run, floor = s["pictures"], r["median"], s["floor"]
        total["pictures"] += pictures
        total["run"] += run
        total["floor"] += floor
        rss = f"{r['peak_rss_kib'] / 1024:.1f}M" if r["peak_rss_kib"] else "-"
        size = (args.corpus / f).stat().st_size
        spread = f"{100 * (max(r['times']) - min(r['times'])) / run:.0f}%"
        print(f"{f:<12} {pictures:>8} {run:>8.3f} {spread:>7} {pictures / run:>8.1f} "
              f"{1000 * run / max(pictures, 1):>8.2f} {floor:>8.3f} {run / floor:>9.3f} "
              f"{rss:>9} {size / MIB:>7.1f}M {s['largest_picture'] / MIB:>7.1f}M")
    print(f"{'total':<12} {total['pictures']:>8} {total['run']:>8.3f} {'':>7} "
          f"{total['pictures'] / total['run']:>8.1f} "
          f"{1000 * total['run'] / max(total['pictures'], 1):>8.2f} {total['floor']:>8.3f} "
          f"{total['run'] / total['floor']:>9.3f}")

    print()
    print("In-process stages, seconds (share of the export loop); floor = one libpng encoding")
    print(f"{'file':<12} " + " ".join(f"{label:>14}" for _, label in STAGES) +
          f" {'other':>14} {'floor':>8}")
    sums = {key: 0.0 for key, _ in STAGES}
    sums["loop"] = sums["floor"] = 0.0
    for f in files:
        s = stages[f]
        for key in sums:
            sums[key] += s[key]
    for name, s in [(f, stages[f]) for f in files] + [("total", sums)]:
        loop = s["loop"]
        other = loop - sum(s[key] for key, _ in STAGES if key != "decode_split")
        cells = [f"{s[key]:>7.3f} ({100 * s[key] / loop:>4.1f}%)" for key, _ in STAGES]
        print(f"{name:<12} " + " ".join(cells) +
              f" {other:>7.3f} ({100 * other / loop:>4.1f}%) {s['floor']:>8.3f}")
    draw_share = sums["draw_capture"] / sums["floor"]
    print(f"draw+capture / one encoding (floor): {100 * draw_share:.1f}%")

    print()
    one = statistics.median(one_times) if one_times else float("nan")
    print(f"start-up: selectFont first call {1000 * startup['select_font_first']:.1f} ms, "
          f"median {1000 * startup['select_font_median']:.1f} ms ({startup['runs']} calls); "
          f"one-picture run median {1000 * one:.1f} ms ({len(one_times)} runs)")

    if args.json:
        args.json.write_text(json.dumps({"nproc": nproc, "cores": cores, "stages": stages,
                                         "runs": runs, "startup": startup,
                                         "one_picture_runs": one_times}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
