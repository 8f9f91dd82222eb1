#!/usr/bin/python3
"""dupfind-fleet as a user runs it, with where its time goes and what crosses
the network: each phase's wall time on the coordinator (from its tasks'
submission to the last result), the coordinator's own grouping, and the
bytes of each task's arguments and result as Dask pickles them (a listing
left on its worker is passed by key). Writes them as JSON to the file named
by FLEET_PHASES, then exits as dupfind-fleet does.

    FLEET_PHASES=phases.json phases.py PACKAGE_DIR [dupfind-fleet's arguments]

PACKAGE_DIR holds the package dupfind_fleet (fleet/, or an older one's).
"""

from __future__ import annotations

import json
import os
import pickle
import resource
import sys
import time
from typing import Any

sys.path.insert(0, sys.argv[1])
arguments = sys.argv[2:]
# Dask's logs only when something is wrong, as dupfind-fleet has them (read when Dask is imported).
os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")

from dupfind_fleet import command, search  # noqa: E402

import cloudpickle  # noqa: E402
from distributed import Future  # noqa: E402

PHASES = ["listing and size counts", "first parts", "whole contents", "paths"]
figures: dict[str, Any] = {"phases": [], "grouping seconds": 0.0, "to machines": 0, "from machines": 0, "tasks": 0}


def payload(value: Any) -> int:
    """Bytes of a task's arguments or result as Dask sends them; futures go by key."""
    if isinstance(value, Future):
        return len(pickle.dumps(value.key))
    if isinstance(value, (list, tuple)) and any(isinstance(v, Future) for v in value):
        return sum(payload(v) for v in value)
    return len(cloudpickle.dumps(value))


submit = search.Fleet.submit
gather = search.Fleet.gather
started: list[float] = []


def timed_submit(self: search.Fleet, name: str, function: Any, *given: Any) -> Future:
    if not started:
        started.append(time.monotonic())
    figures["to machines"] += payload(function) + payload(list(given))
    figures["tasks"] += 1
    return submit(self, name, function, *given)


def timed_gather(self: search.Fleet, futures: Any) -> dict[str, Any]:
    results = gather(self, futures)
    now = time.monotonic()
    figures["phases"].append(now - (started.pop() if started else now))
    figures["from machines"] += sum(payload(r) for r in results.values())
    return results


def timed(function: Any) -> Any:
    def run(*given: Any, **named: Any) -> Any:
        start = time.monotonic()
        try:
            return function(*given, **named)
        finally:
            figures["grouping seconds"] += time.monotonic() - start

    return run


def main() -> int:
    search.Fleet.submit = timed_submit  # type: ignore[method-assign]
    search.Fleet.gather = timed_gather  # type: ignore[method-assign]
    search._runs = timed(search._runs)
    search.final_groups = timed(search.final_groups)

    code = 1
    start = time.monotonic()
    try:
        code = command.main(arguments)
    finally:
        figures["seconds"] = time.monotonic() - start
        figures["coordinator peak KiB"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        # The largest of the processes it waited for: a local cluster's workers and their dupfinds.
        figures["largest worker peak KiB"] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        phases = figures.pop("phases")
        figures["phases"] = dict(zip(PHASES, phases + [0.0] * (len(PHASES) - len(phases))))
        with open(os.environ["FLEET_PHASES"], "w") as out:
            json.dump(figures, out, indent=1)
    return code


# An older fleet's workers start from this module again, as __mp_main__.
if __name__ == "__main__":
    sys.exit(main())
