#!/usr/bin/env python3
"""How long the HTML report takes to open and to answer, in headless
Chromium, for trees of many groups side by side.

    open_page.py DUPFIND WORK_DIR [GROUPS...]   (default 10000 100000)

Each tree holds GROUPS pairs of small files (a/dNNN/fN.dat and b/dNNN/fN.dat,
1,000 to a directory), searched by name. For each, dupfind writes the page,
then the page is opened RUNS times (BENCH_RUNS, default 3) in a fresh browser
tab, and the median of each figure is shown:
  load     Page.navigate until the load event (parsing the page and its data,
           building the map and drawing the first groups)
  ready    the page's own clock when its script has drawn everything
  scroll   the list moved to its middle until two frames were drawn
  sort     the list sorted by path (a change of the sort box)
  filter   text typed in the filter box until the list shows the matches,
           less the 150 ms the box waits for more typing
  mark     "Mark all but the first of each shown group"
  save     the JSON report of every group made and saved
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import headless_chromium  # noqa: E402


def make_tree(root, groups):
    marker = os.path.join(root, "complete")
    if os.path.exists(marker):
        return
    for side in ("a", "b"):
        for i in range(groups):
            directory = os.path.join(root, side, "d%03d" % (i // 1000))
            if i % 1000 == 0:
                os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, "f%d.dat" % i), "w") as out:
                out.write(str(i))
    open(marker, "w").close()


def in_page(page, script):
    return page.evaluate("(async () => {" + script + "})()", timeout=300)


def measure(browser_dir, url, groups):
    with headless_chromium.Browser(browser_dir, width=1280, height=900) as browser:
        page = browser.page
        page.allow_downloads(os.path.join(browser_dir, "downloads"))
        load = page.open(url, timeout=300)
        page.settle()
        figures = {"load": load * 1000, "ready": float(page.evaluate("document.documentElement.dataset.readyAfter"))}
        frames = "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));"
        figures["scroll"] = in_page(page, "const list = document.getElementById('list'); const t = performance.now();"
                                    "list.scrollTop = list.scrollHeight / 2;" + frames + "return performance.now() - t;")
        figures["sort"] = in_page(page, "const s = document.getElementById('sort'); const t = performance.now();"
                                  "s.value = 'path'; s.dispatchEvent(new Event('change'));" + frames +
                                  "return performance.now() - t;")
        figures["filter"] = in_page(page, """const f = document.getElementById('filter'); const shown = document.getElementById('shown');
            const before = shown.textContent; const t = performance.now();
            f.value = 'f9999'; f.dispatchEvent(new Event('input'));
            while (shown.textContent === before) await new Promise(done => setTimeout(done, 5));
            """ + frames + "return performance.now() - t - 150;")
        in_page(page, "const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input'));"
                      "await new Promise(done => setTimeout(done, 400));")
        figures["mark"] = in_page(page, "const t = performance.now(); document.getElementById('mark-shown').click();" + frames +
                                  "return performance.now() - t;")
        started = time.monotonic()
        _, saved = page.click_and_download("#save", timeout=300)
        figures["save"] = (time.monotonic() - started) * 1000
        assert saved.count(b'"paths"') == groups, "every group saved"
        assert page.exceptions() == [] and browser.dialogs == []
        return figures


def main():
    dupfind, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sizes = [int(arg) for arg in sys.argv[3:]] or [10000, 100000]
    runs = int(os.environ.get("BENCH_RUNS", "3"))
    if headless_chromium.find_browser() is None:
        print("no Chromium found (scripts/install-deps.sh tests installs it)")
        return 1
    names = ["load", "ready", "scroll", "sort", "filter", "mark", "save"]
    rows = []
    for groups in sizes:
        place = os.path.join(work, "groups-%d" % groups)
        make_tree(os.path.join(place, "tree"), groups)
        page_path = os.path.join(place, "report.html")
        # The page beside the JSON report of the same search: the difference
        # is the page's template and a modification time looked up per member.
        seconds = {}
        for layout, output in (("json", os.path.join(place, "report.json")), ("html", page_path)) * 2:
            started = time.monotonic()
            subprocess.run([dupfind, "-q", "--format", layout, "-o", output, "tree"], cwd=place, check=True,
                           stdout=subprocess.DEVNULL)
            seconds[layout] = min(seconds.get(layout, 1e9), time.monotonic() - started)
        written = (seconds["json"], seconds["html"])
        results = [measure(os.path.join(place, "browser-%d" % run), "file://" + page_path, groups) for run in range(runs)]
        median = {name: statistics.median(result[name] for result in results) for name in names}
        rows.append((groups, os.path.getsize(page_path), written, median))

    print(f"Chromium: {headless_chromium.find_browser()}; {runs} runs each, medians in ms")
    print("| groups | page | search with --format json; html (ratio) | " + " | ".join(names) + " |")
    print("|---|---|---|" + "---|" * len(names))
    for groups, size, (json_seconds, html_seconds), median in rows:
        print(f"| {groups:,} | {size / 1048576:.1f} MiB | {json_seconds:.2f} s; {html_seconds:.2f} s "
              f"({html_seconds / json_seconds:.2f}) | " + " | ".join(f"{median[name]:.0f}" for name in names) + " |")
    if len(rows) > 1:
        first, last = rows[0], rows[-1]
        print(f"| ratio {last[0] // first[0]}x groups | {last[1] / first[1]:.1f} | {last[2][1] / first[2][1]:.1f} | " +
              " | ".join(f"{last[3][name] / max(first[3][name], 1e-9):.1f}" for name in names) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
