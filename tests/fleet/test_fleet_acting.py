"""dupfind-fleet --from FLEET.json acting across machines on local clusters:
each kept file's SHA-256 read on its machine, each copy's on its own right
before that machine's dupfind moves or removes it."""

from __future__ import annotations

import hashlib
import os
import stat
import time
from pathlib import Path

import pytest

from conftest import DUPFIND, MACHINES, run_fleet, write


@pytest.fixture
def report(trees: list[Path], tmp_path: Path) -> Path:
    """The fleet report of the four trees: beach.jpg kept on m0 with its copy
    on m1, b.jpg kept on m2 with its copy beside it, notes.txt kept on m0
    with two copies on m1."""
    path = tmp_path / "fleet.json"
    run = run_fleet(["--local", "--format", "json", "-o", str(path), *(f"{n}={t}" for n, t in zip(MACHINES, trees))])
    assert run.returncode == 0, run.stderr
    return path


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def contents_below(root: Path) -> set[bytes]:
    """Every file's bytes below root, and no temporary name of dupfind's."""
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            assert not name.startswith(".dupfind-"), os.path.join(directory, name)
            found.add(Path(directory, name).read_bytes())
    return found


def test_every_copy_moves_below_dir_on_its_own_machine_at_its_whole_path(
    trees: list[Path], report: Path, tmp_path: Path
) -> None:
    trash = tmp_path / "trash"
    before = contents_below(tmp_path / "trees")
    run = run_fleet(["--local", "--from", str(report), "--move-to", str(trash)])
    assert run.returncode == 0, run.stderr
    t0, t1, t2 = trees[0], trees[1], trees[2]
    assert run.stdout.decode("utf-8", "surrogateescape") == (
        f"group 1, 300000 bytes: kept m0:{t0}/photos/beach.jpg, SHA-256 {sha256(t0 / 'photos/beach.jpg')}\n"
        f"  m1: mkdir -p -- {trash}{t1}/backup && mv -n -- '{t1}/backup/beach copy.jpg' '{trash}{t1}/backup/beach copy.jpg'\n"
        "\n"
        f"group 2, 300000 bytes: kept m2:{t2}/b.jpg, SHA-256 {sha256(t2 / 'b.jpg')}\n"
        f"  m2: mkdir -p -- {trash}{t2} && mv -n -- {t2}/c.jpg {trash}{t2}/c.jpg\n"
        "\n"
        f"group 3, 12 bytes: kept m0:{t0}/notes.txt, SHA-256 {sha256(t0 / 'notes.txt')}\n"
        f"  m1: mkdir -p -- {trash}{t1} && mv -n -- $'{t1}/caf\\xe9 \\xff.txt' $'{trash}{t1}/caf\\xe9 \\xff.txt'\n"
        f"  m1: mkdir -p -- {trash}{t1} && mv -n -- {t1}/notes-old.txt {trash}{t1}/notes-old.txt\n"
    )
    assert run.stderr.decode().startswith("Moved 4 copies of 4, 586.0 KiB, on 3 machines in ")
    assert not (t1 / "backup" / "beach copy.jpg").exists() and (t0 / "photos" / "beach.jpg").exists()
    assert (trash / t1.relative_to("/") / "backup" / "beach copy.jpg").read_bytes() == (t0 / "photos/beach.jpg").read_bytes()
    assert sorted(p.name for p in (trash / t1.relative_to("/")).iterdir()) == ["backup", "caf\udce9 \udcff.txt", "notes-old.txt"]
    # Nothing lost, nothing left under a temporary name.
    assert contents_below(tmp_path / "trees") | contents_below(trash) == before


def test_a_dry_run_tells_the_same_and_changes_nothing(trees: list[Path], report: Path, tmp_path: Path) -> None:
    before = contents_below(tmp_path / "trees")
    run = run_fleet(["--local", "--from", str(report), "--remove", "--across-machines", "--dry-run"])
    assert run.returncode == 0, run.stderr
    assert f"  m1: rm -f -- {trees[1]}/notes-old.txt\n".encode() in run.stdout
    assert run.stderr.decode().startswith("Would have removed 4 copies of 4, 586.0 KiB, on 3 machines in ")
    assert contents_below(tmp_path / "trees") == before and (trees[1] / "notes-old.txt").exists()


def same_bytes_written_later(path: Path) -> None:
    path.write_bytes(path.read_bytes())
    os.utime(path, ns=(path.stat().st_atime_ns, path.stat().st_mtime_ns + 5_000_000_000))


def other_bytes_same_time(path: Path) -> None:
    status = path.stat()
    data = bytearray(path.read_bytes())
    data[0] ^= 1
    path.write_bytes(bytes(data))
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))  # as if never written


@pytest.mark.parametrize(
    "changed, change, refused",
    [
        ("m0/notes.txt", same_bytes_written_later, ["the kept file changed since the search"] * 2),
        ("m1/notes-old.txt", same_bytes_written_later, [None, "changed since the search"]),
        ("m1/notes-old.txt", other_bytes_same_time, [None, "contents differ from the kept file"]),
    ],
    ids=["the kept file written since", "a copy written since", "a copy's bytes changed, its time put back"],
)
def test_a_group_whose_kept_file_or_copy_changed_after_the_search_is_refused_there(
    trees: list[Path], report: Path, tmp_path: Path, changed: str, change: object, refused: list[str | None]
) -> None:
    path = tmp_path / "trees" / changed
    change(path)  # type: ignore[operator]
    before = path.read_bytes()
    run = run_fleet(["--local", "--from", str(report), "--remove", "--across-machines"])
    assert run.returncode == 1, run.stderr
    group = run.stdout.decode("utf-8", "surrogateescape").split("\n\n")[2].splitlines()
    copies = [f"{trees[1]}/caf\udce9 \udcff.txt", f"{trees[1]}/notes-old.txt"]
    kept = f"group 3, 12 bytes: kept m0:{trees[0]}/notes.txt"
    assert group[0] == (f"{kept}: not read" if refused[0] else f"{kept}, SHA-256 {sha256(trees[0] / 'notes.txt')}")
    assert [line for line in group[1:] if ": not removed: " in line] == [
        f"  m1:{copy}: not removed: {reason}" for copy, reason in zip(copies, refused) if reason]
    assert path.read_bytes() == before  # untouched
    for copy, reason in zip(copies, refused):
        assert Path(copy).exists() == (reason is not None)
    # The other groups went on.
    assert not (trees[1] / "backup" / "beach copy.jpg").exists() and not (trees[2] / "c.jpg").exists()
    reasons = {reason for reason in refused if reason}
    assert run.stderr.decode().splitlines()[1] == f"Not removed: {reasons.pop()} ({len(refused) - refused.count(None)})."


def wrapper_killing(tmp_path: Path, mode: str, tree: Path, moment: str = "before") -> Path:
    """A dupfind that kills the worker that started it when it is asked for
    `mode` about a file of `tree`: before it runs dupfind (which then acts on
    nothing), while dupfind runs, or once dupfind ended."""
    wrapper = tmp_path / "dupfind-killing"
    kill = {
        "before": "kill -9 $PPID; exit 1",
        "while": f'"{DUPFIND}" "$@" < "$input" & kill -9 $PPID; wait; exit 1',
        "after": f'"{DUPFIND}" "$@" < "$input"; kill -9 $PPID; exit 1',
    }[moment]
    wrapper.write_text(
        "#!/bin/sh\n"
        f'input=$(mktemp); cat > "$input"\n'
        f'case "$*" in *{mode}*) if grep -qa "{tree}/" "$input"; then {kill}; fi ;; esac\n'
        f'exec "{DUPFIND}" "$@" < "$input"\n'
    )
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    return wrapper


def test_a_machine_lost_while_it_reads_its_kept_files_ends_the_job_before_anything_is_acted_on(
    trees: list[Path], report: Path, tmp_path: Path
) -> None:
    before = contents_below(tmp_path / "trees")
    wrapper = wrapper_killing(tmp_path, "--sha256-files", trees[0])
    run = run_fleet(["--local", "--lost-after", "3", "--dupfind", str(wrapper), "--from", str(report),
                     "--move-to", str(tmp_path / "trash")])
    assert run.returncode == 1
    assert run.stderr.decode() == (
        "dupfind-fleet: m0: the machine was lost: its worker left while it had work; nothing was acted on.\n")
    assert run.stdout == b""
    assert contents_below(tmp_path / "trees") == before and not (tmp_path / "trash").exists()


def test_a_machine_lost_while_it_acts_is_named_and_the_others_copies_are_told(
    trees: list[Path], report: Path, tmp_path: Path
) -> None:
    before = contents_below(tmp_path / "trees")
    trash = tmp_path / "trash"
    wrapper = wrapper_killing(tmp_path, "--kept-elsewhere", trees[1])
    run = run_fleet(["--local", "--lost-after", "3", "--dupfind", str(wrapper), "--from", str(report),
                     "--move-to", str(trash)])
    assert run.returncode == 1
    stdout = run.stdout.decode("utf-8", "surrogateescape")
    lost = "the machine was lost: its worker left while it had work"
    assert f"  m1:{trees[1]}/notes-old.txt: not known whether moved: {lost}\n" in stdout
    assert f"  m2: mkdir -p -- {trash}{trees[2]} && mv -n -- {trees[2]}/c.jpg {trash}{trees[2]}/c.jpg\n" in stdout
    assert run.stderr.decode().splitlines()[1:] == [
        f"Not known on m1: 3 copies, each still where it was or moved whole ({lost})."]
    # m2 moved its copy; m1's stayed whole where they were; nothing was lost.
    assert (trash / trees[2].relative_to("/") / "c.jpg").exists()
    assert (trees[1] / "notes-old.txt").exists() and (trees[1] / "backup" / "beach copy.jpg").exists()
    assert contents_below(tmp_path / "trees") | contents_below(trash) == before


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--from", "fleet.json", "--remove"],
         "--remove: a copy's kept file may be on another machine, where only a SHA-256 of each can vouch for their "
         "being equal; give --across-machines as well to remove so, or --move-to DIR."),
        (["--from", "fleet.json", "--move-to", "trash", "--across-machines"],
         "--across-machines: goes with --remove; a move removes nothing."),
        (["--from", "fleet.json"], "--from: give what to do with the copies: --move-to DIR, or --remove --across-machines."),
        (["--move-to", "trash", "m0=dir"], "--move-to: acts on a fleet report; give --from FLEET.json."),
        (["--from", "fleet.json", "--move-to", "trash", "m0=dir"],
         "--from: acts on the machines of the report's paths; give no NAME:DIR."),
    ],
)
def test_acting_options_that_do_not_go_together_are_a_usage_error(arguments: list[str], message: str) -> None:
    run = run_fleet(["--local", *arguments])
    assert (run.returncode, run.stderr.decode(), run.stdout) == (2, f"dupfind-fleet: {message}\n", b"")


def test_a_report_that_is_not_a_fleets_is_a_usage_error(tmp_path: Path) -> None:
    report = tmp_path / "local.json"
    write(report, b'{"groups":[{"size":3,"paths":["a/x","b/x"]}]}')
    run = run_fleet(["--local", "--from", str(report), "--move-to", str(tmp_path / "trash")])
    assert (run.returncode, run.stdout) == (2, b"")
    assert run.stderr.decode() == (f"dupfind-fleet: --from: {report} cannot be acted on: the path 'a/x' is not "
                                   "NAME:PATH, as dupfind-fleet writes them.\n")



@pytest.mark.parametrize("moment", ["while", "after"], ids=["while its dupfind acts", "once its dupfind acted"])
def test_no_content_is_lost_when_a_copys_machine_is_killed_while_or_after_it_acts(
    trees: list[Path], report: Path, tmp_path: Path, moment: str
) -> None:
    before = contents_below(tmp_path / "trees")
    wrapper = wrapper_killing(tmp_path, "--kept-elsewhere", trees[1], moment)
    run = run_fleet(["--local", "--lost-after", "3", "--dupfind", str(wrapper), "--from", str(report),
                     "--remove", "--across-machines"])
    assert run.returncode == 1
    assert run.stderr.decode().splitlines()[1:] == [
        "Not known on m1: 3 copies, each still where it was or removed whole (the machine was lost: its worker "
        "left while it had work)."]
    # The orphaned dupfind ends its work; every content is still on some machine.
    for _ in range(100):
        if not any(p.name.startswith(".dupfind-") for p in (tmp_path / "trees").rglob("*")):
            break
        time.sleep(0.05)
    assert contents_below(tmp_path / "trees") == before
    assert not (trees[2] / "c.jpg").exists()
