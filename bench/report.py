#!/usr/bin/env python3
"""Runs the benchmarks with interleaved repetitions and reports, as Markdown:

1. each planner's ratio to the floor of its output (and to a memset of the
   same bytes), taken per repetition and reported as the median of those
   ratios, with its target's verdict;
2. the median time of every benchmark, with the absolute targets' verdicts;
3. the list of verdicts.

With --markdown it prints instead the README's two tables, which are pasted
from this mode's output unchanged: the ratios with their verdicts, and the
medians of the planners (without the floors) with the absolute targets.

A benchmark and its floor are paired by repetition index. With random
interleaving every repetition of every benchmark runs in its own slot of one
shuffled order, so no benchmark profits from a quiet moment the others miss.

Usage: report.py [BINARY] [--repetitions N] [--min-time SECONDS] [--markdown] [extra benchmark flags...]
"""
import argparse
import json
import statistics
import subprocess
import sys

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("binary", nargs="?", default="build/release/bench/norax_bench")
parser.add_argument("--repetitions", type=int, default=11)
parser.add_argument("--min-time", default="0.2", help="seconds each repetition runs at least")
parser.add_argument("--markdown", action="store_true", help="print the README's tables only")
args, passthrough = parser.parse_known_args()

raw = subprocess.run(
    [args.binary, f"--benchmark_repetitions={args.repetitions}", "--benchmark_enable_random_interleaving=true",
     f"--benchmark_min_time={args.min_time}", "--benchmark_format=json", *passthrough],
    check=True, capture_output=True, text=True).stdout

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# name -> {repetition index -> real time in ns}. Without report_aggregates_only
# each repetition is listed on its own (run_type "iteration"), followed by the
# aggregates (run_type "aggregate"), which are left aside: the medians are
# taken here, over the same figures the ratios use.
times: dict[str, dict[int, float]] = {}
errors: dict[str, str] = {}
for b in json.loads(raw)["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    if b.get("error_occurred"):
        errors[b["run_name"]] = b.get("error_message", "error")
        continue
    times.setdefault(b["run_name"], {})[b.get("repetition_index", 0)] = b["real_time"] * SCALE[b["time_unit"]]

# What each benchmark measures, in the order the time table lists them.
LABELS = {
    "BM_TopologyQ420": "`Topology::q420()`",
    "BM_PointToPoint": "`point_to_point`, 4096 varied plans",
    "BM_Floor_PointToPointPlan": "floor: one `Plan` written with 16-byte stores",
    "BM_Memset_PointToPointPlan": "memset of one `Plan`",
    "BM_Multicast1471ReceiversSorted": "`multicast`, tile 0 to the 1471 others, 1 word, sorted",
    "BM_Multicast1471ReceiversShuffled": "`multicast`, tile 0 to the 1471 others, 1 word, shuffled",
    "BM_Floor_Multicast1471Rows": "floor: 1471 rows allocated and written, and the sender row",
    "BM_Memset_Multicast1471Rows": "memset of the same 1472 rows",
    "BM_Multicast16Receivers1Word": "`multicast`, 16 receivers, 1 word",
    "BM_Multicast16Receivers4096Words": "`multicast`, 16 receivers, 4096 words",
    "BM_Floor_Multicast16Rows": "floor: 16 rows allocated and written, and the sender row",
    "BM_Memset_Multicast16Rows": "memset of the same 17 rows",
    "BM_PlanProgramBuilder": "`PlanProgramBuilder`, two rows and `finish`",
    "BM_RowPostProcessing": "offset + both patches + finalise",
    "BM_PlanTileToHost1MiB": "`plan_tile_to_host`, 1 MiB at host offset 0 (4096 chunks)",
    "BM_Floor_Chunks4096": "floor: 4096 chunks allocated and written",
    "BM_Memset_Chunks4096": "memset of 4096 chunks",
    "BM_PlanTileToHost64KiBAt4": "`plan_tile_to_host`, 64 KiB at host offset 4 (368 chunks)",
    "BM_Floor_Chunks368": "floor: 368 chunks allocated and written",
    "BM_Memset_Chunks368": "memset of 368 chunks",
    "BM_PlanTileToHostFailing4GiB": "`plan_tile_to_host(0, 0, 0, 0xFFFFFFFC)`, failing",
    "BM_TileToHostTargetProgramFailing4GiB": "tile-to-host target program of the same transfer, failing",
    "BM_PlanHostToTile16KiB": "`plan_host_to_tile`, 16 KiB",
    "BM_TileToHostTargetProgram2KiB": "`assemble_tile_to_host_target_program`, 2 KiB",
    "BM_HostWrappers": "the three wrappers",
    "BM_DisabledEventSite": "a disabled event site",
    "BM_PointToPointDecliningSubscriber": "`point_to_point`, declining subscriber",
    "BM_PointToPointRecordingSubscriber": "`point_to_point`, recording subscriber",
}

# (benchmark, floor, memset lower bound, times of the benchmark per floor at most, or None)
RATIOS = [
    ("BM_Multicast1471ReceiversSorted", "BM_Floor_Multicast1471Rows", "BM_Memset_Multicast1471Rows", 2.0),
    ("BM_Multicast1471ReceiversShuffled", "BM_Floor_Multicast1471Rows", "BM_Memset_Multicast1471Rows", 2.0),
    ("BM_PlanTileToHost1MiB", "BM_Floor_Chunks4096", "BM_Memset_Chunks4096", 1.5),
    ("BM_PlanTileToHost64KiBAt4", "BM_Floor_Chunks368", "BM_Memset_Chunks368", 4.0),
    ("BM_Multicast16Receivers1Word", "BM_Floor_Multicast16Rows", "BM_Memset_Multicast16Rows", None),
    ("BM_PointToPoint", "BM_Floor_PointToPointPlan", "BM_Memset_PointToPointPlan", None),
]

# A benchmark measured in units of another: (benchmark, unit, times the unit at most).
IN_UNITS_OF = [
    ("BM_Multicast16Receivers1Word", "BM_PointToPoint", 9.0),
]

# benchmark -> (target in ns, per-item divisor, unit of the divided figure)
ABSOLUTE = {
    "BM_TopologyQ420": (2000.0, 1, ""),
    "BM_PointToPoint": (20.0, 1, ""),
    "BM_Multicast1471ReceiversSorted": (15000.0, 1, ""),
    "BM_Multicast1471ReceiversShuffled": (15000.0, 1, ""),
    "BM_PlanTileToHost1MiB": (5.0, 4096, " per chunk"),
    # "Well under 1 ms": a tenth of it.
    "BM_PlanTileToHostFailing4GiB": (100000.0, 1, ""),
    "BM_TileToHostTargetProgramFailing4GiB": (100000.0, 1, ""),
    "BM_DisabledEventSite": (1.0, 1, ""),
}


def fmt(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.2f} µs" if ns >= 1e3 else f"{ns:.2f} ns"


def label(name):
    return LABELS.get(name, f"`{name}`")


def per_repetition(numerator, denominator, factor=1.0):
    """The ratios numerator / (factor * denominator) of the repetitions both have."""
    a, b = times.get(numerator, {}), times.get(denominator, {})
    return [a[i] / (factor * b[i]) for i in sorted(a.keys() & b.keys())]


def median_time(name):
    return statistics.median(times[name].values())


def ratio_figures(name, floor, memset):
    """What both reports show of a planner against its floor: the median of the
    per-repetition ratios, their range, and the medians to the memset and of the
    floor to the memset (as text, empty when not measured); None when the
    planner or its floor was not measured."""
    to_floor = per_repetition(name, floor)
    if not to_floor:
        return None
    to_memset = per_repetition(name, memset)
    floor_memset = per_repetition(floor, memset)
    return {
        "ratio": statistics.median(to_floor),
        "spread": f"({min(to_floor):.2f}–{max(to_floor):.2f})",
        "memset": f"{statistics.median(to_memset):.2f}×" if to_memset else "",
        "floor_memset": f"{statistics.median(floor_memset):.2f}" if floor_memset else "",
    }


def print_full_report():
    """The ratio table, the time table and the list of verdicts."""
    verdicts = []

    print(f"{args.repetitions} interleaved repetitions; ratios are medians of the per-repetition ratios.\n")
    print("| operation | ratio to floor | ratio to memset | floor / memset | target |")
    print("|---|---|---|---|---|")
    for name, floor, memset, target in RATIOS:
        figures = ratio_figures(name, floor, memset)
        if figures is None:
            print(f"| {label(name)} | not measured | | | |")
            continue
        ratio = figures["ratio"]
        verdict = ""
        if target is not None:
            met = ratio <= target
            verdict = f"≤ {target:.1f}×: {'met' if met else 'MISSED'}"
            verdicts.append((met, f"{label(name)}: {ratio:.2f}× its floor, target ≤ {target:.1f}×"))
        print(f"| {label(name)} | {ratio:.2f}× {figures['spread']} | {figures['memset']} | "
              f"{figures['floor_memset']} | {verdict} |")
    for name, unit, most in IN_UNITS_OF:
        ratios = per_repetition(name, unit)
        if not ratios:
            continue
        units = statistics.median(ratios)
        met = units <= most
        print(f"| {label(name)} | {units:.2f} × {label(unit)} | | | ≤ {most:g} of them: {'met' if met else 'MISSED'} |")
        verdicts.append((met, f"{label(name)}: the cost of {units:.2f} × {label(unit)}, target ≤ {most:g}"))

    print()
    print("| operation | median | fastest–slowest | target |")
    print("|---|---|---|---|")
    order = [n for n in LABELS if n in times] + sorted(n for n in times if n not in LABELS)
    for name in order:
        ns = median_time(name)
        spread = f"{fmt(min(times[name].values()))}–{fmt(max(times[name].values()))}"
        verdict = ""
        if name in ABSOLUTE:
            target, per, unit = ABSOLUTE[name]
            value = ns / per
            met = value <= target
            verdict = f"≤ {fmt(target)}{unit}: {'met' if met else 'MISSED'}" + (f" ({fmt(value)}{unit})" if per > 1 else "")
            verdicts.append((met, f"{label(name)}: {fmt(value)}{unit}, target ≤ {fmt(target)}{unit}"))
        print(f"| {label(name)} | {fmt(ns)} | {spread} | {verdict} |")
    for name, message in sorted(errors.items()):
        print(f"| {label(name)} | failed: {message} | | |")
        verdicts.append((False, f"{label(name)}: {message}"))

    print()
    for met, text in verdicts:
        print(f"- {'met' if met else 'MISSED'}: {text}")
    missed = sum(1 for met, _ in verdicts if not met)
    print(f"\n{len(verdicts) - missed} of {len(verdicts)} targets met.")


# The README's time table: a row per operation, with the benchmarks it shows
# side by side ("; " between their medians). Benchmarks in no row, other than
# the floors and memsets, get a row of their own, so none drops out unseen.
README_TIMES = [
    ("`Topology::q420()`", ["BM_TopologyQ420"]),
    ("`point_to_point`, 4096 varied plans", ["BM_PointToPoint"]),
    ("`multicast`, tile 0 to the 1471 others, 1 word (sorted; shuffled)",
     ["BM_Multicast1471ReceiversSorted", "BM_Multicast1471ReceiversShuffled"]),
    ("`multicast`, 16 receivers, 1 word; 4096 words", ["BM_Multicast16Receivers1Word", "BM_Multicast16Receivers4096Words"]),
    ("`PlanProgramBuilder`, two rows and `finish`", ["BM_PlanProgramBuilder"]),
    ("offset + both patches + finalise", ["BM_RowPostProcessing"]),
    ("`plan_tile_to_host`, 1 MiB (4096 chunks)", ["BM_PlanTileToHost1MiB"]),
    ("`plan_tile_to_host`, 64 KiB at host offset 4 (368 chunks)", ["BM_PlanTileToHost64KiBAt4"]),
    ("`plan_tile_to_host(0, 0, 0, 0xFFFFFFFC)`, which fails", ["BM_PlanTileToHostFailing4GiB"]),
    ("the tile-to-host target program of the same transfer, which fails", ["BM_TileToHostTargetProgramFailing4GiB"]),
    ("`plan_host_to_tile`, 16 KiB", ["BM_PlanHostToTile16KiB"]),
    ("`assemble_tile_to_host_target_program`, 2 KiB", ["BM_TileToHostTargetProgram2KiB"]),
    ("the three wrappers", ["BM_HostWrappers"]),
    ("a disabled event site", ["BM_DisabledEventSite"]),
    ("`point_to_point`, declining subscriber", ["BM_PointToPointDecliningSubscriber"]),
    ("`point_to_point`, recording subscriber", ["BM_PointToPointRecordingSubscriber"]),
]

# What the README calls a unit of IN_UNITS_OF.
UNIT_NOUNS = {"BM_PointToPoint": ("`point_to_point` plans", "plans")}


def short(ns):
    """A time to three significant figures (two below 1 ns), in ns, µs or ms."""
    for scale, unit in ((1e6, "ms"), (1e3, "µs"), (1.0, "ns")):
        if ns >= scale or unit == "ns":
            value = ns / scale
            break
    digits = 0 if value >= 100 else 1 if value >= 10 else 2
    return f"{value:.{digits}f} {unit}"


def short_target(ns):
    for scale, unit in ((1e6, "ms"), (1e3, "µs"), (1.0, "ns")):
        if ns >= scale or unit == "ns":
            return f"{ns / scale:g} {unit}"


def print_readme_tables():
    """The README's ratio table and time table, in its columns and wording."""
    print("| operation | ratio to floor | ratio to memset | target |")
    print("|---|---|---|---|")
    for name, floor, memset, target in RATIOS:
        figures = ratio_figures(name, floor, memset)
        if figures is None:
            print(f"| {label(name)} | not measured | | |")
            continue
        ratio = figures["ratio"]
        cell = f"{ratio:.2f}× {figures['spread']}"
        verdict = ""
        if target is not None:
            verdict = f"≤ {target:.1f}×: {'met' if ratio <= target else 'missed'}"
        for measured, unit, most in IN_UNITS_OF:
            in_units = per_repetition(measured, unit)
            if measured != name or not in_units:
                continue
            units = statistics.median(in_units)
            noun, short_noun = UNIT_NOUNS.get(unit, (f"× {label(unit)}", f"× {label(unit)}"))
            cell += f", or {units:.2f} {noun}"
            verdict = f"≤ {most:g} {short_noun}: {'met' if units <= most else 'missed'}"
        print(f"| {label(name)} | {cell} | {figures['memset']} | {verdict} |" if verdict
              else f"| {label(name)} | {cell} | {figures['memset']} | |")

    print()
    print("| operation | median | target |")
    print("|---|---|---|")
    shown = {n for _, names in README_TIMES for n in names}
    rows = README_TIMES + [(label(n), [n]) for n in sorted(times) if n not in shown
                           and not n.startswith(("BM_Floor_", "BM_Memset_"))]
    for text, names in rows:
        names = [n for n in names if n in times]
        if not names:
            continue
        cell = "; ".join(short(median_time(n)) for n in names)
        verdict = ""
        targets = [ABSOLUTE[n] for n in names if n in ABSOLUTE]
        if targets:
            target, per, unit = targets[0]
            values = [median_time(n) / per for n in names if n in ABSOLUTE]
            if per > 1:
                cell += f" ({'; '.join(short(v) for v in values)}{unit})"
            met = all(v <= target for v in values)
            verdict = f"≤ {short_target(target)}{unit}: {'met' if met else 'missed'}"
        print(f"| {text} | {cell} | {verdict} |" if verdict else f"| {text} | {cell} | |")
    for name, message in sorted(errors.items()):
        print(f"| {label(name)} | failed: {message} | |")


if args.markdown:
    print_readme_tables()
else:
    print_full_report()
sys.exit(0)
