"""The review page of vistrel-crop --report, used as a person uses it: opened from file:// in
headless Chromium, looked at in screenshots, edited with the mouse and the keys, reloaded,
exported, and the export fed back through vistrel-crop --corrections."""

import json
import os
import shutil
import subprocess
import sys
import time

import cv2
import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import devtools  # noqa: E402

CROP = os.environ.get("VISTREL_CROP", "vistrel-crop")
SYNTH = os.environ.get("VISTREL_SYNTH", "vistrel-synth")
WORK = os.environ.get("VISTREL_BROWSER_WORK", os.path.join(os.getcwd(), "work"))
ANSWER_BGR = (0, 200, 0)  # the page's answer line, #00c800
DRAG_PX = 60              # how far the test drags the right side, in screen pixels

BROWSER = devtools.find_browser()
if BROWSER is None:
    pytest.skip("Chromium is not installed (scripts/install-deps.sh report)", allow_module_level=True)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def report():
    """Generated screens in work/in, their review page in work/report and the refined masks."""
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "in"))
    for scene, seed in (("sector", 1), ("linear", 2), ("dual", 3), ("none", 4)):
        made = run([SYNTH, "-s", scene, "-S", "1024x768", "--seed", str(seed), "--band", "on", "in/gen-" + scene], WORK)
        assert made.returncode == 0, made.stderr
        for name in os.listdir(os.path.join(WORK, "in", "gen-" + scene)):
            if name.endswith(".png"):
                os.rename(os.path.join(WORK, "in", "gen-" + scene, name),
                          os.path.join(WORK, "in", "%d-%s.png" % (seed, scene)))
        shutil.rmtree(os.path.join(WORK, "in", "gen-" + scene))
    # A long name must not widen its tile, nor an error's message.
    long_name = "5-" + "a-very-long-file-name-from-an-archive-" * 4 + "x.png"
    shutil.copy(os.path.join(WORK, "in", "2-linear.png"), os.path.join(WORK, "in", long_name))
    with open(os.path.join(WORK, "in", "6-broken.png"), "wb") as broken:
        broken.write(b"\x89PNG\r\n\x1a\nnot really" * 20)
    made = run([CROP, "--refine", "--report", "report", "--mask-out", "masks", "in"], WORK)
    assert made.returncode == 2, made.stderr  # the broken file
    rows = [json.loads(line) for line in made.stdout.splitlines()]
    assert [row["file"] for row in rows][:4] == ["in/1-sector.png", "in/2-linear.png", "in/3-dual.png",
                                                 "in/4-none.png"]
    return {"rows": rows, "page": "file://" + os.path.join(WORK, "report", "index.html")}


def browser_or_skip(**options):
    try:
        return devtools.Browser(BROWSER, **options)
    except (OSError, devtools.BrowserError) as err:
        pytest.skip("Chromium cannot start here: %s" % err)


def screenshot(page):
    return cv2.imdecode(np.frombuffer(page.screenshot(), np.uint8), cv2.IMREAD_COLOR)


def is_answer_colour(pixel, tolerance=40):
    return all(abs(int(pixel[k]) - ANSWER_BGR[k]) <= tolerance for k in range(3))


def tile_image_box(page, index):
    return page.evaluate(
        "(() => { const r = document.querySelector('.tile[data-index=\"%d\"] .frame').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height]; })()" % index)


def wait_for(page, expression, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if page.evaluate(expression):
            return
        time.sleep(0.05)
    raise AssertionError("never true: " + expression)


def test_the_drawn_outline_sits_where_the_answer_says(report):
    row = report["rows"][0]
    assert row["refined"]["found"] and row["refined"]["kind"] == "sector"
    mask = cv2.imread(os.path.join(WORK, "masks", "1-sector.png"), cv2.IMREAD_GRAYSCALE)
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    outline = max(contours, key=cv2.contourArea)[:, 0, :]
    with browser_or_skip() as browser:
        page = browser.new_page(1400, 900)
        page.goto(report["page"])
        wait_for(page, "document.querySelector('.tile[data-index=\"0\"] img').complete")
        shot = screenshot(page)
        left, top, width, height = tile_image_box(page, 0)
        scale = width / row["image_width"]
        assert abs(height - row["image_height"] * scale) < 1.0

        def on_line(x, y):
            sx, sy = int(round(left + x * scale)), int(round(top + y * scale))
            near = shot[max(0, sy - 2):sy + 3, max(0, sx - 2):sx + 3].reshape(-1, 3)
            return any(is_answer_colour(p) for p in near)

        # The outline the mask was cut by (the refined fan), point by point, is drawn.
        samples = outline[::max(1, len(outline) // 200)]
        hits = sum(on_line(x, y) for x, y in samples)
        assert hits >= 0.95 * len(samples), "%d of %d outline points drawn" % (hits, len(samples))
        # Nowhere well inside the fan or outside its box is the answer's colour.
        inner = cv2.erode(mask, np.ones((61, 61), np.uint8))
        ys, xs = np.nonzero(inner[::16, ::16])
        assert len(xs) > 20
        assert not any(on_line(x * 16, y * 16) for x, y in zip(xs, ys))
        rx, ry, rw, rh = (row["refined"][k] for k in ("x", "y", "width", "height"))
        assert not on_line(rx - 40, ry + rh / 2) and not on_line(rx + rw + 40, ry + rh / 2)
        # The straight top of a rectangle answer (the linear screen) sits on its row's y.
        linear = report["rows"][1]["refined"]
        lx, ly, lw, lh = (linear[k] for k in ("x", "y", "width", "height"))
        left, top, width, _ = tile_image_box(page, 1)
        scale = width / report["rows"][1]["image_width"]
        assert all(on_line(lx + lw * f, ly) for f in (0.25, 0.5, 0.75))
        assert not on_line(lx + lw / 2, ly + 20 / scale)


def open_editor(page, index):
    left, top, width, height = tile_image_box(page, index)
    page.click(left + width / 2, top + height / 2)
    wait_for(page, "!document.getElementById('editor').hidden")


def editor_box(page):
    return page.evaluate("['x','y','width','height'].map(k => Number(document.getElementById('box-' + k).value))")


def tile_states(page):
    return page.evaluate(
        "Array.from({length: 4}, (_, i) => document.querySelector('.tile[data-index=\"' + i + '\"] .state')"
        ".textContent)")


def test_edits_persist_export_and_flow_back(report):
    rows = report["rows"]
    downloads = os.path.join(WORK, "downloads")
    shutil.rmtree(downloads, ignore_errors=True)
    os.makedirs(downloads)
    with browser_or_skip(downloads=downloads) as browser:
        page = browser.new_page(1400, 900)
        page.goto(report["page"])
        open_editor(page, 0)
        x, y, w, h = editor_box(page)
        refined = rows[0]["refined"]
        assert [x, y, w, h] == [refined[k] for k in ("x", "y", "width", "height")]
        # Drag the right side outwards with the mouse.
        stage = page.evaluate("(() => { const r = document.getElementById('stage').getBoundingClientRect();"
                              " return [r.left, r.top, r.width]; })()")
        scale = stage[2] / rows[0]["image_width"]
        start = (stage[0] + (x + w) * scale, stage[1] + (y + h / 2) * scale)
        page.drag(start, (start[0] + DRAG_PX, start[1]))
        dragged = editor_box(page)
        assert dragged[0] == x and dragged[1] == y and dragged[3] == h
        assert abs(dragged[2] - (w + DRAG_PX / scale)) <= 2, dragged
        # The next screen has no scan; the one after is right as it is.
        page.press("ArrowRight")
        wait_for(page, "document.getElementById('editor-count').textContent.startsWith('2 /')")
        page.press("n")
        wait_for(page, "document.getElementById('editor-count').textContent.startsWith('3 /')")
        page.press("a")
        page.press("Escape")
        wait_for(page, "document.getElementById('editor').hidden")
        expected_states = ["corrected", "rejected", "accepted", ""]
        assert tile_states(page) == expected_states
        summary = "6 screens · 1 accepted · 1 corrected · 1 rejected · 2 left · 1 could not be read"
        assert page.evaluate("document.getElementById('summary').textContent") == summary

        page.reload()
        assert tile_states(page) == expected_states
        assert page.evaluate("document.getElementById('summary').textContent") == summary
        open_editor(page, 0)
        assert editor_box(page) == dragged
        page.press("Escape")

        button = page.evaluate("(() => { const r = document.getElementById('export').getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        page.click(*button)
        browser.wait_event("Browser.downloadProgress", match=lambda p: p.get("state") == "completed")
    with open(os.path.join(downloads, "corrections.json")) as exported:
        corrections = json.load(exported)
    dual = rows[2]["refined"]
    assert corrections == {"version": 1, "corrections": [
        {"file": "in/1-sector.png", "x": dragged[0], "y": dragged[1], "width": dragged[2], "height": dragged[3]},
        {"file": "in/2-linear.png", "found": False},
        {"file": "in/3-dual.png", "x": dual["x"], "y": dual["y"], "width": dual["width"], "height": dual["height"]},
    ]}

    shutil.rmtree(os.path.join(WORK, "crops"), ignore_errors=True)
    again = run([CROP, "--corrections", os.path.join(downloads, "corrections.json"), "--crop-out", "crops",
                 "in/1-sector.png", "in/2-linear.png", "in/3-dual.png"], WORK)
    assert again.returncode == 1, again.stderr  # the rejected screen is answered false
    assert again.stderr == ""
    answered = [json.loads(line) for line in again.stdout.splitlines()]
    assert [row.get("corrected") for row in answered] == [True, True, True]
    sector = cv2.imread(os.path.join(WORK, "crops", "1-sector.png"))
    assert sector.shape[1::-1] == (dragged[2], dragged[3])
    assert not os.path.exists(os.path.join(WORK, "crops", "2-linear.png"))
    accepted = cv2.imread(os.path.join(WORK, "crops", "3-dual.png"))
    assert accepted.shape[1::-1] == (dual["width"], dual["height"])


@pytest.mark.parametrize("width", [1280, 1920])
def test_nothing_overflows_its_tile(report, width):
    with browser_or_skip() as browser:
        page = browser.new_page(width, 1000)
        page.goto(report["page"])
        overflow = page.evaluate("""(() => {
            const out = [];
            for (const tile of document.querySelectorAll('.tile')) {
                const t = tile.getBoundingClientRect();
                for (const e of tile.querySelectorAll('*')) {
                    const r = e.getBoundingClientRect();
                    if (r.width === 0 && r.height === 0) continue;
                    if (r.left < t.left - 0.5 || r.right > t.right + 0.5 || r.top < t.top - 0.5 ||
                        r.bottom > t.bottom + 0.5)
                        out.push(tile.dataset.index + ' ' + e.tagName + '.' + e.getAttribute('class'));
                }
            }
            return out;
        })()""")
        assert overflow == []
        assert page.evaluate("document.documentElement.scrollWidth <= window.innerWidth")
        # The long name is cut short inside its tile, with the whole name on hover.
        name = page.evaluate("(() => { const n = document.querySelector('.tile[data-index=\"4\"] .name');"
                             " return [n.scrollWidth > n.clientWidth, n.title]; })()")
        assert name[0] and name[1].startswith("in/5-a-very-long")
