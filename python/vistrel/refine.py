"""The refined locator: the whole scan of a screenshot with its outline, views and a
confidence, beside the answer of ``crop_image``.

>>> import cv2, vistrel
>>> scan = vistrel.locate(cv2.imread("screen.png"))
>>> scan.rect, scan.confidence, scan.kind
(Region(x=155, y=62, width=603, height=444), 'high', 'sector')
>>> masked = image * (scan.mask()[..., None] // 255)

A ctypes binding of the VistrelRefine shared library's one function, ``VistrelLocate``.
The library is looked up on first use, in this order:

1. the ``VISTREL_REFINE_LIBRARY`` environment variable: the full path of the library file;
2. the library file next to this package (``libVistrelRefine.so.1``, ``VistrelRefine.dll``);
3. the folder that the build or the install wrote into ``vistrel._libraries``;
4. the installed library, found by the system's loader.
"""

from __future__ import annotations

import ctypes
from typing import Callable, List, NamedTuple, Optional, Tuple

import numpy as np

from . import ImageInfo, Region, RegionRect, _bind_entry, _describe, _find, _library_file, _load_once

__all__ = ["Scan", "VistrelScan", "locate", "refine_library_path"]

MAX_VIEWS = 4
MAX_OUTLINE = 64
_SCAN_VERSION = 1
_CONFIDENCES = ("low", "medium", "high")
_KINDS = ("other", "sector", "rectangle")

_LIBRARY_FILE = _library_file("VistrelRefine")


class VistrelPoint(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32)]


class VistrelScan(ctypes.Structure):
    """The record that ``VistrelLocate`` fills, laid out as in vistrel_refine.h."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("rect", RegionRect),
        ("confidence", ctypes.c_int32),
        ("kind", ctypes.c_int32),
        ("hasCropAnswer", ctypes.c_int32),
        ("cropAnswer", RegionRect),
        ("viewCount", ctypes.c_int32),
        ("views", RegionRect * MAX_VIEWS),
        ("outlineCount", ctypes.c_int32),
        ("outline", VistrelPoint * MAX_OUTLINE),
    ]


class Scan(NamedTuple):
    """The scan area of a screenshot, in pixels of the array as passed.

    rect: the union of every view; confidence: "high", "medium" or "low"; kind: "sector",
    "rectangle" or "other"; views: each view's rectangle; outline: the closed polygon of
    the scan as (x, y) points; crop_answer: crop_image's answer for the same screen, or None;
    shape: (height, width) of the screenshot, for mask().
    """

    rect: Region
    confidence: str
    kind: str
    views: Tuple[Region, ...]
    outline: Tuple[Tuple[int, int], ...]
    crop_answer: Optional[Region]
    shape: Tuple[int, int]

    def mask(self) -> np.ndarray:
        """A (height, width) uint8 array: 255 inside the outline, 0 outside."""
        height, width = self.shape
        mask = np.zeros((height, width), dtype=np.uint8)
        if len(self.outline) < 3:
            return mask
        points = np.asarray(self.outline, dtype=np.float64)
        # Even-odd fill of the polygon at pixel centres, row by row.
        ys = np.arange(height) + 0.5
        x0, y0 = points[:, 0], points[:, 1]
        x1, y1 = np.roll(x0, -1), np.roll(y0, -1)
        centres = np.arange(width) + 0.5
        for row, y in enumerate(ys):
            crossing = (y0 <= y) != (y1 <= y)
            if not crossing.any():
                continue
            xs = x0[crossing] + (y - y0[crossing]) * (x1[crossing] - x0[crossing]) / (y1[crossing] - y0[crossing])
            inside = (centres[:, None] < xs[None, :]).sum(axis=1) % 2 == 1
            mask[row, inside] = 255
        return mask


_LocateFunction = Callable[..., bool]
_loaded: List[Tuple[_LocateFunction, str]] = []


def _bind(name: str) -> _LocateFunction:
    return _bind_entry(name, "VistrelLocate", VistrelScan, "VistrelRefine")


def _open() -> Tuple[_LocateFunction, str]:
    return _find("VISTREL_REFINE_LIBRARY", _LIBRARY_FILE, "VistrelRefine", _bind)


def refine_library_path() -> str:
    """Loads the refined locator's library if needed and answers where it came from."""
    return _load_once(_loaded, _open)[1]


def _region(rect: RegionRect) -> Region:
    return Region(rect.x, rect.y, rect.width, rect.height)


def locate(image: np.ndarray) -> Optional[Scan]:
    """Finds the whole scan in a screenshot, dark parts, colour and every view included.

    image: as for crop_image (height x width x 3 or 4, uint8, BGR order); never written.

    Returns a Scan, or None when no scan is found. Raises as crop_image does, and OSError
    when the VistrelRefine library cannot be loaded.
    """
    pixels, info = _describe(image)
    locate_function = _load_once(_loaded, _open)[0]
    record = VistrelScan()
    record.size = ctypes.sizeof(VistrelScan)
    if not locate_function(pixels.ctypes.data, ctypes.byref(info), ctypes.byref(record)):
        return None
    if record.version < _SCAN_VERSION:
        raise OSError(f"the VistrelRefine library answers with record version {record.version}")
    views = tuple(_region(record.views[i]) for i in range(min(record.viewCount, MAX_VIEWS)))
    outline = tuple((record.outline[i].x, record.outline[i].y) for i in range(min(record.outlineCount, MAX_OUTLINE)))
    return Scan(
        rect=_region(record.rect),
        confidence=_CONFIDENCES[record.confidence] if 0 <= record.confidence < 3 else "low",
        kind=_KINDS[record.kind] if 0 <= record.kind < 3 else "other",
        views=views,
        outline=outline,
        crop_answer=_region(record.cropAnswer) if record.hasCropAnswer else None,
        shape=(info.height, info.width),
    )
