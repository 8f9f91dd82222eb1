"""dupfind-fleet's command line: the machines and their directories, the
search options users know from dupfind, and where the results go."""

from __future__ import annotations

import argparse
import logging
import os
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from distributed import Client

VERSION = "1.0.0"

DESCRIPTION = """\
Finds duplicate files across machines: each machine's own dupfind walks and
hashes its files where they are, and only paths, sizes, identities and hashes
cross the network. Files are duplicates when their contents are equal
(dupfind's --match content): sizes seen once are never read, then the first
64 KiB of each candidate, then whole contents only where size and first part
still collide across the fleet. Every path is written as NAME:PATH.

  dupfind-fleet --local NAME=DIR [NAME=DIR]...
      a Dask cluster on this machine, one worker process per NAME
  dupfind-fleet --scheduler tcp://HOST:8786 NAME:DIR [NAME:DIR]...
      a running cluster, each machine's worker started as
      dask worker tcp://HOST:8786 --name NAME

A NAME given more than once searches each of its DIRs on that machine.
A scheduler can run any code on its workers: run workers only for a
scheduler you trust.

  dupfind-fleet --local|--scheduler ADDRESS --from FLEET.json --move-to DIR
  dupfind-fleet --local|--scheduler ADDRESS --from FLEET.json --remove --across-machines
      act on the report's copies (every file of a group but the first, the
      one kept) in one job: the kept file's machine reads its SHA-256, then
      each copy's machine reads the copy's right before acting and moves it
      below DIR on that machine (at its whole path, as dupfind --from does) or
      removes it only when both are equal and it is still the file the
      report saw. A SHA-256 is no byte comparison, and the kept file may
      change after its reading: see man dupfind-fleet."""

EPILOG = """\
exit status: 0 the search completed and the results were written; 1 a machine
failed or was lost (it is named; no results are written), or the results
could not be written; 2 a usage error."""


def parse_arguments(arguments: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="dupfind-fleet",
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--local", action="store_true", help="start a local cluster, one worker process per NAME")
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster (tcp://HOST:8786)")
    parser.add_argument("machines", nargs="*", metavar="NAME=DIR|NAME:DIR", help="a machine and a directory on it")
    parser.add_argument("-o", "--output", metavar="FILE", help="write the results to FILE (made whole, then renamed)")
    parser.add_argument("--format", choices=["text", "json", "html"], default="text",
                        help="the layout of the results (html: dupfind's page, the machines at the top of its map)")
    parser.add_argument("--min-size", metavar="SIZE", default="1", help="leave out files smaller than SIZE (default 1)")
    parser.add_argument("-x", "--exclude", action="append", default=[], metavar="PATTERN", help="as dupfind -x")
    parser.add_argument("-f", "--filter", action="append", default=[], metavar="PATTERN", help="as dupfind -f")
    parser.add_argument("-a", "--hidden", action="store_true", help="also enter directories whose names begin with .")
    parser.add_argument("--cache", action="store_true", help="each machine keeps its hashes in its dupfind cache")
    parser.add_argument("-j", "--threads", type=int, metavar="N",
                        help="dupfind's threads on each machine (default: every core; with --local, the cores "
                        "shared out among the machines)")
    parser.add_argument("--dupfind", metavar="PROGRAM",
                        help="the dupfind each worker runs (default: with --local the one beside dupfind-fleet, "
                        "else dupfind on each worker's PATH)")
    parser.add_argument("--wait", type=float, default=30.0, metavar="SECONDS",
                        help="how long to wait for every machine's worker to join (default 30)")
    parser.add_argument("--lost-after", type=float, default=10.0, metavar="SECONDS",
                        help="how long a machine's worker may be away before the job ends (default 10)")
    parser.add_argument("--tls-ca-file", metavar="FILE", help="with --scheduler tls://...: the CA the cluster's certificates are signed by")
    parser.add_argument("--tls-cert", metavar="FILE", help="this client's certificate (PEM)")
    parser.add_argument("--tls-key", metavar="FILE", help="its private key (PEM)")
    parser.add_argument("--from", dest="report", metavar="FLEET.json",
                        help="act on the groups of this report (dupfind-fleet --format json) instead of searching")
    parser.add_argument("--move-to", metavar="DIR", help="with --from: move each copy below DIR on its own machine")
    parser.add_argument("--remove", action="store_true", help="with --from and --across-machines: remove each copy")
    parser.add_argument("--across-machines", action="store_true",
                        help="with --remove: remove copies whose kept file is on another machine, where a SHA-256 "
                        "of each, not a byte comparison, vouches for them")
    parser.add_argument("-n", "--dry-run", action="store_true", help="with --from: check and tell, change nothing")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary")
    parser.add_argument("-V", "--version", action="version", version=f"dupfind-fleet {VERSION}")
    return parser.parse_args(arguments)


def machines_of(given: list[str], separator: str) -> list[tuple[str, list[bytes]]] | str:
    """NAME and its DIRs in the order first given, or the usage error."""
    machines: dict[str, list[bytes]] = {}
    for machine in given:
        name, found, directory = machine.partition(separator)
        if not found or not name or not directory:
            return f"'{machine}' is not NAME{separator}DIR"
        machines.setdefault(name, []).append(os.fsencode(directory))
    return list(machines.items())


def write_results(data: bytes, output: str | None) -> bool:
    if output is None or output == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return True
    directory = os.path.dirname(output) or "."
    try:
        with tempfile.NamedTemporaryFile(dir=directory, prefix=".dupfind-fleet-", delete=False) as file:
            file.write(data)
        os.replace(file.name, output)
    except OSError as error:
        print(f"dupfind-fleet: the results could not be written to {output}: {error.strerror}.", file=sys.stderr)
        return False
    return True


def quiet_dask() -> None:
    """The workers' and the scheduler's logs only when something is wrong
    (read when Dask is imported), nor asyncio's word of a try of Dask's to
    reach a worker gone, left unanswered: the job names a machine lost."""
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)


def main(argv: list[str] | None = None) -> int:
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    if problem := acting_problem(options):
        print(f"dupfind-fleet: {problem}", file=sys.stderr)
        return 2
    if options.report is not None:
        return act_on_report(options)
    if not options.machines:
        print("dupfind-fleet: give the machines to search, NAME=DIR with --local, NAME:DIR with --scheduler.",
              file=sys.stderr)
        return 2
    machines = machines_of(options.machines, "=" if options.local else ":")
    if isinstance(machines, str):
        print(f"dupfind-fleet: {machines}; give the machine's name, then the directory.", file=sys.stderr)
        return 2
    quiet_dask()
    from dupfind_fleet.local_cluster import local_cluster, start_workers, without_pandas

    # A local cluster's workers start first, to import Dask beside this process.
    workers = start_workers([name for name, _ in machines]) if options.local else None
    if options.local:
        without_pandas()
    from dupfind_fleet.report import cache_line, html_page, json_document, summary_lines, text_layout
    from dupfind_fleet.search import FleetError, Machine, SearchOptions, search, wait_for_machines

    program = _program(options)
    search_options = SearchOptions(
        program=program,
        min_size=options.min_size,
        excludes=[os.fsencode(x) for x in options.exclude],
        filters=[os.fsencode(f) for f in options.filter],
        hidden=options.hidden,
        cache=options.cache,
        # The machines of a local cluster share this one's cores.
        threads=options.threads if options.threads is not None or not options.local
        else max(1, (os.cpu_count() or 1) // len(machines)),
    )
    fleet = [Machine(name, directories) for name, directories in machines]
    try:
        with local_cluster(workers) if workers is not None else _given(options.scheduler) as address:
            with _connected(address, options) as client:
                wait_for_machines(client, [m.name for m in fleet], options.wait)
                report = search(client, fleet, search_options, options.lost_after)
    except FleetError as error:
        print(f"dupfind-fleet: {str(error).rstrip('.')}; no results were written.", file=sys.stderr)
        return 1
    except Unreachable as error:
        print(f"dupfind-fleet: the scheduler could not be reached: {error}; no results were written.", file=sys.stderr)
        return 1
    for warning in report.warnings:
        print(f"dupfind-fleet: {warning}", file=sys.stderr)
    if options.format == "json":
        data = json_document(report)
    elif options.format == "html":
        page = html_page(report, program)
        if isinstance(page, str):
            print(f"dupfind-fleet: the page could not be made: {page}; no results were written.", file=sys.stderr)
            return 1
        data = page
    else:
        data, left_out = text_layout(report)
        if left_out:
            print(f"dupfind-fleet: {left_out} paths with line breaks were left out of the text results; "
                  "--format json holds them.", file=sys.stderr)
    written = write_results(data, options.output)
    if not options.quiet:
        stream = sys.stderr if options.output in (None, "-") else sys.stdout
        stream.write(summary_lines(report) + (cache_line(report) if options.cache else ""))
    return 0 if written else 1


def _program(options: argparse.Namespace) -> str:
    if options.dupfind is not None:
        return str(options.dupfind)
    beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), "dupfind")
    return beside if options.local and os.access(beside, os.X_OK) else "dupfind"


def acting_problem(options: argparse.Namespace) -> str:
    """A usage error of acting on a report, found before any work; empty when none."""
    acting = "--move-to" if options.move_to is not None else "--remove" if options.remove else None
    if options.report is None:
        given = acting or ("--across-machines" if options.across_machines else "--dry-run" if options.dry_run else None)
        return f"{given}: acts on a fleet report; give --from FLEET.json." if given else ""
    if options.machines:
        return "--from: acts on the machines of the report's paths; give no NAME:DIR."
    if options.move_to is not None and options.remove:
        return "--remove: one action at a time; --move-to was given already."
    if acting is None:
        return "--from: give what to do with the copies: --move-to DIR, or --remove --across-machines."
    if options.remove and not options.across_machines:
        return ("--remove: a copy's kept file may be on another machine, where only a SHA-256 of each can vouch "
                "for their being equal; give --across-machines as well to remove so, or --move-to DIR.")
    if options.across_machines and not options.remove:
        return "--across-machines: goes with --remove; a move removes nothing."
    if options.move_to == "":
        return "--move-to: the directory is empty; give a directory."
    return ""


def act_on_report(options: argparse.Namespace) -> int:
    quiet_dask()
    from dupfind_fleet.local_cluster import local_cluster, start_workers, without_pandas

    if options.local:
        without_pandas()  # as in the local workers, before Dask is imported
    from dupfind_fleet.acting import ActingOptions, ReportError, act, acting_lines, acting_summary, machines_of as names_of, read_fleet_report
    from dupfind_fleet.search import FleetError, wait_for_machines

    try:
        with open(options.report, "rb") as file:
            groups = read_fleet_report(file.read())
    except OSError as error:
        print(f"dupfind-fleet: --from: {options.report} cannot be read: {error.strerror}.", file=sys.stderr)
        return 1
    except ReportError as error:
        print(f"dupfind-fleet: --from: {options.report} cannot be acted on: {error}.", file=sys.stderr)
        return 2
    acting = ActingOptions(
        program=_program(options),
        move_to=os.fsencode(options.move_to) if options.move_to is not None else None,
        dry_run=options.dry_run,
    )
    names = names_of(groups)
    if not names:
        print(f"dupfind-fleet: --from: {options.report} holds no group of two files; nothing to do.", file=sys.stderr)
        return 0
    workers = start_workers(names) if options.local else None
    try:
        with local_cluster(workers) if workers is not None else _given(options.scheduler) as address:
            with _connected(address, options) as client:
                wait_for_machines(client, names, options.wait)
                report = act(client, groups, acting, options.lost_after)
    except FleetError as error:
        print(f"dupfind-fleet: {str(error).rstrip('.')}.", file=sys.stderr)
        return 1
    except Unreachable as error:
        print(f"dupfind-fleet: the scheduler could not be reached: {error}; nothing was acted on.", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(acting_lines(report, acting))
    sys.stdout.buffer.flush()
    if not options.quiet:
        sys.stderr.write(acting_summary(report, acting))
    whole = all(state == "done" for outcome in report.groups for state, _ in outcome.copies)
    return 0 if whole else 1


@contextmanager
def _given(address: str) -> Iterator[str]:
    yield address


class Unreachable(Exception):
    """No client could be connected to the scheduler."""


@contextmanager
def _connected(address: str, options: argparse.Namespace) -> Iterator["Client"]:
    """A client of the scheduler, over TLS with this client's certificate when given."""
    from distributed import Client
    from distributed.security import Security

    security = None
    if options.tls_ca_file or options.tls_cert or options.tls_key:
        security = Security(
            tls_ca_file=options.tls_ca_file,
            tls_client_cert=options.tls_cert,
            tls_client_key=options.tls_key,
            require_encryption=True,
        )
    try:
        client = Client(address, timeout=options.wait, security=security)
    except Exception as error:  # Dask tells a refused handshake, a timeout and a bad address each its own way
        raise Unreachable(str(error).rstrip(".") or type(error).__name__) from None
    with client:
        yield client
