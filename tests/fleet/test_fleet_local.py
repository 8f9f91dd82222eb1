"""dupfind-fleet on a local cluster (--local): one worker process per
machine name, each running this build's dupfind."""

from __future__ import annotations

import json
import os
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import DUPFIND, MACHINES, SOURCE, local_search, mapped, read_results, run_fleet, write

sys.path.insert(0, str(SOURCE / "tests" / "support"))
import headless_chromium  # noqa: E402


def machine_arguments(trees: list[Path], separator: str = "=") -> list[str]:
    return [f"{name}{separator}{tree}" for name, tree in zip(MACHINES, trees)]


def same_place(trees: list[Path]) -> dict[str, tuple[str, str]]:
    return {name: (str(tree), str(tree)) for name, tree in zip(MACHINES, trees)}


@pytest.mark.parametrize("threads", [["-j", "1"], []], ids=["one thread", "every core"])
def test_the_fleets_groups_and_figures_are_those_of_one_dupfind_over_the_trees_side_by_side(
    trees: list[Path], threads: list[str]
) -> None:
    run = run_fleet(["--local", "--format", "json", *threads, *machine_arguments(trees)])
    assert run.returncode == 0, run.stderr
    fleet = read_results(run.stdout)
    local = local_search(trees, threads)
    # In dupfind's order too: the groups largest first, each one's members in
    # the order of the machines (the DIRs), then by path.
    assert mapped(fleet.groups, same_place(trees)) == local.groups
    assert fleet.summary == local.summary
    # The name that is not UTF-8 comes back as its bytes; every path names its machine.
    paths = [path for _, group in fleet.groups for path in group]
    assert f"m1:{trees[1]}/caf\udce9 \udcff.txt" in paths
    assert {path.partition(":")[0] for path in paths} == {"m0", "m1", "m2"}
    assert fleet.summary["groups"] == 3 and fleet.summary["files"] == 10


def test_the_text_results_are_dupfinds_layout_with_the_machine_of_every_path(trees: list[Path]) -> None:
    run = run_fleet(["--local", "-j", "1", *machine_arguments(trees)])
    assert run.returncode == 0, run.stderr
    lines = run.stdout.split(b"\n")
    groups = b"\n".join(lines).split(b"\n\n")
    assert len(groups) == 3
    assert groups[0].splitlines() == [
        b"    300000  m0:" + os.fsencode(trees[0]) + b"/photos/beach.jpg",
        b"    300000  m1:" + os.fsencode(trees[1]) + b"/backup/beach copy.jpg",
    ]
    assert run.stderr.decode().splitlines()[-2:] == [
        "Found 7 duplicates in 3 groups, 1.1 MiB in all.",
        "Keeping one file of each group would free 586.0 KiB.",
    ]


def test_the_html_results_are_dupfinds_page_of_the_fleets_report_with_the_machines_at_the_top_of_its_map(
    trees: list[Path], tmp_path: Path
) -> None:
    page = tmp_path / "fleet.html"
    run = run_fleet(["--local", "--format", "html", "-o", str(page), *machine_arguments(trees)])
    assert run.returncode == 0, run.stderr
    text = page.read_text(encoding="utf-8")
    opening = '<script type="application/json" id="report-data">'
    start = text.index(opening) + len(opening)
    data = json.loads(text[start:text.index("</script>", start)])
    assert (data["match"], data["directories"], data["machines"]) == ("content", [], MACHINES)
    fleet = read_results(json.dumps(data["report"]).encode())
    local = local_search(trees, [])
    assert mapped(fleet.groups, same_place(trees)) == local.groups
    assert fleet.summary == local.summary
    # The map in a real browser: a rectangle a machine with copies (the kept
    # files are m0's), each of its copies' bytes.
    if headless_chromium.find_browser() is None:
        pytest.skip("no Chromium (scripts/install-deps.sh tests installs it)")
    with headless_chromium.Browser(str(tmp_path / "browser")) as browser:
        browser.page.open(page.as_uri())
        browser.page.settle()
        top = browser.page.evaluate("""[...document.querySelectorAll('#map .cell[data-parent="-1"]')].map(cell =>
            [cell.querySelector('.label').firstChild.textContent, Number(cell.dataset.bytes)])""")
        search = browser.page.evaluate("document.getElementById('search').textContent")
        hint = browser.page.evaluate("document.getElementById('acting-hint').textContent")
        # Every copy marked and saved: the fleet's JSON report, identities too.
        browser.page.allow_downloads(str(tmp_path / "downloads"))
        browser.page.click("#mark-shown")
        _, saved = browser.page.click_and_download("#save")
        assert browser.page.exceptions() == []
    assert sorted(top) == [["m1:", 300000 + 2 * 12], ["m2:", 300000]]
    assert search.startswith("Searched the machines m0, m1, m2 and m3 by contents on ")
    assert hint == (
        "then dupfind-fleet --from FILE --move-to DIR acts across the machines, or "
        "dupfind --from FILE --machine NAME --remove on one of them, on the marked files, keeping the ones kept here"
    )
    report = run_fleet(["--local", "--format", "json", *machine_arguments(trees)])
    assert report.returncode == 0, report.stderr
    assert saved == report.stdout


def test_a_file_replaced_between_listing_and_hashing_is_left_out(trees: list[Path], tmp_path: Path) -> None:
    # m1's dupfind replaces a file right before it hashes first parts; the
    # old file stays linked elsewhere, so that its inode is not taken again.
    replaced = trees[1] / "notes-old.txt"
    wrapper = tmp_path / "dupfind-replacing"
    wrapper.write_text(
        "#!/bin/sh\n"
        f'case "$*" in "--hash-files first"*{trees[1]}*)\n'
        f"  ln '{replaced}' '{tmp_path}/old' && printf 'twelve bytes' > '{replaced}.new' && mv '{replaced}.new' '{replaced}' ;;\n"
        "esac\n"
        f'exec "{DUPFIND}" "$@"\n'
    )
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    run = run_fleet(["--local", "--format", "json", *machine_arguments(trees), "--dupfind", str(wrapper)])
    assert run.returncode == 0, run.stderr
    fleet = read_results(run.stdout)
    assert fleet.summary["skipped"] == 1
    paths = [path for _, group in fleet.groups for path in group]
    assert f"m1:{replaced}" not in paths
    assert f"m0:{trees[0]}/notes.txt" in paths


def test_a_worker_killed_while_hashing_ends_the_job_naming_its_machine_with_no_results(
    trees: list[Path], tmp_path: Path
) -> None:
    # m2's dupfind kills the worker that started it, every time it is asked for hashes.
    wrapper = tmp_path / "dupfind-killing"
    wrapper.write_text(
        "#!/bin/sh\n"
        f'case "$*" in *--hash-files*{trees[2]}*) kill -9 $PPID; sleep 5 ;; esac\n'
        f'exec "{DUPFIND}" "$@"\n'
    )
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    results = tmp_path / "results.json"
    run = run_fleet(["--local", "--lost-after", "3", "-o", str(results), *machine_arguments(trees), "--dupfind", str(wrapper)])
    assert run.returncode == 1
    assert run.stderr.decode().startswith("dupfind-fleet: m2: "), run.stderr
    assert run.stderr.decode().endswith("; no results were written.\n"), run.stderr
    assert not results.exists()
    assert run.stdout == b""


def test_the_results_file_is_written_whole_and_the_summary_goes_to_standard_output(
    trees: list[Path], tmp_path: Path
) -> None:
    results = tmp_path / "results.json"
    run = run_fleet(["--local", "--format", "json", "-o", str(results), *machine_arguments(trees)])
    assert run.returncode == 0, run.stderr
    assert read_results(results.read_bytes()).summary["groups"] == 3
    assert run.stdout.decode().startswith("Checked 10 files on 4 machines in ")
    assert set(os.listdir(tmp_path)) == {"trees", "results.json"}  # no temporary file left


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--local", "m0"], "dupfind-fleet: 'm0' is not NAME=DIR; give the machine's name, then the directory.\n"),
        (["--local", "=dir"], "dupfind-fleet: '=dir' is not NAME=DIR; give the machine's name, then the directory.\n"),
        (["--scheduler", "tcp://127.0.0.1:1", "m0=dir"],
         "dupfind-fleet: 'm0=dir' is not NAME:DIR; give the machine's name, then the directory.\n"),
    ],
)
def test_a_machine_not_given_as_name_and_directory_is_a_usage_error(arguments: list[str], message: str) -> None:
    run = run_fleet(arguments)
    assert (run.returncode, run.stderr.decode(), run.stdout) == (2, message, b"")


def test_a_missing_directory_ends_the_job_naming_its_machine(trees: list[Path]) -> None:
    run = run_fleet(["--local", f"m0={trees[0]}", f"m1={trees[1]}/missing"])
    assert run.returncode == 1
    assert run.stderr.decode() == f"dupfind-fleet: m1: dupfind: {trees[1]}/missing: no such directory; no results were written.\n"


def test_dupfind_acts_on_one_machine_only_on_the_groups_whose_kept_file_is_there(
    trees: list[Path], tmp_path: Path
) -> None:
    report = tmp_path / "fleet.json"
    run = run_fleet(["--local", "--format", "json", "-o", str(report), *machine_arguments(trees)])
    assert run.returncode == 0, run.stderr

    def act(machine: str) -> subprocess.CompletedProcess[bytes]:
        return subprocess.run([DUPFIND, "--from", str(report), "--machine", machine, "--remove"],
                              capture_output=True, check=False)

    # m1 holds copies of files kept on m0 only: it leaves them, and says so.
    m1 = act("m1")
    assert m1.returncode == 0, m1.stderr
    assert m1.stderr.decode().splitlines()[0] == (
        "dupfind: 3 copies on m1 were left: the file kept of its group is on another machine.")
    assert (trees[1] / "backup" / "beach copy.jpg").exists() and (trees[1] / "notes-old.txt").exists()
    # m2's group is its own: its copy goes, its first file stays.
    m2 = act("m2")
    assert m2.returncode == 0, m2.stderr
    assert m2.stdout.decode() == f"rm -f -- {trees[2]}/c.jpg\n"
    assert not (trees[2] / "c.jpg").exists() and (trees[2] / "b.jpg").exists()
    # A name the report's paths do not begin with is a usage error.
    m9 = act("m9")
    assert m9.returncode == 2
    assert m9.stderr.decode() == (f"dupfind: --machine: no path of {report} is on m9; give a name the report's "
                                  "paths begin with (NAME:PATH).\n")


def test_with_the_cache_a_fleet_search_after_a_local_one_reads_no_file_on_any_machine(
    trees: list[Path], tmp_path: Path
) -> None:
    time.sleep(2.1)  # a file written within two seconds of its reading is read again
    environment = {"XDG_CACHE_HOME": str(tmp_path / "cache")}
    local = subprocess.run([DUPFIND, "-q", "--match", "content", "--cache", *map(str, trees)],
                           capture_output=True, env=os.environ | environment, check=False)
    assert local.returncode == 0, local.stderr
    assert local.stderr.splitlines()[-1].decode() == (
        "Files answered by the hash cache: 0; files read for their hashes: 9.")  # a hard link opened too
    run = run_fleet(["--local", "--cache", "--format", "json", *machine_arguments(trees)], environment=environment)
    assert run.returncode == 0, run.stderr
    # The 8 candidates' first parts, and the 4 large ones' last blocks and the rest.
    assert run.stderr.decode().splitlines()[-1] == (
        "Files answered by the hash cache: 12; files read for their hashes: 0.")
