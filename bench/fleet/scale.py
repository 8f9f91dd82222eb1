#!/usr/bin/python3
"""The fleet at scale: where a fleet search's time goes, the bytes per file
that cross the network and the coordinator's memory, measured twice, and a
fleet of 100 machines extrapolated from them.

  real       dupfind-fleet --local over the four real trees of
             bench/fleet/run.sh (its walks and reads by dupfind), warm
  generated  dupfind-fleet --local with 8 worker processes (one per machine)
             over 5 million generated files in all: the fleet's own code,
             Dask and the coordinator, with generated_machine.py printing
             each machine's records in place of dupfind
  extrapolated  100 machines of 10 million files: each machine's part from
             the real run's cost per file (machines work at once), the
             coordinator's part and the bytes from the generated run's per
             file (it does them for the whole fleet)

    bench/fleet/scale.py            # after bench/fleet/run.sh made its trees

Settings (environment): BENCH_DIR, BENCH_FILES, BENCH_BUILD as run.sh's;
SCALE_MACHINES (8), SCALE_TOTAL (5000000), SCALE_LINK (the coordinator's
network, bytes a second: 125000000, 1 Gbit/s).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
BENCH_DIR = Path(os.environ.get("BENCH_DIR", "/tmp/dupfinder-bench-fleet"))
FILES = int(os.environ.get("BENCH_FILES", "200000"))
BUILD = Path(os.environ.get("BENCH_BUILD", REPO / "build" / "native")).resolve()
MACHINES = int(os.environ.get("SCALE_MACHINES", "8"))
TOTAL = int(os.environ.get("SCALE_TOTAL", "5000000"))
LINK = float(os.environ.get("SCALE_LINK", "125000000"))
DUPFIND = str(BUILD / "cli" / "dupfind")
PHASES = ["listing and size counts", "first parts", "whole contents", "paths"]


def fleet(arguments: list[str], environment: dict[str, str] | None = None) -> dict[str, object]:
    """One run of the fleet through phases.py, its figures and summary."""
    with tempfile.NamedTemporaryFile(suffix=".json") as figures, tempfile.NamedTemporaryFile() as results:
        run = subprocess.run(
            [sys.executable, str(HERE / "phases.py"), str(REPO / "fleet"), "--local", "-q", "--format", "json",
             "-o", results.name, *arguments],
            env=os.environ | {"FLEET_PHASES": figures.name} | (environment or {}),
            check=False,
        )
        if run.returncode != 0:
            sys.exit(f"the fleet failed: {arguments}")
        measured: dict[str, object] = json.load(open(figures.name))
        measured["summary"] = json.load(open(results.name))["summary"]
        return measured


def stand_in_seconds(times: Path) -> dict[str, float]:
    """The longest a machine's stand-in took in each mode (machines work at once)."""
    longest: dict[str, float] = {}
    for line in times.read_text().splitlines():
        _, mode, seconds = line.split()
        longest[mode] = max(longest.get(mode, 0.0), float(seconds))
    return longest


def main() -> int:
    trees = [BENCH_DIR / f"m{k}-{FILES}" / "tree" for k in range(4)]
    if not all(t.is_dir() for t in trees):
        sys.exit("make the trees first: bench/fleet/run.sh")
    empty = BENCH_DIR / "empty"
    empty.mkdir(parents=True, exist_ok=True)
    base = ["--dupfind", DUPFIND]
    baseline = fleet([*base, *(f"m{k}={empty}" for k in range(MACHINES))])
    fleet([*base, *(f"m{k}={t}" for k, t in enumerate(trees))])  # warms the page cache
    real = fleet([*base, *(f"m{k}={t}" for k, t in enumerate(trees))])

    per_machine = TOTAL // MACHINES
    times = BENCH_DIR / "scale-times"
    times.unlink(missing_ok=True)
    generated = fleet(
        ["--dupfind", str(HERE / "generated_machine.py"), *(f"m{k}=/generated/{k}" for k in range(MACHINES))],
        {"SCALE_FILES": str(per_machine), "SCALE_MACHINES": str(MACHINES), "SCALE_TIMES": str(times)},
    )
    stand_in = stand_in_seconds(times)
    report(baseline, real, generated, stand_in, per_machine)
    return 0


def kib(value: object) -> float:
    return float(value)  # type: ignore[arg-type]


def report(baseline: dict, real: dict, generated: dict, stand_in: dict[str, float], per_machine: int) -> None:
    real_files = real["summary"]["files"]
    gen_files = generated["summary"]["files"]
    print(f"real: four machines, {real_files:,} files ({os.cpu_count()} CPUs, load "
          f"{open('/proc/loadavg').read().split()[0]}); generated: {MACHINES} machines, {gen_files:,} files")
    print("\n| phase | real, s | generated, s | generated less the stand-in's own, s |\n|---|---:|---:|---:|")
    own_mode = {"listing and size counts": "list", "first parts": "first", "whole contents": "whole"}
    fleet_own: dict[str, float] = {}
    for phase in PHASES:
        g = generated["phases"][phase]
        fleet_own[phase] = max(0.0, g - stand_in.get(own_mode.get(phase, ""), 0.0))
        print(f"| {phase} | {real['phases'][phase]:.2f} | {g:.2f} | {fleet_own[phase]:.2f} |")
    for name, key in (("the coordinator's grouping", "grouping seconds"), ("the whole run", "seconds")):
        print(f"| {name} | {real[key]:.2f} | {generated[key]:.2f} | |")
    print(f"| the start and end of an empty {MACHINES}-machine run | | {baseline['seconds']:.2f} | |")

    def per_file(run: dict, files: int) -> tuple[float, float, float]:
        return (run["to machines"] / files, run["from machines"] / files,
                (kib(run["coordinator peak KiB"]) - kib(baseline["coordinator peak KiB"])) * 1024 / files)

    rt, rf, rm = per_file(real, real_files)
    gt, gf, gm = per_file(generated, gen_files)
    print("\n| per file | real | generated |\n|---|---:|---:|")
    print(f"| bytes to the machines | {rt:.1f} | {gt:.1f} |")
    print(f"| bytes from the machines | {rf:.1f} | {gf:.1f} |")
    print(f"| coordinator memory (peak less an empty run's), bytes | {rm:.0f} | {gm:.0f} |")
    print(f"| duplicates among the files | {real['summary']['duplicates'] / real_files:.1%} | "
          f"{generated['summary']['duplicates'] / gen_files:.1%} |")

    # 100 machines of 10 million files.
    machines, files = 100, 10_000_000
    fleet_files = machines * files
    machine_part = sum(real["phases"][p] for p in PHASES) - real["grouping seconds"]
    machine_seconds = machine_part / (real_files / 4) * files
    coordinator_seconds = generated["grouping seconds"] / gen_files * fleet_files
    crossing = (gt + gf) * fleet_files
    print(f"\n| {machines} machines x {files:,} files (extrapolated) | figure |\n|---|---:|")
    print(f"| each machine's walk, reads and worker (at once on every machine, the real run's {machine_part / (real_files / 4) * 1e6:.1f} µs a file) | {machine_seconds / 60:.0f} min |")
    print(f"| the coordinator's grouping (the generated run's {generated['grouping seconds'] / gen_files * 1e6:.2f} µs a file of the fleet) | {coordinator_seconds / 60:.0f} min |")
    print(f"| bytes over the network ({gt + gf:.0f} a file) | {crossing / 1e9:.0f} GB |")
    print(f"| their time on the coordinator's link ({LINK * 8 / 1e9:g} Gbit/s) | {crossing / LINK / 60:.0f} min |")
    print(f"| coordinator memory ({gm:.0f} bytes a file of the fleet) | {gm * fleet_files / 2**30:.0f} GiB |")
    worker = (kib(generated["largest worker peak KiB"]) - kib(baseline["largest worker peak KiB"])) * 1024 / per_machine
    print(f"| each worker's memory ({worker:.0f} bytes a file of its machine, the generated run's largest) | "
          f"{worker * files / 2**30:.1f} GiB |")
    print(json.dumps({"baseline": baseline, "real": real, "generated": generated, "stand-in": stand_in}, indent=1),
          file=open(BENCH_DIR / "scale.json", "w"))


if __name__ == "__main__":
    sys.exit(main())
