#!/usr/bin/env python3
"""The review page with many screens in headless Chromium: time to first paint, to the load
event and to a usable grid, the memory the page and the browser hold, and how long a filter
and a reorder take.

Usage: bench/review_page_bench.py REPORT_DIR [--width 1400 --height 900]
(a report from: vistrel-synth --variety -n 5000 -j 4 IN && vistrel-crop --refine --report REPORT_DIR IN)"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import devtools  # noqa: E402


def tree_pss_kib(root):
    """The proportional set size of a process and all its descendants (shared pages counted
    once across them), from /proc."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(pid))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open("/proc/%d/smaps_rollup" % pid) as status:
                for line in status:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("report")
    parser.add_argument("--width", type=int, default=1400)
    parser.add_argument("--height", type=int, default=900)
    options = parser.parse_args()
    page_url = "file://" + os.path.abspath(os.path.join(options.report, "index.html"))
    with devtools.Browser(devtools.find_browser()) as browser:
        page = browser.new_page(options.width, options.height)
        page.send("Performance.enable")
        page.goto("about:blank")
        time.sleep(1.0)
        blank = tree_pss_kib(browser.process.pid)
        started = time.monotonic()
        page.goto(page_url, timeout=120)
        loaded = time.monotonic() - started
        time.sleep(2.0)  # the visible thumbnails decode
        timing = page.evaluate("""(() => {
            const paint = {};
            for (const e of performance.getEntriesByType('paint')) paint[e.name] = e.startTime;
            const nav = performance.getEntriesByType('navigation')[0];
            return {paint: paint['first-paint'], contentful: paint['first-contentful-paint'],
                    domReady: nav.domContentLoadedEventEnd, load: nav.loadEventEnd,
                    tiles: document.querySelectorAll('.tile').length,
                    nodes: document.getElementsByTagName('*').length,
                    images: Array.from(document.images).filter(i => i.complete && i.naturalWidth).length,
                    bytes: document.documentElement.outerHTML.length};
        })()""")
        metrics = {m["name"]: m["value"] for m in page.send("Performance.getMetrics")["metrics"]}
        filtered = page.evaluate("""(() => { const t = performance.now(); location.hash = '#show-low';
            window.dispatchEvent(new HashChangeEvent('hashchange'));
            document.body.getBoundingClientRect(); return performance.now() - t; })()""")
        reordered = page.evaluate("""(() => { const t = performance.now(); const o = document.getElementById('order');
            o.value = 'doubt'; o.dispatchEvent(new Event('change'));
            document.body.getBoundingClientRect(); return performance.now() - t; })()""")
        scrolled = page.evaluate("""new Promise(done => { location.hash = ''; window.dispatchEvent(new HashChangeEvent('hashchange'));
            const t = performance.now(); let frames = 0, worst = 0, last = t;
            function step(now) { worst = Math.max(worst, now - last); last = now; frames += 1;
              window.scrollBy(0, 600);
              if (frames < 60) requestAnimationFrame(step); else done([performance.now() - t, worst]); }
            requestAnimationFrame(step); })""")
        pss = tree_pss_kib(browser.process.pid)
    print("tiles                     %d (%d elements)" % (timing["tiles"], timing["nodes"]))
    print("first paint               %.0f ms" % timing["paint"])
    print("first contentful paint    %.0f ms" % timing["contentful"])
    print("DOMContentLoaded          %.0f ms (the grid built)" % timing["domReady"])
    print("load event                %.0f ms (%.1f s seen by the client)" % (timing["load"], loaded))
    print("thumbnails decoded        %d (lazy: the ones near the viewport)" % timing["images"])
    print("JS heap used              %.1f MiB" % (metrics["JSHeapUsedSize"] / 2**20))
    print("browser memory (PSS, all) %.0f MiB, %.0f MiB with a blank page" % (pss / 1024, blank / 1024))
    print("filter 'low confidence'   %.0f ms" % filtered)
    print("order 'doubtful first'    %.0f ms" % reordered)
    print("60 scroll frames          %.0f ms, worst frame %.0f ms" % tuple(scrolled))


if __name__ == "__main__":
    main()
