"""The cluster of --local: a scheduler in this process and one plain worker
process per machine name, on loopback. The workers start first, before this
process imports Dask, so that their own start (Python and Dask's import, the
most of it) runs beside it; each reads the scheduler's address on its
standard input, once there is one, and ends as soon as that input closes, so
that none outlives this process however it ends. No nanny (a worker it
restarted would be a machine lost all the same), no dashboard, and no memory
limit: a machine's listing has to stay in its worker, never spilled to disk,
paused or killed for its size."""

from __future__ import annotations

import subprocess
import sys
from collections.abc import Iterator
from contextlib import contextmanager

# The worker's program, given to `python3 -c` with its name as argument.
WORKER = """\
import asyncio, os, sys, threading
sys.modules["pandas"] = None
from distributed import Worker
address = sys.stdin.readline().strip()
if not address:
    sys.exit(0)
def watch():
    sys.stdin.read()
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
async def serve():
    async with Worker(address, name=sys.argv[1], nthreads=1, host="127.0.0.1", dashboard=False,
                      memory_limit=0, silence_logs=50) as worker:
        await worker.finished()
asyncio.run(serve())
"""


Workers = list["subprocess.Popen[bytes]"]


def without_pandas() -> None:
    """Dask imports pandas only to tell the cluster's parties its version,
    which none of this cluster's needs: a tenth of a second in each process."""
    sys.modules.setdefault("pandas", None)  # type: ignore[arg-type]


def start_workers(names: list[str]) -> Workers:
    """A worker process for each name, importing Dask until it learns its scheduler."""
    return [subprocess.Popen([sys.executable, "-c", WORKER, name], stdin=subprocess.PIPE) for name in names]


@contextmanager
def local_cluster(workers: Workers) -> Iterator[str]:
    """The scheduler's address while `workers` serve it; they end with it."""
    try:
        from distributed import Scheduler
        from distributed.utils import LoopRunner, sync

        runner = LoopRunner(asynchronous=False)
        runner.start()
        try:

            async def start() -> Scheduler:
                # Every port the system's choice, so that runs at once never meet.
                started: Scheduler = await Scheduler(host="127.0.0.1", port=0, dashboard=False, dashboard_address=":0")
                return started

            scheduler = sync(runner.loop, start)
            try:
                address = str(scheduler.address)
                for worker in workers:
                    if worker.stdin is not None:
                        try:
                            worker.stdin.write(address.encode() + b"\n")
                            worker.stdin.flush()
                        except BrokenPipeError:
                            pass  # a worker that did not start never joins: the wait names it
                yield address
            finally:
                # The scheduler first, while its workers are there to be told:
                # one gone first has it try to reach it, and an unanswered
                # try is printed at exit.
                sync(runner.loop, scheduler.close)
                _end(workers)
        finally:
            runner.stop()
    finally:
        _end(workers)


def _end(workers: Workers) -> None:
    """Each worker ends once its input closes; nothing of theirs is kept."""
    for worker in workers:
        if worker.stdin is not None and not worker.stdin.closed:
            try:
                worker.stdin.close()
            except BrokenPipeError:
                pass
    for worker in workers:
        try:
            worker.wait(timeout=10)
        except subprocess.TimeoutExpired:
            worker.kill()
            worker.wait()
