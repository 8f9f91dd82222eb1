#!/usr/bin/env python3
"""dupfind --review in a real terminal: tmux runs the real program on a known
tree, the tests type as a user types and read the screen back.

    review_screen_test.py DUPFIND WORK_DIR [unittest arguments]
Exit status 0 when every test passed, 1 when one failed, 77 without tmux
(scripts/install-deps.sh tests installs it).
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tmux_terminal  # noqa: E402

DUPFIND = None
WORK = None
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

# A day in 2024, so that the times on the screen are known (TZ=UTC).
NOON = 1714564800  # 2024-05-01 12:00 UTC

# The known tree: (path, contents, modification time).
TREE = [
    ("photos/2023/beach.jpg", b"A" * 30000, NOON),
    ("backup/photos/2023/beach.jpg", b"A" * 30000, NOON + 3600),
    ("old/beach.jpg", b"A" * 30000, NOON - 3600),
    ("photos/2024/city.jpg", b"B" * 20000, NOON),
    ("backup/photos/2024/city.jpg", b"B" * 20000, NOON - 60),
    ("docs/report.txt", b"D" * 1000, NOON),
    ("old/report.txt", b"D" * 1000, NOON + 60),
    ("docs/unique.txt", b"E" * 500, NOON),
]
DIRS = ["photos", "backup", "old", "docs"]
COMMAND = ["--review", "--match", "content"] + DIRS

FIRST_SCREEN = """\
dupfind review: 3 groups, 7 files, 79.1 KiB reclaimable
-- 3 files of 29.3 KiB, 58.6 KiB reclaimable
>keep  29.3 KiB  2024-05-01 12:00  photos/2023/beach.jpg
 [ ]   29.3 KiB  2024-05-01 13:00  backup/photos/2023/beach.jpg
 [ ]   29.3 KiB  2024-05-01 11:00  old/beach.jpg
-- 2 files of 19.5 KiB, 19.5 KiB reclaimable
 keep  19.5 KiB  2024-05-01 12:00  photos/2024/city.jpg
 [ ]   19.5 KiB  2024-05-01 11:59  backup/photos/2024/city.jpg
-- 2 files of 1,000 bytes, 1,000 bytes reclaimable
 keep    1000 B  2024-05-01 12:01  old/report.txt
 [ ]     1000 B  2024-05-01 12:00  docs/report.txt"""


def make_tree(root, tree=TREE):
    if os.path.exists(root):
        shutil.rmtree(root)
    for path, contents, mtime in tree:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(contents)
        os.utime(full, (mtime, mtime))


def work_dir(name):
    path = os.path.join(WORK, name)
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    return path


def marks(screen_text):
    """The file rows on the screen: (mark, path), mark being keep, x or ' '."""
    rows = []
    for line in screen_text.split("\n"):
        if len(line) > 5 and line[1:5] in ("keep", "[x] ", "[ ] "):
            mark = {"keep": "keep", "[x] ": "x", "[ ] ": " "}[line[1:5]]
            rows.append((mark, line.split("  ")[-1].strip()))
    return rows


def status_line(term):
    return term.screen()[term.height - 2]


def tree_listing(root):
    """Every entry below root: path -> ('file', SHA-256 of its bytes, inode) or ('link', target)."""
    listing = {}
    for directory, _, names in os.walk(root):
        for name in names:
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, root)
            if os.path.islink(full):
                listing[relative] = ("link", os.readlink(full))
            else:
                with open(full, "rb") as f:
                    listing[relative] = ("file", hashlib.sha256(f.read()).hexdigest(), os.lstat(full).st_ino)
    return listing


def review(root, arguments=COMMAND, width=80, height=24, env=None):
    return tmux_terminal.Terminal([DUPFIND] + arguments, cwd=root, width=width, height=height, env=env)


class MarkingTest(unittest.TestCase):
    def setUp(self):
        self.root = work_dir("marking")
        make_tree(self.root)

    def test_the_first_screen_shows_the_groups_largest_reclaimable_first_with_their_files(self):
        with review(self.root) as term:
            text = term.wait_for("0 files marked")
            self.assertEqual("\n".join(text.split("\n")[:11]), FIRST_SCREEN)
            self.assertEqual(term.screen()[22], "0 files marked, 0 bytes to free.")
            self.assertEqual(term.screen()[23],
                             "?:keys space:mark d/u:folder 1-4:keep rule a:act s:save /:filter q:quit")
            term.keys("q")
            self.assertEqual(term.exit_status(), 0)

    def test_marks_by_hand_never_take_the_last_file_of_a_group_and_save_as_a_report(self):
        with review(self.root) as term:
            term.wait_for("0 files marked")
            term.keys("j", "Space")  # backup/photos/2023/beach.jpg; the cursor goes on
            term.wait_for("1 file marked")
            term.keys("Space")       # old/beach.jpg
            term.keys("k", "k", "k", "Space")  # photos/2023/beach.jpg would be the last one
            self.assertIn("2 marked (58.6 KiB): Not marked: the last unmarked file of a group is kept.",
                          term.wait_for("Not marked"))
            # Unmarking the first copy makes it the kept file again.
            term.keys("j", "Space", "k", "Space")
            text = term.wait_for(lambda t: marks(t)[:3] == [("x", "photos/2023/beach.jpg"),
                                                              ("keep", "backup/photos/2023/beach.jpg"),
                                                              ("x", "old/beach.jpg")])
            term.keys("s")
            term.wait_for("Save the marks as: dupfind-marked.json")
            term.keys("C-u")
            term.type("marks.json")
            term.keys("Enter")
            self.assertIn("Saved 2 files marked in 1 group to marks.json", term.wait_for("Saved"))
            term.keys("q")
            self.assertEqual(term.exit_status(), 0)
        with open(os.path.join(self.root, "marks.json"), "rb") as f:
            saved = f.read()
        self.assertEqual(saved, (
            b'{"groups":[\n'
            b'{"size":30000,"paths":["backup/photos/2023/beach.jpg","photos/2023/beach.jpg","old/beach.jpg"]}\n'
            b'],"summary":{"files":8,"duplicates":3,"duplicate_bytes":90000,"reclaimable_bytes":60000,'
            b'"groups":1,"skipped":0}}\n'))
        # --from reads it: a dry run removes exactly the marked files.
        dry = subprocess.run([DUPFIND, "--remove", "--dry-run", "--from", "marks.json"], cwd=self.root,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(dry.stdout, b"rm -f -- photos/2023/beach.jpg\nrm -f -- old/beach.jpg\n")
        # And the review opens it again, its groups as they were saved.
        with review(self.root, ["--review", "--from", "marks.json"]) as term:
            self.assertEqual(marks(term.wait_for("0 files marked")),
                             [("keep", "backup/photos/2023/beach.jpg"), (" ", "photos/2023/beach.jpg"),
                              (" ", "old/beach.jpg")])
            term.keys("q")

    def test_marks_by_folder_and_by_keep_rule_cover_every_group_and_leave_each_its_last_file(self):
        def rows(beach, city, report):
            return list(zip(beach, ["photos/2023/beach.jpg", "backup/photos/2023/beach.jpg", "old/beach.jpg"])) + \
                list(zip(city, ["photos/2024/city.jpg", "backup/photos/2024/city.jpg"])) + \
                list(zip(report, ["old/report.txt", "docs/report.txt"]))
        cases = [
            # keys, the marks after (keep, x or " " for each file of each group), the status line's message
            (["j", "d"], rows(["keep", "x", " "], ["keep", " "], ["keep", " "]),
             "1 marked (29.3 KiB): Marked 1 file below backup/photos/2023/."),
            # photos/2024/ holds city.jpg's kept file: marked, backup's copy is kept now.
            (["j", "j", "j", "d"], rows(["keep", " ", " "], ["x", "keep"], ["keep", " "]),
             "1 marked (19.5 KiB): Marked 1 file below photos/2024/."),
            (["2"], rows(["x", "x", "keep"], ["x", "keep"], ["x", "keep"]),
             "4 marked (79.1 KiB): Kept the oldest of each group, marked the others."),
            (["3"], rows(["x", "keep", "x"], ["keep", "x"], ["keep", "x"]),
             "4 marked (79.1 KiB): Kept the newest of each group, marked the others."),
            (["4"], rows(["x", "x", "keep"], ["keep", "x"], ["keep", "x"]),
             "4 marked (79.1 KiB): Kept the shortest path of each group, marked the others."),
            (["1", "G", "u"], rows(["keep", "x", "x"], ["keep", "x"], ["keep", " "]),
             "3 marked (78.1 KiB): Unmarked 1 file below docs/."),
            (["1", "0"], rows(["keep", " ", " "], ["keep", " "], ["keep", " "]), "0 marked (0 bytes): Every file unmarked."),
        ]
        for keys, expected, message in cases:
            with self.subTest(keys=keys), review(self.root) as term:
                term.wait_for("0 files marked")
                term.keys(*keys)
                text = term.wait_for(message)
                self.assertEqual(marks(text), expected)
                term.keys("q")

    def test_a_folder_mark_that_would_take_a_whole_group_leaves_its_last_file_and_says_so(self):
        tree = [("a/x", b"1" * 10, NOON), ("a/y", b"1" * 10, NOON), ("a/z", b"2" * 20, NOON), ("b/z", b"2" * 20, NOON)]
        make_tree(self.root, tree)
        with review(self.root, ["--review", "--match", "content", "a", "b"]) as term:
            term.wait_for("0 files marked")
            term.keys("G", "g", "d")  # a/z's directory a/ holds both of a/x and a/y
            text = term.wait_for("Marked")
            self.assertIn("2 marked (30 bytes): Marked 2 files below a/; 1 group keeps its last file there.", text)
            self.assertEqual(marks(text), [("x", "a/z"), ("keep", "b/z"), ("keep", "a/x"), ("x", "a/y")])
            term.keys("q")

    def test_the_filter_shows_the_groups_holding_a_text_and_n_goes_to_the_next_match(self):
        with review(self.root) as term:
            term.wait_for("0 files marked")
            term.keys("/")
            term.type("BACKUP")
            term.keys("Enter")
            text = term.wait_for("2 groups with a path holding")
            self.assertEqual([path for _, path in marks(text)],
                             ["photos/2023/beach.jpg", "backup/photos/2023/beach.jpg", "old/beach.jpg",
                              "photos/2024/city.jpg", "backup/photos/2024/city.jpg"])
            self.assertIn('>[ ]   29.3 KiB  2024-05-01 13:00  backup/photos/2023/beach.jpg', text)
            term.keys("n")
            self.assertIn('>[ ]   19.5 KiB  2024-05-01 11:59  backup/photos/2024/city.jpg',
                          term.wait_for(">[ ]   19.5 KiB"))
            term.keys("n")  # round to the first
            term.wait_for(">[ ]   29.3 KiB")
            term.keys("N")
            term.wait_for(">[ ]   19.5 KiB")
            term.keys("/", "C-u", "Enter")
            self.assertEqual(len(marks(term.wait_for("Every group shown."))), 7)
            term.keys("q")

    def test_question_mark_shows_every_key_and_i_the_details_of_a_file(self):
        with review(self.root) as term:
            term.wait_for("0 files marked")
            term.keys("?")
            text = term.wait_for("Keys of the review")
            for key in ("Up, k", "Down, j", "PgUp, PgDn", "Home, g", "End, G", "space", "d  ", "u  ", "1  ",
                        "2  ", "3  ", "4  ", "0  ", "i, Enter", "/  ", "n, N", "a  ", "s  ", "?  ", "q, Ctrl+C"):
                self.assertIn("\n" + key, "\n" + text)
            term.keys("Escape")
            term.wait_for("0 files marked")
            term.keys("j", "i")
            text = term.wait_for("Details of the file")
            self.assertIn("Path:\n  backup/photos/2023/beach.jpg\nSize: 29.3 KiB (30,000 bytes)\n"
                          "Modified: 2024-05-01 13:00:00\n", text)
            self.assertIn("Not marked, not acted on.\nGroup 1 of 3: 3 files, 58.6 KiB reclaimable.", text)
            term.keys("q")
            term.wait_for("0 files marked")
            term.keys("q")
            self.assertEqual(term.exit_status(), 0)

    def test_without_a_terminal_it_is_a_usage_error(self):
        run = subprocess.run([DUPFIND] + COMMAND, cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, b"dupfind: --review: needs a terminal on standard input and standard output; "
                                     b"run it in a terminal, or use --format html for a page to review in a "
                                     b"browser.\n")
        self.assertEqual(run.stdout, b"")


class ActingTest(unittest.TestCase):
    def setUp(self):
        self.root = work_dir("acting")
        make_tree(self.root)
        self.before = tree_listing(self.root)

    def act(self, keys, action_key, confirm_text):
        term = review(self.root)
        term.wait_for("0 files marked")
        term.keys(*keys)
        term.keys("a")
        term.wait_for("r    remove them")
        term.keys(action_key)
        term.wait_for(confirm_text)
        term.keys("y")
        return term

    def test_each_action_changes_exactly_the_marked_files(self):
        real_root = os.path.realpath(self.root)
        # A move keeps the path as shown below the directory, as --from does.
        moved = {"backup/photos/2023/beach.jpg": "attic/backup/photos/2023/beach.jpg",
                 "backup/photos/2024/city.jpg": "attic/backup/photos/2024/city.jpg"}
        for action_key, typed, confirm, summary in [
            ("r", None, "Remove 2 files (48.8 KiB)? y: go on", "2 files removed (48.8 KiB), 0 already linked, 0 refused"),
            ("h", None, "Replace by hard links 2 files (48.8 KiB)? y: go on",
             "2 files replaced by hard links (48.8 KiB), 0 already linked, 0 refused"),
            ("l", None, "Replace by symbolic links 2 files (48.8 KiB)? y: go on",
             "2 files replaced by symbolic links (48.8 KiB), 0 already linked, 0 refused"),
            ("m", "attic", "Move below attic 2 files (48.8 KiB)? y: go on",
             "2 files moved (48.8 KiB), 0 already linked, 0 refused"),
        ]:
            with self.subTest(action=action_key):
                make_tree(self.root)
                shutil.rmtree(os.path.join(self.root, "attic"), ignore_errors=True)
                before = tree_listing(self.root)
                # Marked: backup/photos/2023/beach.jpg and backup/photos/2024/city.jpg (the folder backup/photos/2023/
                # then by hand).
                with review(self.root) as term:
                    term.wait_for("0 files marked")
                    term.keys("j", "d", "j", "j", "j", "Space", "a")
                    term.wait_for("r    remove them")
                    term.keys(action_key)
                    if typed:
                        term.wait_for("Move the copies below:")
                        term.type(typed)
                        term.keys("Enter")
                    term.wait_for(confirm)
                    term.keys("y")
                    term.wait_for(summary)
                    term.keys("q")
                    # Back on the list, the files acted on are gone from it.
                    text = term.wait_for("0 marked (0 bytes): 2 files")
                    self.assertEqual([path for _, path in marks(text)],
                                     ["photos/2023/beach.jpg", "old/beach.jpg", "old/report.txt", "docs/report.txt"])
                    term.keys("q")
                    self.assertEqual(term.exit_status(), 0)
                expected = dict(before)
                for copy, kept in {"backup/photos/2023/beach.jpg": "photos/2023/beach.jpg",
                                   "backup/photos/2024/city.jpg": "photos/2024/city.jpg"}.items():
                    if action_key == "r":
                        del expected[copy]
                    elif action_key == "h":
                        expected[copy] = ("file", before[copy][1], before[kept][2])
                    elif action_key == "l":
                        expected[copy] = ("link", os.path.join(real_root, kept))
                    else:
                        expected[moved[copy]] = expected.pop(copy)
                self.assertEqual(tree_listing(self.root), expected)

    def test_a_copy_changed_since_the_search_is_refused_and_shown(self):
        with review(self.root, width=120) as term:
            term.wait_for("0 files marked")
            term.keys("1")  # every copy marked
            term.wait_for("Kept the first")
            with open(os.path.join(self.root, "old/beach.jpg"), "wb") as f:
                f.write(b"Z" * 30000)  # the same size, other bytes
            term.keys("a")
            term.wait_for("r    remove them")
            term.keys("r")
            term.wait_for("Remove 4 files")
            term.keys("y")
            text = term.wait_for("Not acted on:")
            self.assertIn("3 files removed (49.8 KiB), 0 already linked, 1 refused (1 contents differ from the "
                          "kept file), 0 failed.\nSpace reclaimed: 49.8 KiB.\n\nNot acted on:\n"
                          "old/beach.jpg: not removed: contents differ from the kept file.", text)
            term.keys("q")
            term.wait_for("0 marked (0 bytes): 3 files removed")
            term.keys("q")
            self.assertEqual(term.exit_status(), 1)
        self.assertEqual(sorted(tree_listing(self.root)),
                         ["docs/unique.txt", "old/beach.jpg", "old/report.txt", "photos/2023/beach.jpg",
                          "photos/2024/city.jpg"])


class ScreenTest(unittest.TestCase):
    def test_it_redraws_on_a_resize_and_no_line_goes_past_the_edge(self):
        root = work_dir("screen")
        long_name = "very/" * 12 + "long/path/of/a/picture.jpg"
        make_tree(root, TREE + [("photos/" + long_name, b"L" * 90000, NOON), ("backup/" + long_name, b"L" * 90000, NOON)])
        with review(root, width=120, height=40) as term:
            term.wait_for("0 files marked")
            for width, height in [(120, 40), (40, 10), (80, 24), (120, 40)]:
                with self.subTest(size=(width, height)):
                    term.resize(width, height)
                    text = term.wait_for(lambda t: len(t.split("\n")) == height and "?:keys" in t.split("\n")[-1])
                    lines = text.split("\n")
                    for line in lines:
                        self.assertLessEqual(len(line), width, line)
                    # Each row stands on its own line: nothing ran over from the one before.
                    rows = lines[1:height - 2]
                    self.assertTrue(all(row == "" or row.startswith(("-- ", ">", " ")) for row in rows), text)
                    self.assertTrue(lines[0].startswith("dupfind review: 4 groups"), text)
                    self.assertIn("photos/very/", text)
                    self.assertIn("...", text)  # the long path, cut in the middle
            term.keys("q")
            self.assertEqual(term.exit_status(), 0)

    def test_no_color_draws_without_colours(self):
        root = work_dir("no-color")
        make_tree(root)
        for env, coloured in [({}, True), ({"NO_COLOR": "1"}, False)]:
            with self.subTest(env=env), review(root, env=env) as term:
                term.wait_for("0 files marked")
                escapes = term._tmux("capture-pane", "-p", "-e", "-t", "0")
                # A colour's escape is ESC [ 3x m (or 38;5;x); attributes such as reverse are not colours.
                self.assertEqual("\x1b[32m" in escapes or "\x1b[36m" in escapes, coloured, escapes)
                term.keys("q")


    def test_the_screen_in_the_readme_and_the_manual_page_is_the_one_drawn(self):
        root = work_dir("documented")
        make_tree(root)
        with review(root, width=80, height=13) as term:
            term.wait_for("0 files marked")
            term.keys("j", "2")
            screen = term.wait_for("Kept the oldest")
            term.keys("q")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read().split("\n")
        start = readme.index("<!-- review screen: tests/cli/review/review_screen_test.py checks it -->") + 2
        self.assertEqual("\n".join(readme[start:readme.index("```", start)]), screen)
        with open(os.path.join(SOURCE, "cli", "dupfind.1"), encoding="utf-8") as f:
            manual = f.read().split("\n")
        start = manual.index(".ft CR") + 1
        shown = "\n".join(manual[start:manual.index(".ft", start)]).replace("\\-", "-")
        self.assertEqual(shown, screen)
        # Every key of "?" is in both.
        for key in ["Up", "Down", "PgUp", "PgDn", "Home", "End", "space", "Enter", "Ctrl+C"]:
            self.assertIn(key, "\n".join(readme))
            self.assertIn(key, "\n".join(manual))


class InterruptionTest(unittest.TestCase):
    PAIRS = 2000

    def setUp(self):
        self.root = work_dir("interruption")
        tree = []
        for i in range(self.PAIRS):
            contents = (b"%06d" % i) * (256 + i % 256)
            tree.append(("kept/%04d.bin" % i, contents, NOON))
            tree.append(("copy/%04d.bin" % i, contents, NOON))
        make_tree(self.root, tree)
        self.before = tree_listing(self.root)

    def test_ctrl_c_while_acting_asks_waits_for_the_file_in_hand_and_leaves_the_terminal_as_it_was(self):
        with review(self.root, ["--review", "--match", "content", "-q", "kept", "copy"]) as term:
            term.wait_for("0 files marked")
            term.keys("1", "a")
            term.wait_for("r    remove them")
            term.keys("h")
            term.wait_for("Replace by hard links 2,000 files")
            term.keys("y", "C-c")  # Ctrl+C comes as the action starts: asked before the first file
            question = "Stop acting? The file in hand is done. y: stop, any other key: go on"
            term.wait_for(question)
            self.assertIn("Linking: 1 of 2,000 files...", term.text())
            term.keys("n", "C-c")  # go on: the first file is linked, and asked again before the second
            term.wait_for("Linking: 2 of 2,000 files...")
            term.wait_for(question)
            term.keys("y")
            text = term.wait_for("Stopped: the files not yet acted on are as they were.")
            done = int(text.split("\n")[1].split(" ")[0].replace(",", ""))
            self.assertLess(done, self.PAIRS)
            term.keys("q")
            term.wait_for("0 marked (0 bytes): Stopped")
            term.keys("C-c")
            self.assertEqual(term.exit_status(), 1)  # stopped: not every file was acted on
            before, after = term.terminal_settings()
            self.assertEqual(after, before)
        after = tree_listing(self.root)
        self.assertEqual(sorted(after), sorted(self.before))  # no temporary name left, none missing
        linked = 0
        for path, entry in after.items():
            self.assertEqual(entry[1], self.before[path][1], path)  # every path holds its bytes
            if path.startswith("copy/") and entry[2] == after["kept/" + path[5:]][2]:
                linked += 1
        self.assertEqual(linked, done)
        self.assertEqual(done, 1)

    def test_sigterm_and_q_leave_the_terminal_as_it_was(self):
        for how, status in [("q", 0), ("SIGTERM", 128 + signal.SIGTERM), ("SIGHUP", 128 + signal.SIGHUP)]:
            with self.subTest(how=how), review(self.root, ["--review", "--match", "content", "-q", "kept",
                                                           "copy"]) as term:
                term.wait_for("0 files marked")
                term.keys("1")
                term.wait_for("Kept the first")
                if how == "q":
                    term.keys("q")
                else:
                    program = subprocess.run(["pgrep", "-P", str(term.pane_pid()), "-x", "dupfind"],
                                             stdout=subprocess.PIPE).stdout.split()
                    self.assertEqual(len(program), 1)
                    os.kill(int(program[0]), getattr(signal, how))
                self.assertEqual(term.exit_status(), status)
                before, after = term.terminal_settings()
                self.assertEqual(after, before)
        self.assertEqual(tree_listing(self.root), self.before)


class ManyGroupsTest(unittest.TestCase):
    """100,000 groups: the time to the first screen and a key's response,
    measured and logged, not asserted (the machine is shared)."""

    def test_a_hundred_thousand_groups_open_and_answer_keys(self):
        root = work_dir("many")
        groups = ['{"size":%d,"paths":["d/%06d","e/%06d"]}' % (100 + i % 1000, i, i) for i in range(100000)]
        with open(os.path.join(root, "report.json"), "w") as f:
            f.write('{"groups":[\n' + ",\n".join(groups) + '\n],"summary":{"files":200000,"duplicates":200000,'
                    '"duplicate_bytes":0,"reclaimable_bytes":0,"groups":100000,"skipped":0}}\n')
        started = time.monotonic()
        with review(root, ["--review", "--from", "report.json"]) as term:
            term.wait_for("0 files marked", timeout=60)
            first_screen = time.monotonic() - started
            # A key's response: j, then the screen read until the cursor moved.
            times = []
            for i in range(20):
                before = term.text()
                sent = time.monotonic()
                term.keys("j" if i % 2 == 0 else "k")
                while term.text() == before:  # read as often as tmux answers
                    pass
                times.append(time.monotonic() - sent)
                term.wait_for(lambda t: True)  # drawn whole before the next key
            # A keep rule over every group (every file's state read the first time).
            def answer(key, wanted):
                sent = time.monotonic()
                term.keys(key)
                while wanted not in term.text():
                    if time.monotonic() - sent > 60:
                        raise AssertionError("no answer to " + key)
                return time.monotonic() - sent
            rule = answer("1", "Kept the first")
            rule_again = answer("2", "Kept the oldest")
            term.keys("q")
        times.sort()
        print("100,000 groups from a report: first screen %.3f s after the start (reading the report included); "
              "a key's response (j/k, tmux's own round trip included): median %.1f ms, slowest %.1f ms; "
              "keep rule on every group: %.3f s the first time (200,000 files' states read), %.3f s after"
              % (first_screen, 1000 * times[len(times) // 2], 1000 * times[-1], rule, rule_again))


    def test_a_search_of_a_hundred_thousand_groups_opens_its_first_screen(self):
        # 100,000 pairs of empty files of one name each: groups of the name rule.
        root = work_dir("many-searched")
        for directory in ("d", "e"):
            os.makedirs(os.path.join(root, directory))
            for i in range(100000):
                os.close(os.open(os.path.join(root, directory, "%06d" % i), os.O_CREAT | os.O_WRONLY, 0o644))
        started = time.monotonic()
        subprocess.run([DUPFIND, "-q", "--match", "name", "--format", "json", "-o", "search.json", "d", "e"],
                       cwd=root, check=True, stdout=subprocess.DEVNULL)
        search = time.monotonic() - started
        started = time.monotonic()
        with review(root, ["--review", "-q", "--match", "name", "d", "e"]) as term:
            term.wait_for("0 files marked", timeout=120)
            first_screen = time.monotonic() - started
            self.assertIn("dupfind review: 100,000 groups, 200,000 files", term.text())
            term.keys("q")
            self.assertEqual(term.exit_status(), 0)
        print("100,000 groups searched: the search alone (writing its JSON) %.3f s; the review's first screen "
              "%.3f s after the start, %.3f s more than the search" % (search, first_screen, first_screen - search))


def main():
    global DUPFIND, WORK
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    DUPFIND, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not tmux_terminal.available():
        print("skipped: no tmux (scripts/install-deps.sh tests installs it)")
        return 77
    os.makedirs(WORK, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
