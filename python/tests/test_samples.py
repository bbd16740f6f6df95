"""The bundled samples: crop_image and python -m vistrel give the vistrel-crop tool's answers."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

import vistrel

cv2 = pytest.importorskip("cv2", reason="python3-opencv is not installed")

SAMPLES = sorted(Path(os.environ.get("VISTREL_TEST_SAMPLES", "samples")).glob("*.png"))
TOOL = os.environ.get("VISTREL_TEST_CROP_TOOL", "")

pytestmark = [
    pytest.mark.skipif(not SAMPLES, reason="samples/ holds no PNG screens yet"),
    pytest.mark.skipif(not TOOL, reason="the vistrel-crop tool was not built"),
]


def answers(command: List[str]) -> Dict[str, dict]:
    done = subprocess.run(command + [str(p) for p in SAMPLES], capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    records = [json.loads(line) for line in done.stdout.splitlines()]
    assert sorted(r["file"] for r in records) == sorted(str(p) for p in SAMPLES)
    return {r["file"]: r for r in records}


def test_crop_image_gives_the_tool_answers() -> None:
    tool = answers([TOOL])
    for path in SAMPLES:
        image = cv2.imread(str(path), cv2.IMREAD_COLOR)
        region = vistrel.crop_image(image)
        expected = tool[str(path)]
        assert (region is not None) == expected["found"], path
        if region is not None:
            assert region._asdict() == {k: expected[k] for k in ("x", "y", "width", "height")}, path


def test_module_gives_the_tool_answers() -> None:
    assert answers([sys.executable, "-m", "vistrel"]) == answers([TOOL])
