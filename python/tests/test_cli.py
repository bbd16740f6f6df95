"""python -m vistrel FILE...: JSON Lines on stdout, messages on stderr, exit 0/1/2."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import vistrel
from screens import Screen, draw

cv2 = pytest.importorskip("cv2", reason="python3-opencv is not installed")

SCAN = Screen("scan", 800, 600, 3, (120, 90, 560, 420), band=40)
SCAN_BGRA = Screen("scan_bgra", 640, 480, 4, (100, 80, 400, 300))
FLAT = Screen("flat", 320, 240, 3, None, found=False)


def run(*args: str, code: str = "") -> subprocess.CompletedProcess:
    command = [sys.executable, "-c", code, *args] if code else [sys.executable, "-m", "vistrel", *args]
    return subprocess.run(command, capture_output=True, text=True)


def lines(done: subprocess.CompletedProcess) -> List[dict]:
    return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.fixture
def files(tmp_path: Path) -> dict:
    written = {}
    for screen in (SCAN, SCAN_BGRA, FLAT):
        path = tmp_path / f"{screen.name}.png"
        assert cv2.imwrite(str(path), draw(screen))
        written[screen.name] = str(path)
    return written


def test_found_files_exit_zero(files: dict) -> None:
    done = run(files["scan"], files["scan_bgra"])
    assert done.returncode == 0, done.stderr
    records = lines(done)
    for record, name, screen in zip(records, ("scan", "scan_bgra"), (SCAN, SCAN_BGRA)):
        expected = vistrel.crop_image(cv2.imread(files[name], cv2.IMREAD_UNCHANGED))
        assert expected is not None
        assert record == {"file": files[name], "found": True, **expected._asdict(),
                          "image_width": screen.width, "image_height": screen.height}
        assert list(record) == ["file", "found", "x", "y", "width", "height", "image_width", "image_height"]


def test_a_file_without_area_exits_one(files: dict) -> None:
    done = run(files["flat"], files["scan"])
    assert done.returncode == 1, done.stderr
    flat, scan = lines(done)
    assert flat == {"file": files["flat"], "found": False, "image_width": 320, "image_height": 240}
    assert scan["found"] is True


def test_unreadable_files_exit_two_and_the_rest_still_run(files: dict, tmp_path: Path) -> None:
    text = tmp_path / "notes.png"
    text.write_text("not an image\n")
    empty = tmp_path / "empty.png"
    empty.touch()
    missing = tmp_path / "missing.png"
    done = run(str(missing), str(text), str(empty), str(tmp_path), files["scan"])
    assert done.returncode == 2
    assert [r["file"] for r in lines(done)] == [files["scan"]]
    errors = done.stderr.splitlines()
    assert len(errors) == 4
    assert errors[0].startswith(f"vistrel: {missing}: ") and "No such file" in errors[0]
    assert errors[1] == f"vistrel: {text}: not an image that OpenCV can read"
    assert errors[2] == f"vistrel: {empty}: not an image that OpenCV can read"
    assert errors[3].startswith(f"vistrel: {tmp_path}: ")


def test_usage() -> None:
    done = run()
    assert done.returncode == 2 and done.stdout == "" and "usage: python -m vistrel" in done.stderr
    done = run("--help")
    assert done.returncode == 0 and "FILE" in done.stdout
    done = run("--version")
    assert done.returncode == 0 and done.stdout.strip() == f"vistrel {vistrel.__version__}"


def test_without_opencv_says_what_to_install(files: dict) -> None:
    # cv2 set to None in sys.modules makes its import fail as if it were not installed.
    code = ("import sys, runpy; sys.modules['cv2'] = None; sys.argv[0] = 'vistrel'; "
            "runpy.run_module('vistrel', run_name='__main__')")
    done = run(files["scan"], code=code)
    assert done.returncode == 2 and done.stdout == ""
    assert "python3-opencv" in done.stderr and "Traceback" not in done.stderr
