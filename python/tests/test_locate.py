"""vistrel.locate against VistrelLocate called from C on the same bytes, its mask, and
threads."""

from __future__ import annotations

import os
import subprocess
import tempfile
import threading
from typing import List, Optional

import numpy as np
import pytest

import vistrel
from screens import Screen, draw, overlap

SCREENS = [
    Screen("vga_bgr", 640, 480, 3, (100, 80, 400, 300)),
    Screen("svga_bgra_band", 800, 600, 4, (120, 90, 560, 420), band=40),
    Screen("full_hd_bgr", 1920, 1080, 3, (300, 150, 1200, 800), band=60),
    Screen("whole_screen_bgr", 1024, 768, 3, (0, 0, 1024, 768)),
    Screen("flat_bgra", 640, 480, 4, None, found=False),
]


def fan(width: int = 800, height: int = 600, dark_left: bool = True) -> np.ndarray:
    """A speckled fan on black, apex at the top middle, 40 degrees each side, its left
    flank exactly black."""
    rng = np.random.default_rng(3)
    image = np.zeros((height, width, 3), dtype=np.uint8)
    ys, xs = np.mgrid[0:height, 0:width]
    apex_x, apex_y, radius = width / 2, 40.0, height - 80.0
    dx, dy = xs + 0.5 - apex_x, ys + 0.5 - apex_y
    angle = np.degrees(np.arctan2(dx, dy))
    inside = (dy > 0) & (np.hypot(dx, dy) <= radius) & (np.abs(angle) <= 40)
    if dark_left:
        inside &= angle >= -20
    speckle = np.clip(rng.normal(90.0, 25.0, (height, width)), 1, 255).astype(np.uint8)
    image[inside] = speckle[inside, None]
    return image


def locate_raw(image: np.ndarray) -> Optional[List[int]]:
    program = os.environ.get("VISTREL_TEST_LOCATE_RAW")
    if not program:
        raise RuntimeError("VISTREL_TEST_LOCATE_RAW is not set: run these tests through ctest -L python")
    packed = np.ascontiguousarray(image)
    height, width, channels = packed.shape
    with tempfile.NamedTemporaryFile(suffix=".raw") as file:
        file.write(packed.tobytes())
        file.flush()
        out = subprocess.run([program, str(width), str(height), str(channels), file.name],
                             check=True, capture_output=True, text=True).stdout.split()
    return None if out == ["none"] else [int(v) for v in out]


def flatten(scan: vistrel.Scan) -> List[int]:
    """The Python result in locate_raw's order."""
    numbers = list(scan.rect)
    numbers += [("low", "medium", "high").index(scan.confidence), ("other", "sector", "rectangle").index(scan.kind)]
    numbers += [0, 0, 0, 0, 0] if scan.crop_answer is None else [1, *scan.crop_answer]
    numbers.append(len(scan.views))
    for view in scan.views:
        numbers += list(view)
    numbers.append(len(scan.outline))
    for point in scan.outline:
        numbers += list(point)
    return numbers


@pytest.mark.parametrize("screen", SCREENS, ids=lambda s: s.name)
def test_answers_as_the_c_api(screen: Screen) -> None:
    image = draw(screen)
    scan = vistrel.locate(image)
    expected = locate_raw(image)
    if not screen.found:
        assert scan is None and expected is None
        return
    assert scan is not None and expected is not None
    assert flatten(scan) == expected
    assert overlap(scan.rect, screen.scan) > 0.9
    assert scan.crop_answer == vistrel.crop_image(image)


def test_a_fan_with_a_black_flank_is_found_whole() -> None:
    image = fan()
    scan = vistrel.locate(image)
    assert scan is not None
    assert flatten(scan) == locate_raw(image)
    assert scan.kind == "sector"
    # The whole fan: from x = 400 - 520 sin 40 to 400 + 520 sin 40, rows 40 to 560.
    truth = (400 - 334, 40, 2 * 334, 520)
    assert abs(scan.rect.x - truth[0]) <= 8 and abs(scan.rect.width - truth[2]) <= 16
    assert overlap(scan.rect, truth) > 0.9


def test_mask_is_the_outline_filled() -> None:
    image = fan()
    scan = vistrel.locate(image)
    assert scan is not None
    mask = scan.mask()
    assert mask.shape == image.shape[:2] and mask.dtype == np.uint8
    assert set(np.unique(mask)) <= {0, 255}
    x, y, w, h = scan.rect
    assert not mask[:, : max(0, x - 2)].any() and not mask[: max(0, y - 2)].any()
    # The fan's own pixels lie inside the mask; the black corners beside its arc do not.
    lit = image[..., 0] > 0
    assert (mask[lit] == 255).mean() > 0.97
    assert mask[y + h - 5, x + 5] == 0 and mask[y + h - 5, x + w - 5] == 0


def test_threads_get_the_single_threaded_answer() -> None:
    image = draw(SCREENS[2])
    expected = vistrel.locate(image)
    answers: List[Optional[vistrel.Scan]] = []
    lock = threading.Lock()

    def work() -> None:
        for _ in range(5):
            got = vistrel.locate(image)
            with lock:
                answers.append(got)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(answers) == 40 and all(answer == expected for answer in answers)


def test_bad_arrays_are_refused_before_the_library() -> None:
    with pytest.raises(TypeError):
        vistrel.locate([[1, 2, 3]])  # type: ignore[arg-type]
    with pytest.raises(ValueError):
        vistrel.locate(np.zeros((10, 10, 2), dtype=np.uint8))
    with pytest.raises(ValueError):
        vistrel.locate(np.zeros((10, 10, 3), dtype=np.float32))
