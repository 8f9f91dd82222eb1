#!/usr/bin/env python3
"""The progress line on real terminals: dupfind runs in tmux panes of 80x24
and 40x10, in one resized from the first to the second while the bar is
drawn, and with its results piped into less. The pane is captured while it
runs and when it has ended.

    terminal_progress_test.py DUPFIND WORK_DIR [unittest arguments]

Reads are slowed down with strace (5 ms each, as from a slow disk) so that
the bar is drawn many times, with its rate and time left. Exit status 77
when tmux or strace is missing (scripts/install-deps.sh tests installs them).
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

DUPFIND = None
WORK = None
TREE = None

# A line the program draws in place: the walk's count or a bar.
DRAWN = re.compile(r"^(Searching the directories: [0-9,]+ files?|\[[#.]{20}\] +[0-9]+%.*|[0-9,]+ files?|[0-9]{1,3}%.*)$")
STAGES_THAT_READ = ["Comparing first blocks...", "Comparing last blocks...", "Comparing whole contents..."]


class Pane:
    """One tmux server of its own with one window running `command`."""

    def __init__(self, name, command, columns, rows):
        self.tmux = ["tmux", "-L", f"dupfind-test-{os.getpid()}-{name}", "-f", "/dev/null"]
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)
        environment = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8")
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(columns), "-y", str(rows), "-s", "t", "-c", WORK,
                                    "bash", "-c", command + "; echo '<ended>'; sleep 60"],
                       check=True, env=environment, cwd=WORK)
        subprocess.run(self.tmux + ["set-option", "-g", "window-size", "manual"], check=True)
        self.columns = columns
        self.resized_at = 0.0

    def capture(self, joined=True):
        """The pane's lines, history included; with `joined`, each line the
        terminal wrapped as one (so that a line wider than the pane shows)."""
        arguments = ["capture-pane", "-p", "-S", "-", "-t", "t"] + (["-J"] if joined else [])
        text = subprocess.run(self.tmux + arguments, capture_output=True, check=True).stdout.decode("utf-8", "replace")
        return [line.rstrip(" ") for line in text.rstrip("\n").split("\n")]

    def resize(self, columns, rows):
        subprocess.run(self.tmux + ["resize-window", "-t", "t", "-x", str(columns), "-y", str(rows)], check=True)
        self.columns = columns
        self.resized_at = time.monotonic()

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", "-t", "t", *keys], check=True)

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def slowed(arguments):
    return ("strace -f -o /dev/null -e trace=read -e inject=read:delay_exit=5000 " + DUPFIND + " " + arguments)


class ProgressOnATerminal(unittest.TestCase):
    def watch(self, pane, until="<ended>", on_the_way=None, seconds=60):
        """Captures the pane every 50 ms until `until` shows, checking each
        capture; `on_the_way(lines)` may act once on the way."""
        captures = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            lines = pane.capture()
            # Right after a resize the line is the old one until the next
            # redraw, a tenth of a second away at most: not judged yet.
            if time.monotonic() - pane.resized_at > 0.3:
                captures.append((pane.columns, lines))
            if on_the_way is not None and on_the_way(lines):
                on_the_way = None
            if until in lines:
                return captures
            time.sleep(0.05)
        self.fail(f"no {until!r} after {seconds} s: {lines}")

    def assert_within_the_pane_and_no_old_line(self, captures, resized=False):
        for columns, lines in captures:
            # After a resize, the lines of the stages before were drawn at the
            # old width: only the one being drawn must fit the new one.
            drawn_lines = [line for line in lines if DRAWN.match(line)]
            for line in drawn_lines[-1:] if resized else drawn_lines:
                self.assertLess(len(line), columns, f"drawn past the edge of {columns} columns: {line!r}")
            # Each stage has at most one line drawn after its status line.
            drawn = 0
            for line in lines:
                if DRAWN.match(line):
                    drawn += 1
                    self.assertLessEqual(drawn, 1, f"an old line is left at {columns} columns: {lines}")
                elif line:
                    drawn = 0
                # Whatever is not a status line, a drawn line or the summary is a piece of an old one.
                self.assertTrue(line == "" or DRAWN.match(line) or line.endswith("...") or line.endswith(".")
                                or line == "<ended>", f"a piece of an old line at {columns} columns: {line!r}")

    def assert_final_screen(self, lines):
        lines = [line for line in lines if line]
        self.assertEqual(lines[0], "Searching the directories...")
        self.assertEqual(lines[1], "Searching the directories: 4 files")
        self.assertEqual(lines[2], "Grouping by size...")
        for stage in STAGES_THAT_READ:
            k = lines.index(stage)
            self.assertRegex(lines[k + 1], r"100%", f"{stage} ends with its bar complete")
        self.assertIn("Writing the results...", lines)
        self.assertTrue(lines[-4].startswith("Checked 4 files in "), lines)
        self.assertEqual(lines[-3], "Found 4 duplicates in 2 groups, 64.0 MiB in all.")
        self.assertEqual(lines[-2], "Keeping one file of each group would free 32.0 MiB.")

    def assert_bytes_counted_inside_files(self, captures):
        """Some drawing shows more bytes read than the files whose reading
        ended hold: the bar moves inside a file."""
        mebibytes = {"B": 1 / (1 << 20), "KiB": 1 / 1024, "MiB": 1, "GiB": 1024}
        for _, lines in captures:
            for line in lines:
                match = re.search(r"(\d+)/4 files  ([0-9.]+) (B|KiB|MiB|GiB)/", line)
                if match and float(match.group(2)) * mebibytes[match.group(3)] > int(match.group(1)) * 16 + 1:
                    return
        self.fail("no drawing showed bytes read inside a file")

    def run_at(self, columns, rows, resize_to=None, rule="content"):
        pane = Pane(f"{columns}x{rows}-{rule}", slowed(f"--match {rule} -o /dev/null tree"), columns, rows)
        try:
            resized = []

            def resize_once_the_rate_shows(lines):
                if any(" left" in line for line in lines) and resize_to:
                    pane.resize(*resize_to)
                    resized.append(True)
                    return True
                return False

            captures = self.watch(pane, on_the_way=resize_once_the_rate_shows if resize_to else None)
            if resize_to:
                self.assertTrue(resized, "the bar showed the time left before the end")
            self.assert_within_the_pane_and_no_old_line(captures, resized=bool(resize_to))
            # The bar was drawn with its time left, fitted to the pane.
            self.assertTrue(any(" left" in line for _, lines in captures for line in lines))
            if columns >= 80 and not resize_to:
                self.assert_bytes_counted_inside_files(captures)
            final = captures[-1][1]
            if rule == "content":
                self.assert_final_screen(final)
            return final
        finally:
            pane.close()

    def test_at_80_by_24_the_line_fits_and_each_stage_leaves_one_line(self):
        final = self.run_at(80, 24)
        print("\n".join(["", "80x24:"] + [line for line in final if line]), file=sys.stderr)

    def test_at_40_by_10_the_line_fits_and_each_stage_leaves_one_line(self):
        final = self.run_at(40, 10)
        print("\n".join(["", "40x10:"] + [line for line in final if line]), file=sys.stderr)

    def test_by_name_the_checksums_bar_counts_bytes_inside_files_and_fits(self):
        final = [line for line in self.run_at(80, 24, rule="name") if line]
        k = final.index("Calculating checksums...")
        self.assertRegex(final[k + 1], r"^\[#{20}\] 100%  4/4 files  64\.0 MiB/64\.0 MiB read")

    def test_narrowed_from_80_to_40_while_drawing_no_old_line_is_left(self):
        self.run_at(80, 24, resize_to=(40, 10))

    def test_into_a_pager_nothing_is_drawn_and_the_summary_comes_after_it(self):
        pane = Pane("pager", slowed("--match content tree") + " | less", 80, 24)
        try:
            # The results, once less shows them; nothing of the search's own on the way.
            captures = []
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                lines = [line for line in pane.capture(joined=False) if line]
                captures.append(lines)
                if sum("tree/" in line for line in lines) == 4:
                    break
                time.sleep(0.05)
            for lines in captures:
                for line in lines:
                    self.assertFalse(line.endswith("...") or DRAWN.match(line) or line.startswith("Checked"),
                                     f"drawn over the pager: {line!r}")
            time.sleep(0.5)
            self.assertFalse(any(line.startswith("Checked") for line in pane.capture()), "the summary waits")
            pane.keys("q")
            captures = self.watch(pane)
            lines = [line for line in captures[-1][1] if line]
            self.assertTrue(lines[-4].startswith("Checked 4 files in "), lines)
            self.assertEqual(lines[-3:], ["Found 4 duplicates in 2 groups, 64.0 MiB in all.",
                                          "Keeping one file of each group would free 32.0 MiB.", "<ended>"])
        finally:
            pane.close()

    def test_piped_with_another_writer_of_the_pipe_nothing_waits_for_the_reader(self):
        # sort sees the end of its input only once the subshell, which writes
        # to the pipe too, has ended after dupfind: waiting for sort would
        # never end.
        pane = Pane("writers", "(" + DUPFIND + " --match content tree; echo written) | sort", 80, 24)
        try:
            lines = [line for line in self.watch(pane, seconds=30)[-1][1] if line]
            self.assertIn("Found 4 duplicates in 2 groups, 64.0 MiB in all.", lines)
            self.assertIn("written", lines)
            self.assertFalse(any(line.endswith("...") or DRAWN.match(line) for line in lines), lines)
        finally:
            pane.close()


def main():
    global DUPFIND, WORK
    DUPFIND = os.path.abspath(sys.argv[1])
    WORK = os.path.abspath(sys.argv[2])
    for tool in ("tmux", "strace", "less"):
        if shutil.which(tool) is None:
            print(f"skipped: no {tool}")
            sys.exit(77)
    tree = os.path.join(WORK, "tree")
    if not os.path.isdir(tree):
        os.makedirs(os.path.join(tree, "a"))
        os.makedirs(os.path.join(tree, "b"))
        for k in (1, 2):
            data = os.urandom(16 << 20)
            for side in ("a", "b"):
                with open(os.path.join(tree, side, f"big{k}"), "wb") as f:
                    f.write(data)
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
