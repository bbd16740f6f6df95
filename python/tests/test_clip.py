"""crop_clip's steady answer on drawn clips (steady, running clock, lift-off, layout change),
its sampling of iterables, and ScanCrop as a transform step."""

from __future__ import annotations

from typing import Iterator, Optional, Tuple

import numpy as np
import pytest

import vistrel

Rect = Tuple[int, int, int, int]
WIDTH, HEIGHT = 960, 540
SCAN: Rect = (260, 60, 480, 420)
OTHER: Rect = (60, 80, 360, 380)


def interface(seed: int) -> np.ndarray:
    """A dark interface with a bright band and still, text-like marks in the side panels."""
    rng = np.random.default_rng(seed)
    image = np.full((HEIGHT, WIDTH, 3), 18, dtype=np.uint8)
    image[:30] = (90, 60, 40)
    for _ in range(40):
        x, y = int(rng.integers(0, WIDTH - 40)), int(rng.integers(40, HEIGHT - 10))
        image[y : y + 6, x : x + int(rng.integers(8, 40))] = int(rng.integers(120, 230))
    return image


def frame(index: int, scan: Optional[Rect] = SCAN, clock: bool = False, dark: bool = False, seed: int = 3) -> np.ndarray:
    image = interface(seed)
    if scan is not None:
        x, y, w, h = scan
        rng = np.random.default_rng(1000 + index)
        level = rng.normal(90.0, 28.0, (h, w, 1)) if not dark else np.full((h, w, 1), 2.0)
        image[y : y + h, x : x + w] = np.clip(level, 0, 255).astype(np.uint8)
    if clock:
        # Digits that change with the frame: a few thin strokes in a corner.
        digit = index % 10
        image[8:20, WIDTH - 60 : WIDTH - 60 + 2 * digit + 2 : 2] = 230
    return image


def iou(a: Optional[vistrel.Region], b: Rect) -> float:
    if a is None:
        return 0.0
    w = min(a.x + a.width, b[0] + b[2]) - max(a.x, b[0])
    h = min(a.y + a.height, b[1] + b[3]) - max(a.y, b[1])
    inter = max(w, 0) * max(h, 0)
    return inter / (a.width * a.height + b[2] * b[3] - inter)


CLIPS = {
    "steady": (lambda k: frame(k), SCAN, False),
    "clock": (lambda k: frame(k, clock=True), SCAN, False),
    "liftoff": (lambda k: frame(k, clock=True, dark=30 <= k < 38), SCAN, True),
    "layout": (lambda k: frame(k, scan=SCAN if k < 40 else OTHER, seed=3 if k < 40 else 9), None, True),
    "no scan": (lambda k: frame(k, scan=None, clock=True), None, False),
}


@pytest.mark.parametrize("name", sorted(CLIPS))
def test_clip_table(name: str) -> None:
    make, truth, unsteady = CLIPS[name]
    answer = vistrel.crop_clip([make(k) for k in range(80)])
    assert answer.sampled == vistrel.clip.DEFAULT_FRAMES
    assert answer.unsteady == unsteady, answer
    if name == "no scan":
        assert answer.region is None, answer
    elif truth is not None:
        assert iou(answer.region, truth) >= 0.9, answer
        assert answer.basis == "motion"
    if name == "liftoff":
        assert answer.dark_frames > 0
    if name == "layout":
        assert answer.interface_changes > 0


def test_iterables_are_read_once_and_thinned() -> None:
    seen = []

    def clip() -> Iterator[np.ndarray]:
        for k in range(300):
            seen.append(k)
            yield frame(k)

    answer = vistrel.crop_clip(clip(), frames_sampled=8)
    assert seen == list(range(300))
    assert answer.sampled == 8
    assert iou(answer.region, SCAN) >= 0.9
    # An array of frames is sampled by index.
    stacked = np.stack([frame(k) for k in range(20)])
    assert vistrel.crop_clip(stacked, frames_sampled=5).sampled == 5


@pytest.mark.parametrize(
    "frames, message",
    [([], "at least one frame"), ([frame(0), frame(1)[:100]], "shape"), ([np.zeros((10, 10))], "shape")],
)
def test_refusals(frames, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        vistrel.crop_clip(frames)


def test_scan_crop_crops_and_blanks_in_either_layout() -> None:
    image = frame(0)
    region = vistrel.crop_image(image)
    assert region is not None
    x, y, w, h = region
    cropped = vistrel.ScanCrop()(image)
    assert np.array_equal(cropped, image[y : y + h, x : x + w])
    blanked = vistrel.ScanCrop(mode="blank")(image)
    assert blanked.shape == image.shape
    assert np.array_equal(blanked[y : y + h, x : x + w], image[y : y + h, x : x + w])
    outside = blanked.copy()
    outside[y : y + h, x : x + w] = 0
    assert not outside.any()
    # Channels first and float, as tensors hold them: same rectangle, values kept.
    chw = np.moveaxis(image, -1, 0).astype(np.float32) / 255.0
    out = vistrel.ScanCrop(channels_first=True)(chw)
    assert out.dtype == np.float32 and out.shape == (3, h, w)
    assert np.array_equal(out, chw[:, y : y + h, x : x + w])
    gray = image[..., 1]
    assert vistrel.ScanCrop()(gray).shape == (h, w)


def test_scan_crop_without_a_scan() -> None:
    empty = interface(4)
    assert vistrel.ScanCrop()(empty) is empty
    with pytest.raises(ValueError, match="no scan"):
        vistrel.ScanCrop(missing="raise")(empty)
    with pytest.raises(ValueError):
        vistrel.ScanCrop(mode="rotate")
