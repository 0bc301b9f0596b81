#!/usr/bin/env python3
"""Runs the benchmark over a generated corpus and prints the figures.

For every corpus file, in rounds: brimlet_bench measures the floor (every picture drawn, then
encoded once by libpng alone), then the binary converts the file (a whole run, under
/usr/bin/time -v for the peak resident memory); the first round also times every stage in
process. Printed: pictures per second and
milliseconds per picture, the floor and the ratio whole run / floor (medians over the rounds),
the time of each stage, and the start-up cost (selectFont, and whole runs of the one-picture
file).

Since runs use every processor, each round also measures the floor on J threads (J = the
processors the process may use, from nproc) with the one-bit floor beside it, a run with -j 1
beside the default run (and a --mono run and a --gallery run when the binary has those
options), and on split.txt both again on two processors only (taskset -c 0,1).

The output options, when the binary has them, are measured side by side in rounds of their own
(--forms-runs): on split.txt with -j 1, the default form, --mono, --scale 2 and --mono --scale 2,
their times and the bytes of the pictures they write; on large.txt, the default form, --scale 4,
--mono and --mono --scale 4, their times and peak resident memory. --forms-only measures these
alone.

--targets measures only what the encoder is held against, on split.txt, side by side with
libpng's floors in every round: -j 1 and --mono -j 1 against the floors on one thread, the
default run and --mono against the floors on J threads, the bytes of the pictures against
libpng's bytes for the same pictures (also with --smallest, in runs of its own), and peak
memory; with the machine's load average. --levels L,L... prints the table the levels were
chosen by: every picture of split.txt encoded in each form at each libdeflate level, beside
libpng's floors of the same pictures, on one thread.

usage: run_bench.py --binary BRIMLET --bench BRIMLET_BENCH --corpus DIR --scratch DIR
                    [--runs N] [--stage-runs N] [--one-runs N] [--forms-runs N] [--forms-only]
                    [--targets] [--smallest-runs N] [--levels L,L...] [--json FILE]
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
          ("draw_capture", "draw+capture"), ("encode", "PNG encoding"),
          ("file_write", "file write")]
MIB = 1024 * 1024


def whole_run(binary, corpus_file, out_root, timed_memory=True, options=(), cpus=None):
    """One run of the binary on one file: (wall seconds, peak RSS in KiB or None). options go
    before the file; cpus ("0,1") runs it under taskset on those processors only."""
    shutil.rmtree(out_root, ignore_errors=True)
    out_root.mkdir(parents=True)
    command = [str(binary), *options, "-o", str(out_root), str(corpus_file)]
    if cpus:
        command = ["taskset", "-c", cpus] + command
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


def picture_bytes(root):
    """The bytes of every picture a run wrote under root."""
    return sum(p.stat().st_size for p in root.rglob("*.png"))


def spread(times):
    """(slowest - fastest) / median, as a percentage."""
    return 100 * (max(times) - min(times)) / statistics.median(times)


def output_forms(args):
    """The output options side by side, in rounds: every variant of a file right after the one
    before, so that a load that comes and goes weighs on all of them alike. Returns the figures
    and prints them."""
    out = args.scratch / "out"
    # Each variant: its label, its options, and the label of the variant it is measured against.
    plans = [("split.txt", False, [
                 ("-j 1", ["-j", "1"], "-j 1"),
                 ("--mono -j 1", ["--mono", "-j", "1"], "-j 1"),
                 ("--scale 2 -j 1", ["--scale", "2", "-j", "1"], "-j 1"),
                 ("--mono --scale 2 -j 1", ["--mono", "--scale", "2", "-j", "1"], "--mono -j 1")]),
             ("large.txt", True, [
                 ("default", [], "default"),
                 ("--scale 4", ["--scale", "4"], "default"),
                 ("--mono", ["--mono"], "default"),
                 ("--mono --scale 4", ["--mono", "--scale", "4"], "--mono")])]
    figures = {}
    for name, memory, variants in plans:
        corpus_file = args.corpus / name
        if not corpus_file.exists():
            continue
        rows = {label: {"times": [], "rss_kib": [], "bytes": 0, "against": base}
                for label, _, base in variants}
        for _ in range(args.forms_runs):
            for label, options, _ in variants:
                seconds, rss = whole_run(args.binary, corpus_file, out, timed_memory=memory,
                                         options=options)
                rows[label]["times"].append(seconds)
                if rss is not None:
                    rows[label]["rss_kib"].append(rss)
                rows[label]["bytes"] = picture_bytes(out)
        figures[name] = rows
    shutil.rmtree(out, ignore_errors=True)

    print()
    print(f"Output forms, {args.forms_runs} rounds side by side; time and bytes against the "
          f"variant named (time: the median of the rounds' own ratios)")
    print(f"{'file':<10} {'options':<22} {'run s':>8} {'spread':>7} {'against':<12} {'time':>6} "
          f"{'bytes':>12} {'bytes':>6} {'peak RSS':>9}")
    for name, rows in figures.items():
        for label, r in rows.items():
            base = rows[r["against"]]
            r["median"] = statistics.median(r["times"])
            r["ratio"] = statistics.median(t / b for t, b in zip(r["times"], base["times"]))
            r["bytes_ratio"] = r["bytes"] / base["bytes"] if base["bytes"] else None
            rss = f"{max(r['rss_kib']) / 1024:.1f}M" if r["rss_kib"] else "-"
            print(f"{name:<10} {label:<22} {r['median']:>8.3f} {spread(r['times']):>6.0f}% "
                  f"{r['against']:<12} {r['ratio']:>6.3f} {r['bytes']:>12,} "
                  f"{r['bytes_ratio']:>6.3f} {rss:>9}")
    return figures


def load_average():
    """The machine's load average over the last minute."""
    return os.getloadavg()[0]


def ratio_row(label, ratios, limit, digits=3):
    """One target: the median of the rounds' figures, their range and whether it held."""
    med = statistics.median(ratios)
    held = "held" if med <= limit else "MISSED"
    print(f"{label:<48} {med:>9.{digits}f} {min(ratios):>9.{digits}f} {max(ratios):>9.{digits}f} "
          f"{'<= ' + format(limit, 'g'):>10} {held:>7}")
    return {"median": med, "min": min(ratios), "max": max(ratios), "limit": limit,
            "held": med <= limit, "figures": ratios}


def targets(args):
    """The encoder's targets on split.txt, in rounds, each run right after the floor it is held
    against; the --smallest runs in rounds of their own."""
    corpus_file = args.corpus / "split.txt"
    out = args.scratch / "out"
    nproc = subprocess.run(["nproc"], stdout=subprocess.PIPE, text=True).stdout.strip()
    names = ["floor", "floor_one_bit", "j1", "mono_j1", "floor_j", "floor_one_bit_j", "default",
             "mono", "smallest", "mono_smallest"]
    times = {name: [] for name in names}
    rss = {"j1": [], "default": []}
    size = {}
    loads = [load_average()]
    print(f"brimlet targets: {corpus_file.name}, {nproc} cores (nproc), {args.runs} rounds; "
          f"load average {loads[0]:.1f}", flush=True)
    for round_index in range(args.runs):
        floor = bench_json([str(args.bench), "floor", str(corpus_file)])[0]
        times["floor"].append(floor["floor"])
        times["floor_one_bit"].append(floor["floor_one_bit"])
        size["floor"], size["floor_one_bit"] = floor["floor_bytes"], floor["floor_one_bit_bytes"]
        for name, options in (("j1", ["-j", "1"]), ("mono_j1", ["--mono", "-j", "1"])):
            seconds, peak = whole_run(args.binary, corpus_file, out, options=options)
            times[name].append(seconds)
            if name in rss and peak is not None:
                rss[name].append(peak)
            size[name] = picture_bytes(out)
        floor_j = bench_json([str(args.bench), "floor-threads", nproc, str(corpus_file)])[0]
        times["floor_j"].append(floor_j["floor"])
        times["floor_one_bit_j"].append(floor_j["floor_one_bit"])
        for name, options in (("default", []), ("mono", ["--mono"])):
            seconds, peak = whole_run(args.binary, corpus_file, out, options=options)
            times[name].append(seconds)
            if name in rss and peak is not None:
                rss[name].append(peak)
            size[name] = picture_bytes(out)
        loads.append(load_average())
        print(f"  round {round_index + 1}: -j 1 {times['j1'][-1]:.2f} s (floor "
              f"{times['floor'][-1]:.2f}), --mono -j 1 {times['mono_j1'][-1]:.2f} s (1-bit floor "
              f"{times['floor_one_bit'][-1]:.2f}), default {times['default'][-1]:.2f} s (floor on "
              f"{nproc} {times['floor_j'][-1]:.2f}), --mono {times['mono'][-1]:.2f} s (1-bit "
              f"floor on {nproc} {times['floor_one_bit_j'][-1]:.2f}); load {loads[-1]:.1f}",
              flush=True)
    for _ in range(args.smallest_runs):
        for name, options in (("smallest", ["--smallest"]),
                              ("mono_smallest", ["--mono", "--smallest"])):
            times[name].append(whole_run(args.binary, corpus_file, out, timed_memory=False,
                                         options=options)[0])
            size[name] = picture_bytes(out)
        loads.append(load_average())
    shutil.rmtree(out, ignore_errors=True)

    def pairs(a, b):
        return [x / y for x, y in zip(times[a], times[b])]

    print()
    print(f"Seconds, medians (and the range) of {args.runs} rounds: " + ", ".join(
        f"{name} {statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"
        for name, values in times.items() if values))
    print(f"Bytes of the pictures: " + ", ".join(f"{name} {value:,}" for name, value in size.items()))
    print(f"Load average (1 minute) at the start and after each round: "
          + ", ".join(f"{load:.1f}" for load in loads))
    print()
    print(f"{'target (ratios: the median of the rounds own)':<48} {'figure':>9} {'least':>9} "
          f"{'most':>9} {'limit':>10} {'':>7}")
    figures = {
        "j1": ratio_row("-j 1 / 24-bit floor, one thread", pairs("j1", "floor"), 0.5),
        "mono_j1": ratio_row("--mono -j 1 / 1-bit floor, one thread",
                             pairs("mono_j1", "floor_one_bit"), 0.6),
        "default": ratio_row(f"default / 24-bit floor on {nproc} threads",
                             pairs("default", "floor_j"), 0.6),
        "mono": ratio_row(f"--mono / 1-bit floor on {nproc} threads",
                          pairs("mono", "floor_one_bit_j"), 1.5),
        "bytes": ratio_row("default bytes / libpng's 24-bit bytes",
                           [size["default"] / size["floor"]], 1.03, digits=4),
        "mono_bytes": ratio_row("--mono bytes / libpng's 1-bit bytes",
                                [size["mono"] / size["floor_one_bit"]], 1.01, digits=4),
    }
    if args.smallest_runs > 0:
        figures["smallest_bytes"] = ratio_row("--smallest bytes / libpng's 24-bit bytes",
                                              [size["smallest"] / size["floor"]], 0.88, digits=4)
        figures["mono_smallest_bytes"] = ratio_row(
            "--mono --smallest bytes / libpng's 1-bit bytes",
            [size["mono_smallest"] / size["floor_one_bit"]], 0.88, digits=4)
    if rss["j1"] and rss["default"]:
        figures["rss_j1"] = ratio_row("peak RSS -j 1, MiB", [max(rss["j1"]) / 1024], 15, 1)
        figures["rss_default"] = ratio_row("peak RSS default, MiB", [max(rss["default"]) / 1024],
                                           57, 1)
    print("The memory limits are today's figures for the identity corpus; the time and byte "
          "limits hold for any corpus.")
    return {"times": times, "bytes": size, "loads": loads, "rss_kib": rss, "targets": figures}


def level_table(args):
    """Every picture of split.txt encoded in each form at each level, beside libpng's floors."""
    corpus_file = args.corpus / "split.txt"
    rows = bench_json([str(args.bench), "levels", args.levels, str(corpus_file)])
    floor, levels = rows[0], rows[1:]
    print(f"Levels on {corpus_file.name} ({floor['pictures']} pictures, one thread, load average "
          f"{load_average():.1f}): each form's filtering and libdeflate's compression at each "
          f"level, against libpng's floor of the same pictures (its filtering and zlib at "
          f"libpng's default level); level 0 is the form's own")
    print(f"{'form':<8} {'level':>5} {'seconds':>9} {'time':>7} {'bytes':>12} {'bytes':>7}")
    reference = {"default": (floor["floor"], floor["floor_bytes"]),
                 "mono": (floor["floor_one_bit"], floor["floor_one_bit_bytes"])}
    for form, (seconds, size) in reference.items():
        print(f"{form:<8} {'libpng':>5} {seconds:>9.3f} {1:>7.3f} {size:>12,} {1:>7.4f}")
        for row in levels:
            if row["form"] == form:
                print(f"{form:<8} {row['level']:>5} {row['seconds']:>9.3f} "
                      f"{row['seconds'] / seconds:>7.3f} {row['bytes']:>12,} "
                      f"{row['bytes'] / size:>7.4f}")
    return {"floor": floor, "levels": levels}


def bench_json(command):
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", type=pathlib.Path, required=True)
    parser.add_argument("--bench", type=pathlib.Path, required=True)
    parser.add_argument("--corpus", type=pathlib.Path, required=True)
    parser.add_argument("--scratch", type=pathlib.Path, required=True)
    parser.add_argument("--runs", type=int, default=3, help="rounds per corpus file")
    parser.add_argument("--stage-runs", type=int, default=1,
                        help="rounds that also time the stages in process")
    parser.add_argument("--one-runs", type=int, default=11, help="whole runs of the one-picture file")
    parser.add_argument("--forms-runs", type=int, default=3,
                        help="rounds of the output options side by side")
    parser.add_argument("--forms-only", action="store_true",
                        help="measure the output options alone")
    parser.add_argument("--targets", action="store_true",
                        help="measure only the encoder's targets, side by side with the floors")
    parser.add_argument("--smallest-runs", type=int, default=1,
                        help="with --targets: runs of --smallest (slow), 0 for none")
    parser.add_argument("--levels", help="print the table of these libdeflate levels (1,6,12)")
    parser.add_argument("--json", type=pathlib.Path, help="also write every figure to this file")
    args = parser.parse_args()
    if args.targets or args.levels:
        figures = {}
        if args.targets:
            figures["targets"] = targets(args)
        if args.levels:
            if args.targets:
                print()
            figures["levels"] = level_table(args)
        if args.json:
            args.json.write_text(json.dumps(figures, indent=1))
        return 0
    help_text = subprocess.run([str(args.binary), "--help"], stdout=subprocess.PIPE,
                               text=True).stdout
    if args.forms_only:
        forms = output_forms(args) if "--scale" in help_text else {}
        if args.json:
            args.json.write_text(json.dumps({"forms": forms}, indent=1))
        return 0

    files = [f for f in FILES if (args.corpus / f).exists()]
    nproc = subprocess.run(["nproc"], stdout=subprocess.PIPE, text=True).stdout.strip()
    print(f"brimlet benchmark: {nproc} cores (nproc); medians of {args.runs} rounds per file, "
          f"stages timed in {min(args.stage_runs, args.runs)}", flush=True)

    # A round of one file: the floor (every picture drawn, then encoded once by libpng alone),
    # then a whole run right after, so that a load that comes and goes on the machine weighs on
    # both sides of the ratio alike. The first rounds also time the stages in process.
    stage_rows = {f: [] for f in files}
    floors = {f: [] for f in files}
    floors_j = {f: [] for f in files}
    floors_one_bit_j = {f: [] for f in files}
    mono_times = {f: [] for f in files}
    # The two-colour form, when the binary has it: measured against the one-bit floor.
    has_mono = "--mono" in help_text
    # The gallery, when the binary has it: a run with --gallery right after the default one.
    has_gallery = "--gallery" in help_text
    gallery_times = {f: [] for f in files}
    run_times = {f: [] for f in files}
    peaks = {f: [] for f in files}
    one_times_j1 = {f: [] for f in files}
    peaks_j1 = {f: [] for f in files}
    two_cores = {"default": [], "j1": []}
    stage_root = args.scratch / "stages"
    for round_index in range(args.runs):
        for f in files:
            if round_index < args.stage_runs:
                shutil.rmtree(stage_root, ignore_errors=True)
                stage_root.mkdir(parents=True)
                stage_rows[f] += bench_json([str(args.bench), "stages", str(stage_root),
                                             str(args.corpus / f)])
                shutil.rmtree(stage_root, ignore_errors=True)
            floor_row = bench_json([str(args.bench), "floor", str(args.corpus / f)])[0]
            floors[f].append(floor_row["floor"])
            seconds, rss = whole_run(args.binary, args.corpus / f, args.scratch / "out",
                                     options=["-j", "1"])
            one_times_j1[f].append(seconds)
            if rss is not None:
                peaks_j1[f].append(rss)
            floor_row = bench_json([str(args.bench), "floor-threads", nproc,
                                    str(args.corpus / f)])[0]
            floors_j[f].append(floor_row["floor"])
            floors_one_bit_j[f].append(floor_row["floor_one_bit"])
            seconds, rss = whole_run(args.binary, args.corpus / f, args.scratch / "out")
            run_times[f].append(seconds)
            if rss is not None:
                peaks[f].append(rss)
            if has_gallery:
                gallery_times[f].append(whole_run(args.binary, args.corpus / f,
                                                  args.scratch / "out", timed_memory=False,
                                                  options=["--gallery"])[0])
            if has_mono:
                mono_times[f].append(whole_run(args.binary, args.corpus / f, args.scratch / "out",
                                               timed_memory=False, options=["--mono"])[0])
            if f == "split.txt":
                for key, options in (("j1", ["-j", "1"]), ("default", [])):
                    two_cores[key].append(whole_run(args.binary, args.corpus / f,
                                                    args.scratch / "out", timed_memory=False,
                                                    options=options, cpus="0,1")[0])
        print(f"  round {round_index + 1}: " +
              ", ".join(f"{f} -j 1 {one_times_j1[f][-1]:.2f} s (floor {floors[f][-1]:.2f}), "
                        f"default {run_times[f][-1]:.2f} s (floor on {nproc} "
                        f"{floors_j[f][-1]:.2f})" for f in files), flush=True)

    stages, runs = {}, {}
    for f in files:
        rows = stage_rows[f]
        stages[f] = {key: (statistics.median(r[key] for r in rows)
                           if isinstance(rows[0][key], float) else rows[0][key])
                     for key in rows[0]}
        runs[f] = {"median": statistics.median(run_times[f]), "times": run_times[f],
                   "floor": statistics.median(floors[f]), "floors": floors[f],
                   "ratio": statistics.median(t / fl for t, fl in zip(run_times[f], floors[f])),
                   "loop_ratio": statistics.median(r["loop"] / r["floor"] for r in rows),
                   "peak_rss_kib": max(peaks[f]) if peaks[f] else None,
                   "j1_median": statistics.median(one_times_j1[f]), "j1_times": one_times_j1[f],
                   "j1_ratio": statistics.median(t / fl for t, fl in
                                                 zip(one_times_j1[f], floors[f])),
                   "floor_j": statistics.median(floors_j[f]), "floors_j": floors_j[f],
                   "default_ratio_j": statistics.median(t / fl for t, fl in
                                                        zip(run_times[f], floors_j[f])),
                   "speedup": statistics.median(a / b for a, b in
                                                zip(one_times_j1[f], run_times[f])),
                   "j1_peak_rss_kib": max(peaks_j1[f]) if peaks_j1[f] else None,
                   "floor_one_bit_j": statistics.median(floors_one_bit_j[f]),
                   "floors_one_bit_j": floors_one_bit_j[f],
                   "mono_times": mono_times[f],
                   "mono_median": statistics.median(mono_times[f]) if mono_times[f] else None,
                   "mono_ratio_one_bit_j": (statistics.median(
                       t / fl for t, fl in zip(mono_times[f], floors_one_bit_j[f]))
                       if mono_times[f] else None),
                   "mono_ratio_default": (statistics.median(
                       t / d for t, d in zip(mono_times[f], run_times[f]))
                       if mono_times[f] else None),
                   "gallery_times": gallery_times[f],
                   "gallery_median": (statistics.median(gallery_times[f])
                                      if gallery_times[f] else None),
                   "gallery_ratio_default": (statistics.median(
                       t / d for t, d in zip(gallery_times[f], run_times[f]))
                       if gallery_times[f] else None)}

    startup = bench_json([str(args.bench), "startup", "7"])[0]
    one_file = args.corpus / "one.txt"
    one_times = [whole_run(args.binary, one_file, args.scratch / "out", timed_memory=False)[0]
                 for _ in range(args.one_runs)] if one_file.exists() else []
    one_times_single = [whole_run(args.binary, one_file, args.scratch / "out",
                                  timed_memory=False, options=["-j", "1"])[0]
                        for _ in range(args.one_runs)] if one_file.exists() else []
    shutil.rmtree(args.scratch / "out", ignore_errors=True)

    print()
    print("run: whole run of the binary; floor: each picture encoded once by libpng alone;")
    print("run/floor: median of the rounds' ratios; loop/floor: the stages' export loop over the")
    print("floor measured beside it, picture by picture, in the same process")
    print(f"{'file':<12} {'pictures':>8} {'run s':>8} {'spread':>7} {'pict/s':>7} {'ms/pict':>8} "
          f"{'floor s':>8} {'run/floor':>9} {'loop/floor':>10} {'peak RSS':>9} {'input':>7} "
          f"{'largest':>8}")
    total = {"pictures": 0, "run": 0.0, "floor": 0.0, "loop": 0.0, "stage_floor": 0.0}
    for f in files:
        s, r = stages[f], runs[f]
        pictures, run, floor = s["pictures"], r["median"], r["floor"]
        total["pictures"] += pictures
        total["run"] += run
        total["floor"] += floor
        total["loop"] += s["loop"]
        total["stage_floor"] += s["floor"]
        spread = f"{100 * (max(r['times']) - min(r['times'])) / run:.0f}%"
        rss = f"{r['peak_rss_kib'] / 1024:.1f}M" if r["peak_rss_kib"] else "-"
        size = (args.corpus / f).stat().st_size
        print(f"{f:<12} {pictures:>8} {run:>8.3f} {spread:>7} {pictures / run:>7.1f} "
              f"{1000 * run / max(pictures, 1):>8.2f} {floor:>8.3f} {r['ratio']:>9.3f} "
              f"{r['loop_ratio']:>10.3f} {rss:>9} {size / MIB:>6.1f}M "
              f"{s['largest_picture'] / MIB:>7.1f}M")
    print(f"{'total':<12} {total['pictures']:>8} {total['run']:>8.3f} {'':>7} "
          f"{total['pictures'] / total['run']:>7.1f} "
          f"{1000 * total['run'] / max(total['pictures'], 1):>8.2f} {total['floor']:>8.3f} "
          f"{total['run'] / total['floor']:>9.3f} {total['loop'] / total['stage_floor']:>10.3f}")

    print()
    print(f"Threads: -j 1 against the one-thread floor, the default run against the floor on "
          f"{nproc} threads (libpng alone, pictures from a shared counter), the speed-up of the "
          f"default over -j 1, and peak RSS against 1.15 x the largest picture + 40 MiB")
    print(f"{'file':<12} {'-j 1 s':>8} {'floor1 s':>8} {'-j1/fl1':>7} {'default':>8} "
          f"{'floorJ s':>8} {'def/flJ':>7} {'speedup':>7} {'RSS -j1':>8} {'RSS def':>8} "
          f"{'RSS bound':>9}")
    for f in files:
        s, r = stages[f], runs[f]
        bound = 1.15 * s["largest_picture"] / MIB + 40
        rss1 = f"{r['j1_peak_rss_kib'] / 1024:.1f}M" if r["j1_peak_rss_kib"] else "-"
        rss = f"{r['peak_rss_kib'] / 1024:.1f}M" if r["peak_rss_kib"] else "-"
        print(f"{f:<12} {r['j1_median']:>8.3f} {r['floor']:>8.3f} {r['j1_ratio']:>7.3f} "
              f"{r['median']:>8.3f} {r['floor_j']:>8.3f} {r['default_ratio_j']:>7.3f} "
              f"{r['speedup']:>7.2f} {rss1:>8} {rss:>8} {bound:>8.1f}M")
    print()
    print(f"The one-bit floor on {nproc} threads (the same pictures packed to one bit, libpng's "
          f"low-level writer with its defaults for a 1-bit palette image)" +
          (", and --mono against it and against the default run" if has_mono else ""))
    print(f"{'file':<12} {'floorJ s':>8} {'1-bit s':>8} {'default':>8} {'spread':>7} "
          f"{'--mono':>8} {'spread':>7} {'mono/1b':>7} {'mono/def':>8}")
    for f in files:
        r = runs[f]
        spread = f"{100 * (max(r['times']) - min(r['times'])) / r['median']:.0f}%"
        if r["mono_median"]:
            low, high = min(r["mono_times"]), max(r["mono_times"])
            mono_spread = f"{100 * (high - low) / r['mono_median']:.0f}%"
            mono = (f"{r['mono_median']:>8.3f} {mono_spread:>7} {r['mono_ratio_one_bit_j']:>7.3f} "
                    f"{r['mono_ratio_default']:>8.3f}")
        else:
            mono = f"{'-':>8} {'-':>7} {'-':>7} {'-':>8}"
        print(f"{f:<12} {r['floor_j']:>8.3f} {r['floor_one_bit_j']:>8.3f} {r['median']:>8.3f} "
              f"{spread:>7} {mono}")
    if has_gallery:
        print()
        print("--gallery beside the default run (the median of the rounds' ratios), and what it "
              "adds in process (each entry's words and record, the pages and the manifest written)")
        print(f"{'file':<12} {'default':>8} {'gallery':>8} {'gal/def':>7} {'in process':>10} "
              f"{'of loop':>7}")
        for f in files:
            r, s = runs[f], stages[f]
            print(f"{f:<12} {r['median']:>8.3f} {r['gallery_median']:>8.3f} "
                  f"{r['gallery_ratio_default']:>7.3f} {s['gallery']:>10.3f} "
                  f"{100 * s['gallery'] / s['loop']:>6.1f}%")
    if two_cores["j1"]:
        j1, both = statistics.median(two_cores["j1"]), statistics.median(two_cores["default"])
        print(f"split.txt on two processors (taskset -c 0,1): -j 1 {j1:.3f} s, default "
              f"{both:.3f} s, speed-up {j1 / both:.2f}")

    print()
    print("In-process stages, seconds (share of the export loop); floor = one libpng encoding")
    print(f"{'file':<12} " + " ".join(f"{label:>14}" for _, label in STAGES) +
          f" {'other':>14} {'floor':>8}")
    sums = {key: 0.0 for key, _ in STAGES}
    sums["loop"] = sums["floor"] = 0.0
    for f in files:
        for key in sums:
            sums[key] += stages[f][key]
    for name, s in [(f, stages[f]) for f in files] + [("total", sums)]:
        loop = s["loop"]
        other = loop - sum(s[key] for key, _ in STAGES if key != "decode_split")
        cells = [f"{s[key]:>7.3f} ({100 * s[key] / loop:>4.1f}%)" for key, _ in STAGES]
        print(f"{name:<12} " + " ".join(cells) +
              f" {other:>7.3f} ({100 * other / loop:>4.1f}%) {s['floor']:>8.3f}")
    print(f"draw+capture / one encoding (floor): {100 * sums['draw_capture'] / sums['floor']:.1f}%")

    print()
    one = statistics.median(one_times) if one_times else float("nan")
    print(f"start-up: selectFont first call {1000 * startup['select_font_first']:.1f} ms, "
          f"median {1000 * startup['select_font_median']:.1f} ms ({startup['runs']} calls); "
          f"one-picture run median {1000 * one:.1f} ms ({len(one_times)} runs), with -j 1 "
          f"{1000 * statistics.median(one_times_single) if one_times_single else float('nan'):.1f}"
          f" ms")

    forms = output_forms(args) if "--scale" in help_text and args.forms_runs > 0 else {}

    if args.json:
        args.json.write_text(json.dumps({"nproc": nproc, "stages": stages, "runs": runs,
                                         "startup": startup, "one_picture_runs": one_times,
                                         "one_picture_runs_j1": one_times_single,
                                         "two_cores": two_cores, "forms": forms},
                                        indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
