#!/usr/bin/env python3
"""Makes a small home-like tree with copies, writes its HTML report with
dupfind, opens it in headless Chromium, points at the map, ticks a few copies
and saves a picture of the page.

    scripts/screenshot-report.py [OUTPUT.png] [DUPFIND]
OUTPUT defaults to resources/report-screenshot.png, DUPFIND to
build/native/cli/dupfind. Needs Chromium (scripts/install-deps.sh tests).
"""
import os
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support"))
import headless_chromium  # noqa: E402

MIB = 1 << 20
# (path, size, the copy's contents tag, modification time); files with one
# tag have equal contents. Sparse files: only their first bytes differ.
TREE = [
    (b"Pictures/2023/Holiday/IMG_0412.JPG", 6 * MIB + 120000, 1, 1690000000),
    (b"Backup/Pictures/2023/Holiday/IMG_0412.JPG", 6 * MIB + 120000, 1, 1700000000),
    (b"Downloads/IMG_0412 (1).JPG", 6 * MIB + 120000, 1, 1710000000),
    (b"Pictures/2023/Holiday/IMG_0413.JPG", 5 * MIB + 9000, 2, 1690000100),
    (b"Backup/Pictures/2023/Holiday/IMG_0413.JPG", 5 * MIB + 9000, 2, 1700000100),
    (b"Pictures/2024/Garden/IMG_1107.JPG", 4 * MIB + 777, 3, 1715000000),
    (b"Backup/Pictures/2024/Garden/IMG_1107.JPG", 4 * MIB + 777, 3, 1716000000),
    (b"Music/Quartet/01 Allegro.flac", 31 * MIB + 5000, 4, 1600000000),
    (b"Backup/Music/Quartet/01 Allegro.flac", 31 * MIB + 5000, 4, 1650000000),
    (b"Music/Quartet/02 Adagio.flac", 27 * MIB + 3000, 5, 1600000100),
    (b"Backup/Music/Quartet/02 Adagio.flac", 27 * MIB + 3000, 5, 1650000100),
    (b"Videos/Birthday.mp4", 48 * MIB, 6, 1680000000),
    (b"Downloads/Birthday.mp4", 48 * MIB, 6, 1681000000),
    (b"Downloads/Birthday (2).mp4", 48 * MIB, 6, 1682000000),
    (b"Documents/Tax 2024.pdf", 880000, 7, 1720000000),
    (b"Documents/old/Tax 2024 (copy).pdf", 880000, 7, 1721000000),
    (b"Documents/caf\xe9 menu.txt", 4200, 8, 1500000000),
    (b"Downloads/caf\xe9 menu.txt", 4200, 8, 1500000500),
    (b"Documents/notes.txt", 1500, 9, 1722000000),
]


def make_tree(place):
    for path, size, tag, stamp in TREE:
        full = os.path.join(place, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(b"copy %d " % tag)
            out.truncate(size)
        os.utime(full, (stamp, stamp))


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "report-screenshot.png"))
    dupfind = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build", "native", "cli", "dupfind"))
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        make_tree(home.encode())
        subprocess.run([dupfind, "-q", "--match", "content", "--format", "html", "-o", "../report.html", "."],
                       cwd=home, check=True)
        with headless_chromium.Browser(os.path.join(work, "browser"), width=1280, height=1000) as browser:
            page = browser.page
            page.open("file://" + os.path.join(work, "report.html"))
            page.settle()
            for g, m in ((0, 2), (1, 1), (4, 1)):
                page.click(f'#list input[data-group="{g}"][data-member="{m}"]')
            page.evaluate("document.getElementById('list').scrollTop = 0; window.scrollTo(0, 0)")
            # Point at the largest rectangle inside Backup to show its tooltip.
            x, y = page.evaluate("""(() => {
                const cells = [...document.querySelectorAll('#map .cell[data-depth="1"]')];
                const r = cells[0].getBoundingClientRect();
                return [r.left + r.width * 0.6, r.top + 8];
            })()""")
            page.move_mouse(x, y)
            page.settle()
            page.screenshot(output)
    print(output)


if __name__ == "__main__":
    main()
