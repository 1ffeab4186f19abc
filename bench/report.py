#!/usr/bin/env python3
"""Runs the benchmarks with repetitions and prints each median, its ratio to
the floor measured in the same run, and whether it meets its target."""
import json
import subprocess
import sys

binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/norax_bench"
raw = subprocess.run(
    [binary, "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
    check=True, capture_output=True, text=True).stdout
medians = {}
for b in json.loads(raw)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        medians[b["run_name"]] = (b["real_time"] * scale, b)

# benchmark -> (floor benchmark or None, target in ns or None, per-item divisor)
FLOORS = {
    "BM_PointToPoint": ("BM_Floor_CopyPlan", 20.0, 1),
    "BM_Multicast1471Receivers": ("BM_Floor_Write1471Rows", 15000.0, 1),
    "BM_TopologyQ420": (None, 2000.0, 1),
    "BM_PlanTileToHost1MiB": (None, 5.0, 4096),
    "BM_DisabledEventSite": (None, 1.0, 1),
}

def fmt(ns):
    return f"{ns / 1e3:.2f} µs" if ns >= 1e3 else f"{ns:.2f} ns"

print(f"| operation | median | ratio to floor | target |")
print(f"|---|---|---|---|")
for name, (ns, _) in medians.items():
    floor, target, per = FLOORS.get(name, (None, None, 1))
    ratio = f"{ns / medians[floor][0]:.2f}" if floor in medians else ""
    verdict = ""
    if target is not None:
        value = ns / per
        unit = " per chunk" if per > 1 else ""
        verdict = f"{'met' if value <= target else 'MISSED'}: {fmt(value)}{unit} against {fmt(target)}"
        if name == "BM_Multicast1471Receivers" and floor in medians:
            within = ns <= 2.0 * medians[floor][0]
            verdict += f"; {'met' if within else 'MISSED'}: {ns / medians[floor][0]:.2f}x floor against 2.0x"
    print(f"| {name} | {fmt(ns)} | {ratio} | {verdict} |")
