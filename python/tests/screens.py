"""Screens drawn for the tests: a flat interface, an optional information band along the
top and a speckled scan area at a known place. Fixed seeds, so every run draws the same."""

from __future__ import annotations

import os
import subprocess
import tempfile
from typing import NamedTuple, Optional, Tuple

import numpy as np

Rect = Tuple[int, int, int, int]


class Screen(NamedTuple):
    name: str
    width: int
    height: int
    channels: int
    scan: Optional[Rect]  # where the speckle is drawn; None for a screen without one
    band: int = 0  # rows of the information band
    found: bool = True  # whether the library is expected to answer


def draw(screen: Screen, seed: int = 7) -> np.ndarray:
    """The screen as a (height, width, channels) uint8 BGR(A) array."""
    rng = np.random.default_rng(seed)
    image = np.full((screen.height, screen.width, screen.channels), 40, dtype=np.uint8)
    if screen.channels == 4:
        image[..., 3] = 255
    if screen.band:
        # Sparse bright text-like marks on the band.
        band = image[: screen.band, ::7, :3]
        band[...] = rng.integers(0, 256, band.shape[:2] + (1,), dtype=np.uint8)
    if screen.scan is not None:
        x, y, w, h = screen.scan
        speckle = np.clip(rng.normal(100.0, 25.0, (h, w, 1)), 0, 255).astype(np.uint8)
        image[y : y + h, x : x + w, :3] = speckle
    return image


def overlap(a: Rect, b: Rect) -> float:
    """Intersection over union of two (x, y, width, height) rectangles."""
    ix = max(0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    iy = max(0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = ix * iy
    return inter / float(a[2] * a[3] + b[2] * b[3] - inter)


def crop_raw(buffer: bytes, width: int, height: int, stride: int, channels: int) -> Optional[Rect]:
    """The C answer: CropImage called by a small C program on exactly these bytes.

    buffer starts at its lowest address; for a negative stride the top row is its last."""
    program = os.environ.get("VISTREL_TEST_CROP_RAW")
    if not program:
        raise RuntimeError("VISTREL_TEST_CROP_RAW is not set: run these tests through ctest -L python")
    with tempfile.NamedTemporaryFile(suffix=".raw") as file:
        file.write(buffer)
        file.flush()
        out = subprocess.run(
            [program, str(width), str(height), str(stride), str(channels), file.name],
            check=True, capture_output=True, text=True,
        ).stdout.split()
    return None if out == ["none"] else tuple(int(v) for v in out)  # type: ignore[return-value]


def crop_raw_array(image: np.ndarray) -> Optional[Rect]:
    """The C answer for an array, packed."""
    packed = np.ascontiguousarray(image)
    height, width, channels = packed.shape
    return crop_raw(packed.tobytes(), width, height, width * channels, channels)
