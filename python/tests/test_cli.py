"""python -m vistrel FILE...: JSON Lines on stdout, messages on stderr, exit 0/1/2."""

from __future__ import annotations

import json
import os
import struct
import subprocess
import sys
import zlib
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
    return subprocess.run(command, capture_output=True, text=True, errors="surrogateescape")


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


def _jpeg_header(width: int, height: int) -> bytes:
    """A baseline JPEG's start: SOI and a frame header claiming width x height, nothing more."""
    return b"\xff\xd8\xff\xc0" + struct.pack(">HBHHB", 17, 8, height, width, 3) + b"\x01\x11\x00" * 3


def _bmp_header(width: int, height: int) -> bytes:
    """A 24-bit BMP header claiming width x height, with a few bytes of pixels."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + 64, 0, 0, 54) + info + bytes(64)


def _zero_gray_png(width: int, height: int) -> bytes:
    """A valid gray PNG whose pixels are all 0, compressed row by row (it is never held whole)."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    packer = zlib.compressobj(1)
    row = bytes(width + 1)  # the filter byte, then the samples
    idat = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def test_files_that_cannot_be_answered_get_error_rows_and_the_rest_still_run(files: dict, tmp_path: Path) -> None:
    bad = {
        "missing.png": (None, "cannot read: "),
        "notes.png": (b"not an image\n", "not an image"),
        "empty.png": (b"", "not an image: empty file"),
        "folder.png": ("folder", "cannot read: is a folder"),
        "huge.jpg": (_jpeg_header(60000, 60000), "not an image"),
        # Within OpenCV's own default limit, past what crop_image takes as BGR: refused from the
        # header, where decoding it would take 2.9 GB.
        "large.bmp": (_bmp_header(30000, 30000), "too large"),
        "bomb.png": (_zero_gray_png(27000, 27000), "too large"),
    }
    paths = []
    for name, (content, _) in bad.items():
        path = tmp_path / name
        if content == "folder":
            path.mkdir()
        elif content is not None:
            path.write_bytes(content)
        paths.append(str(path))
    done = run(files["scan"], *paths, files["flat"])
    assert done.returncode == 2, done.stderr
    assert "Traceback" not in done.stderr
    records = lines(done)
    assert [r["file"] for r in records] == [files["scan"], *paths, files["flat"]]
    assert records[0]["found"] is True and records[-1]["found"] is False
    errors = done.stderr.splitlines()
    assert len(errors) == len(bad), done.stderr
    for record, error, path, (_, reason) in zip(records[1:-1], errors, paths, bad.values()):
        assert list(record) == ["file", "error"], record
        assert record["error"].startswith(reason), record
        assert error == f"vistrel: {path}: {record['error']}"


@pytest.mark.skipif(sys.platform == "win32", reason="file names are bytes only on POSIX")
def test_names_that_are_not_utf8_give_rows_that_recover_them(files: dict, tmp_path: Path) -> None:
    name = os.fsdecode(bytes(tmp_path) + b"/caf\xe9 \xff.png")
    Path(name).write_bytes(Path(files["scan"]).read_bytes())
    done = run(name)
    assert done.returncode == 0, done.stderr
    (record,) = lines(done)
    assert list(record)[:3] == ["file", "file_bytes", "found"]
    assert bytes(record["file_bytes"]) == os.fsencode(name)
    assert "caf\ufffd \ufffd.png" in record["file"]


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


TOOL = os.environ.get("VISTREL_TEST_CROP_TOOL", "")
SYNTH = os.environ.get("VISTREL_TEST_SYNTH", "")


@pytest.mark.skipif(not (os.path.isfile(TOOL) and os.path.isfile(SYNTH)),
                    reason="needs VISTREL_TEST_CROP_TOOL and VISTREL_TEST_SYNTH (ctest -L python)")
@pytest.mark.parametrize("refine", [[], ["--refine"]])
def test_stills_dicom_and_clips_give_the_tools_rows(tmp_path: Path, refine: List[str]) -> None:
    # Gray DICOM data, clips of every kind and a clip's refined middle frame included; only
    # the tool reads a file's DICOM regions.
    def synth(folder: str, *options: str) -> List[str]:
        done = subprocess.run([SYNTH, *options, str(tmp_path / folder)], check=True, capture_output=True, text=True)
        return done.stdout.split()

    paths = synth("screens", "-s", "sector", "-s", "linear", "-s", "none", "-S", "640x480")
    for variant in ("rgb", "monochrome2"):
        synth(f"dicom-{variant}", "-s", "dual", "-S", "480x360", "--dicom", variant)
        paths += [str(p) for p in (tmp_path / f"dicom-{variant}").glob("*.dcm")]
    for kind in ("steady", "liftoff", "layout", "clock"):
        paths += synth(f"clip-{kind}", "-s", "sector", "-S", "480x360", "--clip", kind, "--frames", "12")
    tool = subprocess.run([TOOL, *refine, *paths], capture_output=True, text=True)
    ours = run(*refine, *paths)
    assert ours.returncode == tool.returncode, ours.stderr
    expected = []
    for row in lines(tool):
        row.pop("dicom_regions", None)
        row.pop("dicom_iou", None)
        expected.append(row)
    assert lines(ours) == expected
    assert sum("basis" in row for row in expected) == 4 and sum(row.get("found") is False for row in expected) == 1
    assert all("refined" in row for row in expected) == bool(refine)


def test_options_out_of_range_are_usage_errors(files: dict) -> None:
    for option in (["--frames", "1"], ["--frames", "1001"], ["--jobs", "0"]):
        done = run(*option, files["scan"])
        assert done.returncode == 2 and done.stdout == "" and "usage: python -m vistrel" in done.stderr, option
