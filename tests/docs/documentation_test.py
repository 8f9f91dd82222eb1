#!/usr/bin/env python3
"""Every transcript in the README runs, and its output is what the README
shows; every example of the manual page runs without an error.

    documentation_test.py DUPFIND SOURCE_DIR WORK_DIR [unittest arguments]

A transcript is a fenced block whose lines starting with "$ " are commands
and whose other lines are their output, standard output and standard error
as they reach one terminal. The line before it names its fixture, a tree
below tests/docs/fixtures/:

    <!-- transcript: photos-backup -->
    <!-- transcript: photos-backup, on a terminal -->

Its commands run one after another with bash in a fresh copy of that tree,
`dupfind` being the program under test. "On a terminal" runs them on a
pseudo-terminal of 80 by 24 and compares the screen they leave (what was
drawn in place and then overwritten is not on it). A search's duration, the
one figure that changes from run to run, is compared as "<time>".

The manual page's examples have no output to compare: each block of them runs
in a home directory of its own (tests/docs/fixtures/home, with a picture of
more than 1 MiB and its copy added) and must end with status 0 and print no
"dupfind:" line.
"""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import fcntl
import time
import unittest

DUPFIND = None
SOURCE = None
WORK = None
FIXTURES = None

FENCE = "```"
FIXTURE_TIME = 1704067200  # 2024-01-01 00:00:00 UTC
ANNOTATION = re.compile(r"^<!-- transcript: ([a-z0-9-]+)(, on a terminal)? -->$")
DURATION = re.compile(r" in (less than )?[0-9][0-9,.]* seconds\.")


# A file's device and inode in a JSON report are those of the checkout.
IDENTITY = re.compile(r'"device":[0-9]+,"inode":[0-9]+')


def normalised(text):
    return IDENTITY.sub('"device":D,"inode":I', DURATION.sub(" in <time>.", text))


def transcripts(readme):
    """(line number, fixture, on a terminal, block lines) of each transcript,
    and the line numbers of blocks that hold commands but name no fixture."""
    found, unnamed = [], []
    lines = readme.split("\n")
    k = 0
    while k < len(lines):
        if not lines[k].startswith(FENCE):
            k += 1
            continue
        start = k
        end = k + 1
        while end < len(lines) and not lines[end].startswith(FENCE):
            end += 1
        block = lines[start + 1:end]
        if any(line.startswith("$ ") for line in block):
            match = ANNOTATION.match(lines[start - 1]) if start > 0 else None
            if match:
                found.append((start + 1, match.group(1), bool(match.group(2)), block))
            else:
                unnamed.append(start + 1)
        k = end + 1
    return found, unnamed


def steps(block):
    """The block as (command, expected output) pairs."""
    pairs = []
    for line in block:
        if line.startswith("$ "):
            pairs.append([line[2:], []])
        elif pairs:
            pairs[-1][1].append(line)
    return [(command, "".join(out + "\n" for out in output)) for command, output in pairs]


def environment(home):
    env = {
        "PATH": os.path.dirname(DUPFIND) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "LC_ALL": "C.UTF-8",
        "TERM": "xterm",
    }
    return env


def run_in_pipe(command, cwd, env, status=0):
    """The output and the exit status; $? starts as `status`, the last
    command's."""
    result = subprocess.run(["bash", "-c", f"(exit {status}); {command}"], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.stdout.decode("utf-8", "surrogateescape"), result.returncode


def screen_of(output, columns):
    """The lines a terminal shows after `output`: carriage returns go back to
    the line's start, ESC [ K clears to its end, text past the last column
    goes on the next line."""
    lines = [[]]
    column = 0
    k = 0
    while k < len(output):
        c = output[k]
        if c == "\x1b":
            match = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", output[k:])
            if match:
                if match.group(2) == "K":
                    del lines[-1][column:]
                k += len(match.group(0))
                continue
        if c == "\r":
            column = 0
        elif c == "\n":
            lines.append([])
            column = 0
        else:
            if column == columns:
                lines.append([])
                column = 0
            line = lines[-1]
            if column < len(line):
                line[column] = c
            else:
                line.append(c)
            column += 1
        k += 1
    text = "\n".join("".join(line).rstrip(" ") for line in lines)
    return text


def run_on_terminal(command, cwd, env, status=0, columns=80, rows=24):
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    attributes = termios.tcgetattr(follower)
    attributes[1] &= ~termios.ONLCR  # the bytes as written, not LF made CR LF
    termios.tcsetattr(follower, termios.TCSANOW, attributes)
    process = subprocess.Popen(["bash", "-c", f"(exit {status}); {command}"], cwd=cwd, env=env, stdin=follower, stdout=follower,
                               stderr=follower, start_new_session=True)
    os.close(follower)
    received = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 60)
        if not ready:
            process.kill()
            raise AssertionError(f"{command}: no output for 60 s")
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the last writer closed the terminal
            break
        if not chunk:
            break
        received += chunk
    process.wait(timeout=60)
    os.close(leader)
    return screen_of(received.decode("utf-8", "surrogateescape"), columns), process.returncode


class ReadmeTranscripts(unittest.TestCase):
    def test_every_block_with_commands_names_its_fixture(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            found, unnamed = transcripts(f.read())
        self.assertEqual(unnamed, [], "README.md: blocks at these lines hold commands but name no fixture")
        self.assertGreater(len(found), 5)
        for line, fixture, _, _ in found:
            self.assertTrue(os.path.isdir(os.path.join(FIXTURES, fixture)), f"README.md:{line}: no fixture {fixture}")

    def test_every_transcript_prints_what_the_readme_shows(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            found, _ = transcripts(f.read())
        places = []
        for number, (line, fixture, _, _) in enumerate(found):
            place = os.path.join(WORK, f"transcript-{line}")
            shutil.rmtree(place, ignore_errors=True)
            shutil.copytree(os.path.join(FIXTURES, fixture), place, symlinks=True)
            # One time for every file, whenever the tree was checked out: the
            # reports say which file --keep oldest and newest keep.
            for directory, _, names in os.walk(place):
                for name in names:
                    os.utime(os.path.join(directory, name), (FIXTURE_TIME, FIXTURE_TIME), follow_symlinks=False)
            places.append(place)
        # The hash cache trusts no entry of a file changed less than two
        # seconds before it was read: the copies must be older than that.
        time.sleep(2.1)
        for (line, fixture, terminal, block), place in zip(found, places):
            home = os.path.join(WORK, f"home-{line}")
            os.makedirs(home, exist_ok=True)
            env = environment(home)
            status = 0
            for command, expected in steps(block):
                with self.subTest(line=line, command=command):
                    if terminal:
                        shown, status = run_on_terminal(command, place, env, status)
                        expected = expected.rstrip("\n")
                        shown = shown.rstrip("\n")
                    else:
                        shown, status = run_in_pipe(command, place, env, status)
                    self.assertEqual(normalised(shown), normalised(expected),
                                     f"README.md:{line}: {command} (fixture {fixture})")


def troff_to_text(line):
    return line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")


def manual_examples(page):
    blocks, block, inside = [], None, False
    for line in page.split("\n"):
        if line == ".EX":
            inside, block = True, []
        elif line == ".EE":
            inside = False
            blocks.append(block)
        elif inside:
            block.append(troff_to_text(line))
    commands = []
    for block in blocks:
        joined, current = [], ""
        for line in block:
            if line.endswith("\\"):
                current += line[:-1]
            else:
                joined.append((current + line).strip())
                current = ""
        commands.append(joined)
    return commands


def make_home(home):
    shutil.copytree(os.path.join(FIXTURES, "home"), home, symlinks=True)
    picture = bytes(range(256)) * 5000  # 1.2 MiB
    for path in ("Pictures/2024/harbour.jpg", "Pictures/2024/harbour (copy).jpg", "Backup/Pictures/harbour.jpg"):
        os.makedirs(os.path.dirname(os.path.join(home, path)), exist_ok=True)
        with open(os.path.join(home, path), "wb") as f:
            f.write(picture)


class ManualPageExamples(unittest.TestCase):
    def test_every_example_runs_without_an_error(self):
        with open(os.path.join(SOURCE, "cli", "dupfind.1"), encoding="utf-8") as f:
            blocks = manual_examples(f.read())
        self.assertGreater(len(blocks), 5)
        bin_dir = os.path.join(WORK, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        script = os.path.join(bin_dir, "my-script")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec cat >/dev/null\n")
        os.chmod(script, 0o755)
        for number, commands in enumerate(blocks):
            home = os.path.join(WORK, f"manual-{number}")
            shutil.rmtree(home, ignore_errors=True)
            make_home(home)
            env = environment(home)
            env["PATH"] = env["PATH"] + os.pathsep + bin_dir
            for command in commands:
                with self.subTest(command=command):
                    result = subprocess.run(["bash", "-c", command], cwd=home, env=env, capture_output=True,
                                            timeout=60)
                    errors = [line for line in result.stderr.decode("utf-8", "replace").split("\n")
                              if line.startswith("dupfind:")]
                    self.assertEqual((result.returncode, errors), (0, []), command)


def main():
    global DUPFIND, SOURCE, WORK, FIXTURES
    DUPFIND = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    WORK = os.path.abspath(sys.argv[3])
    FIXTURES = os.path.join(SOURCE, "tests", "docs", "fixtures")
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    main()
