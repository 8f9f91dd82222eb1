#!/usr/bin/env python3
"""The HTML results in a real browser: dupfind writes the page of a known
tree, headless Chromium opens it, and the tests look and click as a user
would (real mouse events through the DevTools protocol).

    report_page_test.py DUPFIND WORK_DIR [unittest arguments]
Exit status 0 when every test passed, 1 when one failed, 77 when no Chromium
is installed (scripts/install-deps.sh tests installs it).
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_chromium  # noqa: E402

DUPFIND = None
WORK = None

# The known tree: (path, contents). Four groups under the name rule; the
# unique files and the pair of equal names with other contents are in no group.
KNOWN_TREE = [
    ("photos/2023/beach.jpg", b"A" * 30000),
    ("backup/photos/2023/beach.jpg", b"A" * 30000),
    ("old/beach.jpg", b"A" * 30000),
    ("photos/2024/city.jpg", b"B" * 20000),
    ("backup/photos/2024/city.jpg", b"B" * 20000),
    ("music/song.mp3", b"C" * 50000),
    ("backup/music/song.mp3", b"C" * 50000),
    ("docs/report.txt", b"D" * 1000),
    ("old/report.txt", b"D" * 1000),
    ("docs/notes.txt", b"E" * 500),
    ("photos/2023/unique.jpg", b"F" * 700),
    ("docs/a.txt", b"G" * 100),
    ("old/a.txt", b"H" * 100),
]
KNOWN_GROUPS = {
    (30000, frozenset({"tree/photos/2023/beach.jpg", "tree/backup/photos/2023/beach.jpg", "tree/old/beach.jpg"})),
    (20000, frozenset({"tree/photos/2024/city.jpg", "tree/backup/photos/2024/city.jpg"})),
    (50000, frozenset({"tree/music/song.mp3", "tree/backup/music/song.mp3"})),
    (1000, frozenset({"tree/docs/report.txt", "tree/old/report.txt"})),
}

# Names that would be markup, end the data's script element, break a line or
# are not UTF-8, each as a pair in two directories; and what the page shows.
HOSTILE_NAMES = [
    (b"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"),
    (b"<", None),  # a directory: with the name below, its path holds </script>
    (b"</script><img src=x onerror=alert(2)>", "</script><img src=x onerror=alert(2)>"),
    (b"\"double\" and 'single' quotes", "\"double\" and 'single' quotes"),
    (b"line\nbreak", "line\\nbreak"),
    (b"tab\there", "tab\\there"),
    (b"bytes \xff\xfe not UTF-8", "bytes \\udcff\\udcfe not UTF-8"),
    (b"amp &amp; <b>bold</b> \xe2\x80\xa8 separator", "amp &amp; <b>bold</b> \\u2028 separator"),
    (b"\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7", "\u00e9t\u00e9 \U0001f4f7"),
]


def write_tree(root, files, times=None):
    for k, (path, contents) in enumerate(files):
        full = os.path.join(root, path if isinstance(path, bytes) else path.encode())
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(contents)
        # Times a minute apart, so that each row shows its own.
        stamp = (times or 1700000000) + 60 * k
        os.utime(full, (stamp, stamp))


def run_dupfind(arguments, cwd):
    result = subprocess.run([DUPFIND, "-q"] + arguments, cwd=cwd, capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"dupfind {arguments} exited {result.returncode}: {result.stderr!r}")
    return result.stdout


def make_pages(name, files, extra=()):
    """The tree under WORK/name/tree, its page and its JSON report."""
    place = os.path.join(WORK, name)
    shutil.rmtree(place, ignore_errors=True)
    write_tree(os.path.join(place, "tree").encode(), files)
    run_dupfind(["--format", "html", "-o", "page.html", *extra, "tree"], place)
    report = run_dupfind(["--format", "json", *extra, "tree"], place)
    return place, os.path.join(place, "page.html"), without_files(report)


def without_files(report):
    """The JSON report without its groups' "files" (the files' identities),
    which the page does not carry: what it saves is what the page holds."""
    entry = rb'"(?:[^"\\]|\\.)*":\{[^{}]*\}'
    return re.sub(rb',"files":\{(?:' + entry + rb'(?:,' + entry + rb')*)?\}', b"", report)


def without_keep(report_bytes):
    """A JSON report as the page saves it: the groups without their keep rules' members."""
    return re.sub(rb',"keep":\{[^}]*\}', b"", report_bytes)


def time_text(seconds):
    import time
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


def copies_below(report, directory, directly=False):
    """Bytes of the copies beyond the first of each group below a directory."""
    total = 0
    for group in report["groups"]:
        for path in group["paths"][1:]:
            if directly:
                total += group["size"] if path.rsplit("/", 1)[0] == directory else 0
            elif path.startswith(directory + "/"):
                total += group["size"]
    return total


class BrowserTest(unittest.TestCase):
    WIDTH = 1280

    def setUp(self):
        self.browser = headless_chromium.Browser(os.path.join(WORK, "browser-" + self._testMethodName),
                                                 width=self.WIDTH)
        self.page = self.browser.page

    def tearDown(self):
        self.browser.close()

    def open(self, path):
        self.page.open("file://" + path)
        self.page.settle()

    def shown_groups(self):
        return self.page.evaluate("""[...document.querySelectorAll('#list .group')]
            .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
            .map(box => ({
                head: box.querySelector('.head').textContent,
                paths: [...box.querySelectorAll('.path')].map(p => p.textContent),
                times: [...box.querySelectorAll('time')].map(t => t.textContent),
            }))""")

    def map_cells(self, report):
        """The map's cells, checked: the top ones fill the map and add up to
        the reclaimable bytes, and every cell's share of its siblings' area
        is its share of their bytes."""
        cells = self.page.evaluate("""[...document.querySelectorAll('#map .cell')].map(cell => {
            const r = cell.getBoundingClientRect();
            return {id: cell.dataset.cell, parent: cell.dataset.parent, bytes: Number(cell.dataset.bytes),
                    own: cell.classList.contains('own'), others: cell.classList.contains('others'),
                    whole: cell.classList.contains('whole'), marked: cell.classList.contains('marked'),
                    label: cell.querySelector('.label') ? cell.querySelector('.label').firstChild.textContent : null,
                    x: r.left, y: r.top, width: r.width, height: r.height};
        })""")
        map_area = self.page.evaluate("(() => { const m = document.getElementById('map'); return m.clientWidth * m.clientHeight; })()")
        siblings = {}
        for cell in cells:
            siblings.setdefault(cell["parent"], []).append(cell)
        top = siblings["-1"]
        # A copy directory (--dirs) counts whole.
        self.assertEqual(sum(cell["bytes"] for cell in top),
                         report["summary"]["reclaimable_bytes"] + report["summary"].get("directory_copy_bytes", 0))
        self.assertAlmostEqual(sum(c["width"] * c["height"] for c in top) / map_area, 1.0, delta=0.005)
        for parent, cells_of_parent in siblings.items():
            total_bytes = sum(c["bytes"] for c in cells_of_parent)
            total_area = sum(c["width"] * c["height"] for c in cells_of_parent)
            for cell in cells_of_parent:
                self.assertAlmostEqual(cell["width"] * cell["height"] / total_area, cell["bytes"] / total_bytes,
                                       delta=0.01 * cell["bytes"] / total_bytes, msg=f"cell {cell} below {parent}")
        return cells, siblings

    def assert_nothing_ran(self, url):
        self.assertEqual(self.browser.dialogs, [])
        self.assertEqual(self.page.exceptions(), [])
        self.assertEqual(self.page.requested_urls(), [url])


class KnownTreeTest(BrowserTest):
    @classmethod
    def setUpClass(cls):
        cls.place, cls.page_path, cls.report_bytes = make_pages("known", KNOWN_TREE, ("--match", "name"))
        cls.report = json.loads(cls.report_bytes)
        groups = {(g["size"], frozenset(g["paths"])) for g in cls.report["groups"]}
        assert groups == KNOWN_GROUPS, groups

    def test_the_page_shows_the_figures_and_the_groups_largest_reclaimable_first(self):
        self.open(self.page_path)
        figures = self.page.evaluate("""Object.fromEntries([...document.querySelectorAll('#figures [data-figure]')]
            .map(box => [box.dataset.figure, box.querySelector('dd').textContent]))""")
        self.assertEqual(figures, {
            "files": "13", "groups": "4", "duplicates": "9",
            "duplicate_bytes": "227 KiB232,000 bytes", "reclaimable_bytes": "128 KiB131,000 bytes",
            "skipped": "0", "match": "name, size and checksum",
        })
        order = sorted(range(4), key=lambda g: -self.report["groups"][g]["size"] * (len(self.report["groups"][g]["paths"]) - 1))
        heads = {
            30000: "58.6 KiB reclaimable \u00b7 3 files of 29.3 KiB (30,000 bytes)",
            50000: "48.8 KiB reclaimable \u00b7 2 files of 48.8 KiB (50,000 bytes)",
            20000: "19.5 KiB reclaimable \u00b7 2 files of 19.5 KiB (20,000 bytes)",
            1000: "1,000 bytes reclaimable \u00b7 2 files of 1,000 bytes",
        }
        written = [path for path, _ in KNOWN_TREE]
        expected = []
        for g in order:
            group = self.report["groups"][g]
            expected.append({
                "head": f"#{g + 1}" + heads[group["size"]],
                "paths": group["paths"],
                "times": [time_text(1700000000 + 60 * written.index(p[len("tree/"):])) for p in group["paths"]],
            })
        self.assertEqual(self.shown_groups(), expected)
        self.assert_nothing_ran("file://" + self.page_path)

    def test_each_rectangle_has_the_area_of_its_reclaimable_bytes_and_tells_its_path_and_size(self):
        self.open(self.page_path)
        cells, siblings = self.map_cells(self.report)
        top = siblings["-1"]
        self.assertGreater(len(siblings), 2, "nested directories are drawn inside their parents")

        # Hovering a rectangle's own strip names its directory and its size.
        told = {}
        for cell in cells:
            x, y = cell["x"] + 4, cell["y"] + 6
            if self.page.evaluate(f"document.elementFromPoint({x}, {y}).closest('.cell').dataset.cell") != cell["id"]:
                continue
            self.page.move_mouse(x, y)
            hidden, text, size = self.page.evaluate("""(() => { const tip = document.getElementById('tooltip');
                const size = tip.querySelector('.size').textContent;
                return [tip.hidden, tip.textContent.slice(0, -size.length), size]; })()""")
            self.assertFalse(hidden)
            prefix = "Files directly in " if cell["own"] else ""
            self.assertTrue(text.startswith(prefix), text)
            self.assertTrue(size.endswith(f" reclaimable ({cell['bytes']:,} bytes)"), size)
            told[cell["id"]] = text
            self.assertEqual(copies_below(self.report, text[len(prefix):], directly=cell["own"]), cell["bytes"], text)
        self.assertGreaterEqual(len(told), len(top))

    def test_clicking_a_directory_zooms_into_it_and_lists_only_its_groups(self):
        self.open(self.page_path)
        target = self.page.evaluate("""(() => {
            for (const cell of document.querySelectorAll('#map .cell[data-parent="-1"]')) {
                if (cell.querySelector('.label') && cell.querySelector('.label').firstChild.textContent === 'backup')
                    return cell.dataset.cell;
            }
            return null;
        })()""")
        self.assertIsNotNone(target, "the tree's copies in backup/ are drawn as one rectangle")
        x, y = self.page.evaluate(f"""(() => {{ const r = document.querySelector('#map .cell[data-cell="{target}"]').getBoundingClientRect();
            return [r.left + 6, r.top + 6]; }})()""")
        self.page.click_at(x, y)
        self.page.settle()
        crumbs = self.page.evaluate("[...document.querySelectorAll('#crumbs button')].map(b => b.textContent)")
        self.assertEqual(crumbs, ["All directories", "backup"])
        below = [g for g in self.report["groups"] if any(p.startswith("tree/backup/") for p in g["paths"])]
        shown = self.shown_groups()
        self.assertEqual(sorted(tuple(g["paths"]) for g in below), sorted(tuple(g["paths"]) for g in shown))
        self.assertEqual(self.page.evaluate("document.getElementById('shown').textContent"), f"{len(below)} of 4 groups")
        self.page.click("#crumbs button")
        self.page.settle()
        self.assertEqual(len(self.shown_groups()), 4)

    def test_the_filter_keeps_the_groups_with_a_matching_path_and_the_list_sorts_by_path(self):
        self.open(self.page_path)
        self.page.type_text("#filter", "OLD/")
        self.page.evaluate("new Promise(done => setTimeout(done, 400))")
        self.page.settle()
        self.assertEqual(sorted(g["paths"][0] for g in self.shown_groups()),
                         sorted(g["paths"][0] for g in self.report["groups"] if any("/old/" in p for p in g["paths"])))
        self.page.evaluate("document.getElementById('filter').value = ''; document.getElementById('filter').dispatchEvent(new Event('input'))")
        self.page.evaluate("(() => { const s = document.getElementById('sort'); s.value = 'path'; s.dispatchEvent(new Event('change')); })()")
        self.page.click("#order")
        self.page.settle()
        self.assertEqual([g["paths"][0] for g in self.shown_groups()], sorted(g["paths"][0] for g in self.report["groups"]))

    def test_marking_every_copy_but_the_first_saves_the_json_report_byte_for_byte(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-all"))
        self.page.click("#mark-shown")
        self.assertEqual(self.page.evaluate("document.getElementById('marked').textContent"), "5 files marked, 128 KiB")
        name, saved = self.page.click_and_download("#save")
        self.assertEqual(name, "dupfind-marked.json")
        self.assertEqual(saved, without_keep(self.report_bytes))

    def test_the_ticked_files_are_saved_after_one_unticked_file_of_their_group(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-some"))
        groups = self.report["groups"]
        beach = next(g for g, group in enumerate(groups) if group["size"] == 30000)
        report = next(g for g, group in enumerate(groups) if group["size"] == 1000)
        for g, m in ((beach, 0), (beach, 2), (report, 1)):
            self.page.click(f'#list input[data-group="{g}"][data-member="{m}"]')
        self.assertEqual(self.page.evaluate("document.getElementById('marked').textContent"), "3 files marked, 59.6 KiB")
        name, saved = self.page.click_and_download("#save")

        chosen = {beach: [1, 0, 2], report: [0, 1]}
        lines = []
        for g in sorted(chosen):
            paths = [groups[g]["paths"][m] for m in chosen[g]]
            lines.append('{"size":%d,"paths":[%s]}' % (groups[g]["size"], ",".join(json.dumps(p) for p in paths)))
        summary = dict(self.report["summary"], duplicates=5, duplicate_bytes=92000, reclaimable_bytes=61000, groups=2)
        expected = '{"groups":[\n' + ",\n".join(lines) + '\n],"summary":' + json.dumps(summary, separators=(",", ":")) + "}\n"
        self.assertEqual(saved.decode(), expected)

    def test_the_page_refuses_to_mark_every_file_of_a_group(self):
        self.open(self.page_path)
        song = next(g for g, group in enumerate(self.report["groups"]) if group["size"] == 50000)
        for m in (0, 1):
            self.page.click(f'#list input[data-group="{song}"][data-member="{m}"]')
        state = self.page.evaluate(f"""({{
            ticks: [...document.querySelectorAll('#list input[data-group="{song}"]')].map(t => t.checked),
            refused: document.querySelector('#list .group[data-group="{song}"]').classList.contains('refused'),
            notice: document.getElementById('notice').textContent,
            marked: document.getElementById('marked').textContent,
        }})""")
        self.assertEqual(state, {
            "ticks": [True, False], "refused": True,
            "notice": "Not marked: this is the last unmarked file of its group, and each group keeps one file.",
            "marked": "1 file marked, 48.8 KiB",
        })


class ManyDirectoriesTest(BrowserTest):
    def test_past_150_directories_a_level_the_smaller_ones_are_one_rectangle_of_their_bytes(self):
        place = os.path.join(WORK, "many")
        shutil.rmtree(place, ignore_errors=True)
        files = []
        for n in range(200):
            contents = bytes([n % 251]) * (7 * (n + 1))
            files += [(f"orig/f{n}.dat", contents), (f"copies/d{n}/f{n}.dat", contents)]
        write_tree(os.path.join(place, "tree").encode(), files)
        # By contents, members in the order of the DIRs: every copy is below tree/copies.
        run_dupfind(["--match", "content", "--format", "html", "-o", "page.html", "tree/orig", "tree/copies"], place)
        report = json.loads(run_dupfind(["--match", "content", "--format", "json", "tree/orig", "tree/copies"], place))
        self.open(os.path.join(place, "page.html"))
        cells, siblings = self.map_cells(report)
        top = siblings["-1"]
        self.assertEqual(len(top), 150)
        others = [cell for cell in top if cell["others"]]
        self.assertEqual(len(others), 1)
        self.assertEqual(others[0]["bytes"], sum(7 * (n + 1) for n in range(51)))
        # Too small for its label: the hover tells it.
        self.assertIn(others[0]["label"], (None, "51 smaller directories"))
        self.page.move_mouse(others[0]["x"] + others[0]["width"] / 2, others[0]["y"] + others[0]["height"] / 2)
        self.assertTrue(self.page.evaluate("document.getElementById('tooltip').textContent")
                        .startswith("51 smaller directories in tree/copies"))
        self.assertEqual(sorted(cell["bytes"] for cell in top if not cell["others"]),
                         [7 * (n + 1) for n in range(51, 200)])


class HostileNamesTest(BrowserTest):
    @classmethod
    def setUpClass(cls):
        files = []
        for k, (name, _) in enumerate(HOSTILE_NAMES):
            if name == b"<":
                continue
            for side in (b"one", b"two"):
                place = side + b"/<" if name.startswith(b"</") else side
                # </script>... lives in the directory "<", so its path holds "</script>".
                path = place + b"/" + name[1:] if name.startswith(b"</") else place + b"/" + name
                files.append((path, bytes([65 + k]) * (100 + k)))
        cls.place, cls.page_path, cls.report_bytes = make_pages("hostile", files)
        cls.report = json.loads(cls.report_bytes)

    def expected_paths(self):
        shown = set()
        for name, text in HOSTILE_NAMES:
            if text is None:
                continue
            for side in ("one", "two"):
                shown.add(f"tree/{side}/{text}")
        return shown

    def test_hostile_names_are_shown_as_text_and_run_nothing(self):
        self.open(self.page_path)
        shown = {path for group in self.shown_groups() for path in group["paths"]}
        self.assertEqual(shown, self.expected_paths())
        self.assertEqual(self.page.evaluate("document.querySelectorAll('img').length"), 0)
        self.assertEqual(self.page.evaluate("document.scripts.length"), 2)
        escapes = self.page.evaluate("""[...new Set([...document.querySelectorAll('#list .esc')]
            .map(e => e.textContent + ' = ' + e.title))].sort()""")
        self.assertEqual(escapes, [
            "\\n = a line feed", "\\t = a tab", "\\u2028 = the control character U+2028",
            "\\udcfe = the byte 0xFE, not valid UTF-8", "\\udcff = the byte 0xFF, not valid UTF-8",
        ])
        # Hovering every rectangle shows its path as text too.
        for x, y in self.page.evaluate("""[...document.querySelectorAll('#map .cell')].map(c => {
                const r = c.getBoundingClientRect(); return [r.left + 4, r.top + 6]; })"""):
            self.page.move_mouse(x, y)
        self.assertEqual(self.page.evaluate("document.querySelectorAll('img').length"), 0)
        self.assert_nothing_ran("file://" + self.page_path)

    def test_the_data_element_holds_the_json_report_and_no_markup(self):
        with open(self.page_path, "rb") as page:
            html = page.read()
        start_tag = b'<script type="application/json" id="report-data">'
        start = html.index(start_tag) + len(start_tag)
        end = html.index(b"</script>", start)
        data = html[start:end]
        for forbidden in (b"<", b">", b"&", "\u2028".encode(), "\u2029".encode()):
            self.assertNotIn(forbidden, data)
        self.assertEqual(json.loads(data)["report"], self.report)

    def test_saving_hostile_names_gives_the_json_report_byte_for_byte(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-hostile"))
        self.page.click("#mark-shown")
        _, saved = self.page.click_and_download("#save")
        self.assertEqual(saved, without_keep(self.report_bytes))
        self.assert_nothing_ran("file://" + self.page_path)


class NoDuplicatesTest(BrowserTest):
    def test_a_search_without_duplicates_gives_a_page_that_says_so_and_saves_nothing(self):
        _, page_path, report_bytes = make_pages("empty", [("a/one.txt", b"1"), ("b/two.txt", b"22")])
        self.assertEqual(json.loads(report_bytes)["groups"], [])
        self.open(page_path)
        self.assertEqual(self.page.evaluate("""[document.getElementById('map').textContent,
            document.getElementById('list').textContent, document.getElementById('shown').textContent,
            document.getElementById('save').disabled,
            document.querySelector('#figures [data-figure="files"] dd').textContent]"""),
            ["No duplicates were found.", "No duplicates were found.", "0 groups", True, "2"])
        self.assert_nothing_ran("file://" + page_path)


# Directories whose whole trees are copies: 2023/ three times, docs/ twice,
# beside a group of loose files; photos/ and old/ hold a file of their own.
DIRS_TREE = [
    ("photos/2023/a.jpg", b"A" * 3000), ("photos/2023/b.jpg", b"B" * 2000), ("photos/2023/sub/c.jpg", b"C" * 1000),
    ("backup/2023/a.jpg", b"A" * 3000), ("backup/2023/b.jpg", b"B" * 2000), ("backup/2023/sub/c.jpg", b"C" * 1000),
    ("old/2023/a.jpg", b"A" * 3000), ("old/2023/b.jpg", b"B" * 2000), ("old/2023/sub/c.jpg", b"C" * 1000),
    ("docs/x.txt", b"X" * 500), ("docs-copy/x.txt", b"X" * 500),
    ("music/song.mp3", b"S" * 5000), ("backup/song.mp3", b"S" * 5000),
    ("photos/unique.jpg", b"U" * 10), ("old/note.txt", b"N" * 20),
]


class DirectoryGroupsTest(BrowserTest):
    """With --dirs: the directory groups listed and on the map, a copy
    directory marked as a whole and saved for dupfind --from, which compares
    it with its kept directory right before it acts."""

    @classmethod
    def setUpClass(cls):
        cls.place, cls.page_path, cls.report_bytes = make_pages("dirs", DIRS_TREE, ("--match", "content", "--dirs"))
        cls.report = json.loads(cls.report_bytes)
        shapes = sorted((d["size"], d["files"], len(d["paths"])) for d in cls.report["directories"])
        assert shapes == [(500, 1, 2), (6000, 3, 3)], cls.report
        assert [g["size"] for g in cls.report["groups"]] == [5000], cls.report

    def directories(self, size):
        return next((d, group) for d, group in enumerate(self.report["directories"]) if group["size"] == size)

    def state(self):
        return self.page.evaluate("""({
            ticks: [...document.querySelectorAll('#directory-list input')].map(t => [t.dataset.directoryGroup + '/' + t.dataset.member, t.checked]),
            whole: [...document.querySelectorAll('#map .cell.whole')].filter(c => c.classList.contains('marked')).length,
            notice: document.getElementById('notice').textContent,
            marked: document.getElementById('marked').textContent,
            save: document.getElementById('save').disabled,
        })""")

    def test_with_dirs_the_page_lists_each_directory_group_its_kept_directory_first_with_a_tick_a_directory(self):
        self.open(self.page_path)
        shown = self.page.evaluate("""[document.getElementById('directory-groups').hidden,
            [...document.querySelectorAll('#directory-list li')].map(item => [item.querySelector('.size').textContent,
                [...item.querySelectorAll('.directory-member')].map(row => [row.querySelector('code').className,
                    row.querySelector('code').textContent, row.querySelector('input').type,
                    row.querySelector('.kept-tag') ? 'kept' : ''])])]""")
        expected = []
        for group in self.report["directories"]:
            files = f"{group['files']} file" + ("" if group["files"] == 1 else "s")
            size = "5.86 KiB" if group["size"] == 6000 else "500 bytes"
            expected.append([f"{size}, {files}", [["directory kept" if k == 0 else "directory copy", path, "checkbox",
                                                   "kept" if k == 0 else ""] for k, path in enumerate(group["paths"])]])
        self.assertEqual(shown, [False, expected])
        self.assertEqual(self.page.evaluate("document.querySelector('#figures [data-figure=\"directory_copy_bytes\"]').textContent"),
                         "Copies of directories12.2 KiB3 directories")
        self.assert_nothing_ran("file://" + self.page_path)

    def test_the_map_shows_each_copy_directory_as_one_rectangle_of_its_bytes_that_tells_what_it_copies(self):
        self.open(self.page_path)
        cells, _ = self.map_cells(self.report)
        wholes = self.page.evaluate("""[...document.querySelectorAll('#map .cell.whole')].map(cell => {
            const r = cell.getBoundingClientRect();
            cell.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: r.left + 3, clientY: r.top + 3}));
            return [Number(cell.dataset.bytes), cell.querySelectorAll('.cell').length,
                    document.getElementById('tooltip').textContent];
        })""")
        expected = []
        for group in self.report["directories"]:
            for copy in group["paths"][1:]:
                size = "5.86 KiB reclaimable (6,000 bytes)" if group["size"] == 6000 else "500 bytes reclaimable (500 bytes)"
                expected.append([group["size"], 0, f"The whole directory {copy}, a copy of {group['paths'][0]}{size}"])
        self.assertEqual(sorted(wholes), sorted(expected))
        # Nothing else is a copy directory: the loose files' cells are not.
        self.assertEqual(sum(1 for cell in cells if cell["whole"]), 3)

    def test_ticked_directories_and_files_are_saved_kept_one_first_and_dupfind_from_removes_them_whole(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-dirs"))
        big, group = self.directories(6000)
        # The kept directory and one copy ticked: the other copy is kept.
        self.page.click(f'#directory-list input[data-directory-group="{big}"][data-member="0"]')
        self.page.click(f'#directory-list input[data-directory-group="{big}"][data-member="2"]')
        self.page.click('#list input[data-group="0"][data-member="1"]')
        self.assertEqual(self.state(), {
            "ticks": [[f"{d}/{m}", d == big and m in (0, 2)] for d, g in enumerate(self.report["directories"])
                      for m in range(len(g["paths"]))],
            "whole": 1, "notice": "", "save": False,
            "marked": "1 file and 2 directories marked, 16.6 KiB",
        })
        _, saved = self.page.click_and_download("#save")
        song = self.report["groups"][0]
        summary = dict(self.report["summary"], duplicates=2, duplicate_bytes=10000, reclaimable_bytes=5000, groups=1,
                       directory_groups=1, directory_copies=2, directory_copy_bytes=12000)
        paths = [group["paths"][1], group["paths"][0], group["paths"][2]]
        expected = ('{"groups":[\n{"size":5000,"paths":[%s]}\n],"directories":[\n{"size":6000,"files":3,"paths":[%s]}\n],'
                    '"summary":%s}\n') % (",".join(json.dumps(p) for p in song["paths"]), ",".join(json.dumps(p) for p in paths),
                                         json.dumps(summary, separators=(",", ":")))
        self.assertEqual(saved.decode(), expected)

        saved_path = os.path.join(self.place, "marked-dirs.json")
        with open(saved_path, "wb") as out:
            out.write(saved)
        tree = os.path.join(self.place, "tree")
        before = tree_files(tree)
        dry_run = subprocess.run([DUPFIND, "--from", saved_path, "--remove", "--dry-run"], cwd=self.place, capture_output=True)
        self.assertEqual(dry_run.returncode, 0, dry_run.stderr)
        self.assertEqual(dry_run.stdout.decode(), f"rm -rf -- {group['paths'][0]}\nrm -rf -- {group['paths'][2]}\n"
                                                  f"rm -f -- {song['paths'][1]}\n")
        self.assertEqual(tree_files(tree), before)
        # A file put into a marked copy since: that one is refused, and stays.
        added = os.path.join(self.place, group["paths"][2], "sub", "since.jpg")
        with open(added, "wb") as out:
            out.write(b"new")
        run = subprocess.run([DUPFIND, "--from", saved_path, "--remove"], cwd=self.place, capture_output=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f"dupfind: {group['paths'][2]}: not removed: its tree differs from the kept directory's "
                      f"(sub/since.jpg: added to the copy).\n", run.stderr.decode())
        removed = (group["paths"][0], song["paths"][1])
        after = {path: data for path, data in before.items() if not ("tree/" + path).startswith(removed)}
        after[os.path.relpath(added, tree)] = b"new"
        self.assertEqual(tree_files(tree), after)

    def test_marking_all_saves_the_json_report_of_the_same_search_byte_for_byte(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-dirs-all"))
        self.page.click("#mark-shown")
        self.assertEqual(self.page.evaluate("document.getElementById('marked').textContent"),
                         "1 file and 3 directories marked, 17.1 KiB")
        _, saved = self.page.click_and_download("#save")
        self.assertEqual(saved, without_keep(self.report_bytes))

    def test_a_groups_last_unmarked_directory_is_never_marked_by_a_tick_or_from_the_map(self):
        self.open(self.page_path)
        small, group = self.directories(500)
        for m in (1, 0):
            self.page.click(f'#directory-list input[data-directory-group="{small}"][data-member="{m}"]')
        state = self.state()
        self.assertEqual(state["notice"], "Not marked: this is the last unmarked directory of its group, and each group "
                                          "keeps one directory.")
        self.assertEqual(state["marked"], "1 directory marked, 500 bytes")
        self.assertTrue(self.page.evaluate(f"document.querySelector('#directory-list li[data-directory-group=\"{small}\"]')"
                                           ".classList.contains('refused')"))
        # The copy's rectangle zoomed into, and every copy below it marked: it is, once.
        copy = group["paths"][1]
        self.assertEqual(self.state()["whole"], 1)
        self.page.click("#clear-marks")
        self.assertEqual(self.state()["whole"], 0)
        target = self.page.evaluate(f"""(() => {{ for (const cell of document.querySelectorAll('#map .cell.whole'))
            if (cell.dataset.bytes === '500') {{ cell.scrollIntoView({{block: 'center'}});
                const r = cell.getBoundingClientRect(); return [r.left + 4, r.top + 4]; }}
            return null; }})()""")
        self.assertIsNotNone(target)
        self.page.click_at(*target)
        self.page.settle()
        self.assertEqual(self.page.evaluate("document.querySelector('#crumbs [aria-current]').textContent"),
                         copy[len("tree/"):].rstrip("/"))
        self.page.click("#mark-zoomed")
        self.assertEqual(self.state()["marked"], "1 directory marked, 500 bytes")
        self.assertEqual(self.state()["whole"], 1)
        # Below the whole tree, the kept directory stays unmarked and the page says so.
        self.page.click("#crumbs button")
        self.page.type_text("#below-path", "tree")
        self.page.click("#mark-below")
        state = self.state()
        self.assertEqual(state["notice"], "3 groups lie wholly below it: one file of each stays unmarked.")
        self.assertEqual(state["ticks"], [[f"{d}/{m}", m != 0] for d, g in enumerate(self.report["directories"])
                                          for m in range(len(g["paths"]))])

    def test_without_directory_groups_the_page_shows_no_such_section(self):
        _, page_path, _ = make_pages("no-dirs", [("a/x.txt", b"x"), ("b/x.txt", b"x")], ("--match", "content"))
        self.open(page_path)
        self.assertTrue(self.page.evaluate("document.getElementById('directory-groups').hidden"))


def tree_files(root):
    """Every file below root: its path relative to root and its bytes."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            full = os.path.join(directory, name)
            with open(full, "rb") as data:
                found[os.path.relpath(full, root)] = data.read()
    return found


class FromReportTest(BrowserTest):
    """The saved file as dupfind --from takes it: a dry run of removing the
    marked files, which a shell then carries out."""

    @classmethod
    def setUpClass(cls):
        probe = subprocess.run([DUPFIND, "--from", os.path.join(WORK, "no such report"), "--remove", "--dry-run"],
                               capture_output=True, text=True)
        if "'--from' is not an option" in probe.stderr:
            raise unittest.SkipTest("this dupfind has no --from")
        cls.place, cls.page_path, report_bytes = make_pages("from", KNOWN_TREE)
        cls.report = json.loads(report_bytes)

    def test_the_marked_files_are_what_a_dry_run_from_the_saved_report_removes(self):
        self.open(self.page_path)
        self.page.allow_downloads(os.path.join(WORK, "downloads-from"))
        groups = self.report["groups"]
        beach = next(g for g, group in enumerate(groups) if group["size"] == 30000)
        report = next(g for g, group in enumerate(groups) if group["size"] == 1000)
        marked = [(beach, 0), (beach, 2), (report, 1)]
        for g, m in marked:
            self.page.click(f'#list input[data-group="{g}"][data-member="{m}"]')
        _, saved = self.page.click_and_download("#save")
        saved_path = os.path.join(self.place, "marked.json")
        with open(saved_path, "wb") as out:
            out.write(saved)

        before = tree_files(os.path.join(self.place, "tree"))
        dry_run = subprocess.run([DUPFIND, "--from", saved_path, "--remove", "--dry-run"], cwd=self.place,
                                 capture_output=True)
        self.assertEqual(dry_run.returncode, 0, dry_run.stderr)
        self.assertEqual(tree_files(os.path.join(self.place, "tree")), before, "a dry run changes nothing")
        shell = subprocess.run(["sh"], input=dry_run.stdout, cwd=self.place, capture_output=True)
        self.assertEqual(shell.returncode, 0, shell.stderr)
        removed = {groups[g]["paths"][m][len("tree/"):] for g, m in marked}
        self.assertEqual(tree_files(os.path.join(self.place, "tree")),
                         {path: data for path, data in before.items() if path not in removed})


    def test_the_page_of_a_saved_report_holds_its_groups_figures_and_directories_as_the_searchs_page(self):
        for name, files, options in (("page-of-known", KNOWN_TREE, ("--match", "name")),
                                     ("page-of-dirs", DIRS_TREE, ("--match", "content", "--dirs"))):
            with self.subTest(name):
                place, search_page, _ = make_pages(name, files, options)
                run_dupfind(["--format", "json", "-o", "report.json", *options, "tree"], place)
                os.utime(os.path.join(place, "report.json"), (1700000000, 1700000000))
                run_dupfind(["--from", "report.json", "--format", "html", "-o", "from.html"], place)
                with open(os.path.join(place, "report.json"), "rb") as saved:
                    report_bytes = saved.read()
                # The files' identities, which the page of a search does not hold, come with the report.
                searched = page_data(search_page)
                for group, saved_group in zip(searched["report"]["groups"], json.loads(report_bytes)["groups"]):
                    group["files"] = saved_group["files"]
                self.assertEqual(page_data(os.path.join(place, "from.html")),
                                 dict(searched, match=None, directories=[], searched_at=1700000000))
                self.open(os.path.join(place, "from.html"))
                # Every copy marked and saved: the report again, identities too, without "keep".
                self.page.allow_downloads(os.path.join(WORK, "downloads-" + name))
                self.page.click("#mark-shown")
                _, saved_marks = self.page.click_and_download("#save")
                self.assertEqual(saved_marks, without_keep(report_bytes))
                self.assertEqual(self.page.evaluate("""[document.getElementById('search').textContent,
                    [...document.querySelectorAll('#figures div')].map(box => box.dataset.figure)]"""),
                    ["The groups of a saved report, written on 2023-11-14 22:13:20.",
                     ["files", "groups", "duplicates", "duplicate_bytes", "reclaimable_bytes"] +
                     (["directory_copy_bytes"] if "--dirs" in options else []) + ["skipped"]])
                self.assert_nothing_ran("file://" + os.path.join(place, "from.html"))


def page_data(page_path):
    """The data a page holds: its report and what the page says of the search."""
    with open(page_path, encoding="utf-8") as page:
        text = page.read()
    start = text.index('<script type="application/json" id="report-data">') + len('<script type="application/json" id="report-data">')
    return json.loads(text[start:text.index("</script>", start)])


# Long paths that differ only near their ends, directories whose names are
# long or short beside small and large copies, for the page's layout.
LAYOUT_TREE = []
for _k, _name in enumerate(["libgnutls30", "d05", "x", "python3-numpy-with-a-long-name", "gcc-12-base"]):
    for _n in range(3):
        _data = bytes([40 + 3 * _k + _n]) * (300 + 4000 * _k * _k + 50 * _n)
        LAYOUT_TREE.append((f"home/me/Documents/usr/share/doc/{_name}/changelog.Debian.{_n}.gz", _data))
        LAYOUT_TREE.append((f"backup/2026-12-31/home/me/Documents/usr/share/doc/{_name}/changelog.Debian.{_n}.gz", _data))
LAYOUT_TREE.append(("home/pictures/holiday/IMG_4011.JPG", b"P" * 400000))
LAYOUT_TREE.append(("backup/2026-12-31/home/pictures/holiday/IMG_4011.JPG", b"P" * 400000))
# A group wholly below backup/old.
LAYOUT_TREE.append(("backup/old/a.txt", b"O" * 3000))
LAYOUT_TREE.append(("backup/old/b.txt", b"O" * 3000))


class PageLayoutTest(BrowserTest):
    """The page at 1400 and at 400 pixels wide, light and dark: labels that
    fit, paths cut in the middle, the footer over no row, the header, and
    marking every copy below a directory."""

    @classmethod
    def setUpClass(cls):
        cls.place, _, _ = make_pages("layout", LAYOUT_TREE, ("--match", "content"))
        # The files in home/ kept, the copies in backup/.
        search = ["--match", "content", "tree/home", "tree/backup"]
        cls.before = int(time.time())
        run_dupfind(["--format", "html", "-o", "page.html", *search], cls.place)
        cls.after = int(time.time())
        cls.page_path = os.path.join(cls.place, "page.html")
        cls.report = json.loads(run_dupfind(["--format", "json", *search], cls.place))

    def at_width(self, width, scheme="light"):
        self.page.resize(width, 900)
        self.page.prefer_color_scheme(scheme)
        self.open(self.page_path)

    def test_a_map_label_is_drawn_only_where_it_fits_whole_and_the_hover_names_every_rectangle(self):
        for width in (1400, 400):
            with self.subTest(width=width):
                self.at_width(width)
                cells = self.page.evaluate("""[...document.querySelectorAll('#map .cell')].map(cell => {
                    const r = cell.getBoundingClientRect(); const label = cell.querySelector('.label');
                    return {x: r.left, y: r.top, width: r.width, height: r.height,
                            label: label ? label.textContent : null,
                            fits: label ? label.scrollWidth <= label.clientWidth && label.offsetTop + label.offsetHeight <= cell.clientHeight : null,
                            name: label ? (label.firstChild.nodeType === 3 ? label.firstChild.textContent : label.textContent) : null};
                })""")
                self.assertTrue(any(c["label"] for c in cells), "some rectangles have room for their names")
                self.assertTrue(any(c["label"] is None for c in cells), "some rectangles are too small for theirs")
                for cell in cells:
                    if cell["label"] is not None:
                        self.assertTrue(cell["fits"], cell)
                        self.assertNotIn("\u2026", cell["label"])
                # A rectangle without a label tells its path on hover.
                unlabelled = [c for c in cells if c["label"] is None and c["width"] >= 4 and c["height"] >= 4]
                for cell in unlabelled[:5]:
                    x, y = cell["x"] + cell["width"] / 2, cell["y"] + cell["height"] / 2
                    self.page.move_mouse(x, y)
                    text = self.page.evaluate("document.getElementById('tooltip').textContent")
                    self.assertRegex(text, r"(backup|home)", cell)

    def test_a_long_path_is_cut_in_the_middle_and_keeps_its_file_name_and_directory(self):
        self.at_width(400)
        rows = self.page.evaluate("""[...document.querySelectorAll('#list .member')].map(row => {
            const part = (name) => { const e = row.querySelector('.path .' + name);
                return {text: e.textContent, whole: e.scrollWidth <= e.clientWidth, width: e.getBoundingClientRect().width}; };
            return {title: row.title, dir: part('dir'), parent: part('parent'), name: part('name')};
        })""")
        self.assertGreater(len(rows), 10)
        cut = 0
        for row in rows:
            self.assertTrue(row["name"]["whole"], row)
            # The file's own directory gives way only once those above it are cut to their least.
            self.assertTrue(row["parent"]["whole"] or row["dir"]["width"] < 24, row)
            self.assertTrue(row["title"].startswith(row["dir"]["text"] + row["parent"]["text"] + row["name"]["text"] + " \u00b7 "))
            cut += 0 if row["dir"]["whole"] else 1
        self.assertGreater(cut, 10, "the long paths are cut at 400 pixels")

    def test_nothing_is_wider_than_the_window_and_the_footer_hides_no_row(self):
        for width in (1400, 400):
            with self.subTest(width=width):
                self.at_width(width)
                self.assertLessEqual(self.page.evaluate("document.documentElement.scrollWidth"), width)
                self.assertLessEqual(self.page.evaluate("document.getElementById('map').getBoundingClientRect().right"), width)
                self.page.click("#mark-shown")
                for _ in range(2):
                    # Once more after the footer's new text has made room for itself.
                    self.page.evaluate("""window.scrollTo(0, document.documentElement.scrollHeight);
                        document.getElementById('list').scrollTop = 1e9""")
                    self.page.settle()
                last, footer = self.page.evaluate("""[
                    Math.max(...[...document.querySelectorAll('#list .member')].map(r => r.getBoundingClientRect().bottom)),
                    document.getElementById('actions').getBoundingClientRect().top]""")
                self.assertLessEqual(last, footer)
                # The footer's text wraps at 400 pixels: it is taller than at 1400.
                height = self.page.evaluate("document.getElementById('actions').offsetHeight")
                if width == 400:
                    self.assertGreater(height, 64)

    def test_in_dark_mode_the_page_is_light_text_on_dark_and_in_light_mode_the_other_way(self):
        def luminance(colour):
            r, g, b = [int(v) for v in re.findall(r"[0-9]+", colour)[:3]]
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255
        for scheme, dark in (("dark", True), ("light", False)):
            with self.subTest(scheme=scheme):
                self.at_width(1400, scheme)
                colours = self.page.evaluate("""(() => { const of = (e) => getComputedStyle(e);
                    const cell = document.querySelector('#map .cell'); const row = document.querySelector('#list .member .path');
                    return {page: of(document.body).backgroundColor === 'rgba(0, 0, 0, 0)' ? of(document.documentElement).backgroundColor : of(document.body).backgroundColor,
                            text: of(document.body).color, list: of(document.getElementById('list')).backgroundColor,
                            path: of(row).color, cell: cell.style.background}; })()""")
                for surface in ("page", "list", "cell"):
                    self.assertEqual(luminance(colours[surface]) < 0.3, dark, (surface, colours))
                for ink in ("text", "path"):
                    self.assertEqual(luminance(colours[ink]) > 0.7, dark, (ink, colours))

    def test_the_header_names_the_dirs_searched_the_rule_and_the_time_of_the_search(self):
        self.at_width(1400)
        line, searched_at = self.page.evaluate("""[document.getElementById('search').textContent,
            JSON.parse(document.getElementById('report-data').textContent).searched_at]""")
        self.assertTrue(self.before <= searched_at <= self.after, (self.before, searched_at, self.after))
        self.assertEqual(line, f"Searched the directories tree/home/ and tree/backup/ by contents on {time_text(searched_at)}.")
        run_dupfind(["--match", "name", "--format", "html", "-o", "one.html", "tree"], self.place)
        self.open(os.path.join(self.place, "one.html"))
        line = self.page.evaluate("document.getElementById('search').textContent")
        self.assertRegex(line, r"^Searched tree/ by name, size and checksum on "
                               r"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.$")

    def marked_paths(self):
        """What the page saves as marked: each saved group's files after its first."""
        self.page.allow_downloads(os.path.join(WORK, "downloads-layout"))
        _, saved = self.page.click_and_download("#save")
        return {path for group in json.loads(saved)["groups"] for path in group["paths"][1:]}

    def test_every_copy_below_a_directory_is_marked_from_a_path_or_the_map_but_never_a_groups_last_file(self):
        groups = self.report["groups"]
        # Typed, or the rectangle of backup/2026-12-31/home zoomed into (the map's top is tree/backup/).
        for keep, how, prefix in (("first", "path", "tree/backup/"), ("newest", "path", "tree/backup/"),
                                  ("first", "map", "tree/backup/2026-12-31/home/")):
            with self.subTest(keep=keep, how=how):
                # Of each group wholly below it, the file the rule keeps stays.
                expected = set()
                wholly = 0
                for group in groups:
                    below = [p for p in group["paths"] if p.startswith(prefix)]
                    if len(below) == len(group["paths"]):
                        below.remove(group["paths"][group["keep"][keep]])
                        wholly += 1
                    expected |= set(below)
                self.at_width(1400)
                self.page.evaluate(f"""(() => {{ const s = document.getElementById('keep'); s.value = '{keep}';
                    s.dispatchEvent(new Event('change')); }})()""")
                if how == "path":
                    self.page.type_text("#below-path", prefix.rstrip("/"))
                    self.page.click("#mark-below")
                else:
                    target = self.page.evaluate("""(() => { for (const cell of document.querySelectorAll('#map .cell[data-parent="-1"]'))
                        if (cell.querySelector('.label') && cell.querySelector('.label').firstChild.textContent === '2026-12-31/home') {
                            const r = cell.getBoundingClientRect(); return [r.left + 6, r.top + 6]; }
                        return null; })()""")
                    self.assertIsNotNone(target)
                    self.page.click_at(*target)
                    self.page.settle()
                    self.page.click("#mark-zoomed")
                    self.page.click("#crumbs button")
                self.page.settle()
                self.assertEqual(self.page.evaluate("document.getElementById('notice').textContent"),
                                 f"{wholly} group lies wholly below it: one file of each stays unmarked." if wholly else "")
                self.assertEqual(self.marked_paths(), expected)
                self.assertGreater(len(expected), 10)
                # Every copy of the map's top: no group loses its last file.
                self.page.click("#mark-zoomed")
                unmarked = self.page.evaluate("""[...document.querySelectorAll('#list .group')].map(box =>
                    [...box.querySelectorAll('input')].filter(t => !t.checked).length)""")
                self.assertEqual(set(unmarked), {1})


# The tree of the order table: the same files in three directories, written
# in an order that is not their paths' order, a minute apart but for the
# times below, so that every keep rule keeps a file of its own.
ORDER_TREE_NAMES = ["zz.bin", "mm/k.bin", "aa.bin", "b/c/d.bin", "a-b.bin"]
ORDER_DIRECTORIES = ["zeta", "alpha", "mid"]
# Each DIR list and rule of the table.
ORDER_CASES = [
    ("content", ["zeta", "alpha", "mid"]),
    ("content", ["mid", "zeta"]),
    ("content", ["alpha/mm", "zeta"]),
    ("name", ["zeta", "alpha", "mid"]),
    ("name", ["alpha", "zeta"]),
    # A reference tree is searched first and protected: its files are kept.
    ("content", ["--reference", "mid", "zeta", "alpha"]),
]
KEEP_RULES = ["first", "oldest", "newest", "shortest-path"]


def write_order_tree(root):
    files = []
    for k, name in enumerate(ORDER_TREE_NAMES):
        contents = bytes([k + 1]) * (500 + 37 * k)
        for directory in ORDER_DIRECTORIES:
            files.append((f"{directory}/{name}", contents))
        # Under the content rule a copy under another name joins the group.
        files.append((f"alpha/mm/other-{k}.bin", contents))
    files.reverse()
    for k, (path, contents) in enumerate(files):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(contents)
        # Not in the order written, nor in the order of the paths.
        stamp = 1700000000 + 3600 * ((k * 7) % len(files))
        os.utime(full, (stamp, stamp))


def groups_of_layout(layout, output):
    """Each group's paths, in order, from the bytes of one layout."""
    if layout == "json":
        return [g["paths"] for g in json.loads(output)["groups"]]
    if layout == "html":
        start_tag = b'<script type="application/json" id="report-data">'
        start = output.index(start_tag) + len(start_tag)
        return [g["paths"] for g in json.loads(output[start:output.index(b"</script>", start)])["report"]["groups"]]
    text = output.decode()
    if layout == "csv":
        groups = {}
        for line in text.split("\r\n")[1:]:
            if line:
                number, _, path = line.split(",", 2)
                groups.setdefault(int(number), []).append(path)
        return [groups[n] for n in sorted(groups)]
    groups = [[]]
    for line in text.split("\n"):
        if not line:
            if groups[-1]:
                groups.append([])
            continue
        groups[-1].append(line if layout == "fdupes" else line[12:])
    return [g for g in groups if g]


def start_index(path, directories):
    for k, directory in enumerate(directories):
        if path.startswith(directory + "/"):
            return k
    return len(directories)


def removed_by_dry_run(arguments, cwd):
    """The paths a dry run of --remove with these arguments would remove."""
    run = subprocess.run([DUPFIND, "-q", "--remove", "--dry-run", *arguments], cwd=cwd, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"dupfind {arguments} exited {run.returncode}: {run.stderr}")
    removed = set()
    for line in run.stdout.splitlines():
        words = shlex.split(line)
        assert words[:3] == ["rm", "-f", "--"], line
        removed.add(words[3])
    return removed


class FirstMemberTest(BrowserTest):
    """What "first" means: under the content rule the members in the order of
    the DIRs, then of their paths, the first being the file --keep first
    keeps, in every layout and on the page; under the name rule the order the
    rule gives, the page marking what each keep rule would."""

    @classmethod
    def setUpClass(cls):
        cls.place = os.path.join(WORK, "order")
        shutil.rmtree(cls.place, ignore_errors=True)
        write_order_tree(os.path.join(cls.place, "tree"))

    def dirs(self, directories):
        """The DIR arguments."""
        return [d if d.startswith("--") else "tree/" + d for d in directories]

    def searched(self, directories):
        """The DIRs in the order searched: the reference trees first."""
        arguments = self.dirs(directories)
        references = [arguments[k + 1] for k, word in enumerate(arguments) if word == "--reference"]
        return references + [d for k, d in enumerate(arguments)
                             if not d.startswith("--") and (k == 0 or arguments[k - 1] != "--reference")]

    def layouts(self, rule, directories, threads):
        outputs = {}
        for layout in ("text", "json", "fdupes", "csv", "html"):
            arguments = ["--match", rule, "-j", str(threads), *self.dirs(directories)]
            if layout == "text":
                outputs[layout] = run_dupfind(["-o", "-", *arguments], self.place)
            else:
                outputs[layout] = run_dupfind(["--format", layout, *arguments], self.place)
        return outputs

    def test_every_layout_lists_the_kept_file_first_and_the_same_order_for_any_thread_count(self):
        for rule, directories in ORDER_CASES:
            with self.subTest(rule=rule, directories=directories):
                outputs = self.layouts(rule, directories, 1)
                for threads in (2, 8):
                    again = self.layouts(rule, directories, threads)
                    for layout in outputs:
                        # The page holds the time of its search.
                        strip = (lambda b: re.sub(rb'"searched_at":\d+', b"", b)) if layout == "html" else (lambda b: b)
                        self.assertEqual(strip(again[layout]), strip(outputs[layout]), f"{layout} with -j {threads}")
                groups = groups_of_layout("json", outputs["json"])
                self.assertGreaterEqual(len(groups), len(ORDER_TREE_NAMES) - 1)
                for layout, output in outputs.items():
                    self.assertEqual(groups_of_layout(layout, output), groups, layout)
                report = json.loads(outputs["json"])
                removed = removed_by_dry_run(["--match", rule, "--keep", "first", *self.dirs(directories)], self.place)
                from_report = os.path.join(self.place, "report.json")
                with open(from_report, "wb") as out:
                    out.write(outputs["json"])
                from_removed = removed_by_dry_run(["--from", from_report], self.place)
                for group in report["groups"]:
                    kept = [p for p in group["paths"] if p not in removed]
                    self.assertEqual(kept, [group["paths"][group["keep"]["first"]]], group)
                    if rule == "content":
                        self.assertEqual(kept, [group["paths"][0]], group)
                        in_order = sorted(group["paths"], key=lambda p: (start_index(p, self.searched(directories)), p.encode()))
                        self.assertEqual(group["paths"], in_order)
                if rule == "content":
                    self.assertEqual(from_removed, removed, "--from the report removes what --remove does")
                if rule == "content" and len(directories) > 1:
                    firsts = {start_index(g["paths"][0], self.searched(directories)) for g in report["groups"]}
                    self.assertEqual(firsts, {0}, "every group begins in the first DIR")

    def test_the_page_marks_what_each_keep_rule_removes_and_the_saved_report_removes_it_too(self):
        for rule, directories in ORDER_CASES:
            run_dupfind(["--match", rule, "--format", "html", "-o", "page.html", *self.dirs(directories)], self.place)
            page_path = os.path.join(self.place, "page.html")
            self.open(page_path)
            self.page.allow_downloads(os.path.join(WORK, "downloads-order"))
            for keep in KEEP_RULES:
                with self.subTest(rule=rule, directories=directories, keep=keep):
                    removed = removed_by_dry_run(["--match", rule, "--keep", keep, *self.dirs(directories)], self.place)
                    self.page.evaluate(f"""(() => {{ const s = document.getElementById('keep'); s.value = '{keep}';
                        s.dispatchEvent(new Event('change')); }})()""")
                    self.page.click("#clear-marks")
                    self.page.click("#mark-shown")
                    marked = set(self.page.evaluate("""[...document.querySelectorAll('#list .member')]
                        .filter(row => row.querySelector('input').checked).map(row => row.querySelector('.path').textContent)"""))
                    kept = set(self.page.evaluate("""[...document.querySelectorAll('#list .member.kept .path')]
                        .map(path => path.textContent)"""))
                    self.assertEqual(marked, removed)
                    self.assertEqual(len(kept), len(self.shown_groups()))
                    self.assertEqual(kept & removed, set())
                    # The treemap counts the copies the rule would remove.
                    map_bytes = self.page.evaluate("""[...document.querySelectorAll('#map .cell[data-parent="-1"]')]
                        .reduce((sum, cell) => sum + Number(cell.dataset.bytes), 0)""")
                    sizes = {p: os.path.getsize(os.path.join(self.place, p)) for p in removed}
                    self.assertEqual(map_bytes, sum(sizes.values()))
                    _, saved = self.page.click_and_download("#save")
                    saved_path = os.path.join(self.place, "marked.json")
                    with open(saved_path, "wb") as out:
                        out.write(saved)
                    self.assertEqual(removed_by_dry_run(["--from", saved_path], self.place), removed)
            self.assert_nothing_ran("file://" + page_path)


def main():
    global DUPFIND, WORK
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    DUPFIND, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if headless_chromium.find_browser() is None:
        print("skipped: no Chromium found (scripts/install-deps.sh tests installs it)")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        return 1
    # Every case skipped (a class whose program lacks what it tests) is a skip.
    return 77 if result.skipped and len(result.skipped) >= result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
