"""What runs on each machine's Dask worker: its own dupfind, started with the
search's options. The module is sent to the workers by value, so a machine
needs dupfind and a Dask worker, not this package."""

from __future__ import annotations

import subprocess


def run_dupfind(program: str, arguments: list[bytes], records: bytes | None) -> tuple[bytes, bytes]:
    """dupfind's records and warnings; a failed run raises with its message."""
    try:
        completed = subprocess.run(
            [program.encode(), *arguments],
            input=records if records is not None else b"",
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            check=False,
        )
    except OSError as error:
        raise RuntimeError(f"{program} could not be started: {error.strerror}") from None
    if completed.returncode != 0:
        message = completed.stderr.decode(errors="backslashreplace").strip()
        raise RuntimeError(message or f"{program} ended with status {completed.returncode}")
    return completed.stdout, completed.stderr
