"""One steady scan rectangle for a clip, and a crop step for array pipelines.

>>> import vistrel
>>> answer = vistrel.crop_clip(frames)          # any iterable of (H, W, 3) uint8 arrays
>>> answer.region, answer.unsteady
(Region(x=40, y=180, width=1200, height=800), False)

``crop_clip`` combines what a clip shows and a still does not: the scan changes from frame
to frame while the interface stays put. Sampled frames (at most ``frames`` of them, evenly
spread) are each answered by ``crop_image``; the pixels whose gray level varies over the
sampled frames, at the size the library analyses, give the rectangle; the frames' own
answers give the agreement and the spread. Memory holds the sampled frames' reduced gray
images, however long the clip.

``ScanCrop`` is a plain callable, numpy in and numpy out, that crops an image to its scan
(or blanks everything outside it); it imports neither torch nor MONAI and drops into their
transform chains as it is.
"""

from __future__ import annotations

import math
from typing import Iterable, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import Region, crop_image

__all__ = ["ClipAnswer", "ScanCrop", "crop_clip"]

DEFAULT_FRAMES = 32

_MOVING_LEVEL = 4.0  # gray-level standard deviation over the frames that counts as change
_LEAST_COMPONENT = 0.01  # of the reduced image: smaller changing areas (a clock) stay out
_SECOND_VIEW = 0.1  # of the largest changing area: a second view joins it
_LEAST_SHARE = 0.1  # a changing area under this share of the image is no scan
_WHOLE_SHARE = 0.94  # from this share on the scan is the whole image
_AGREE = 0.9  # IoU at which two answers agree
_DARK_LEVEL = 12.0  # mean gray of a lifted-off scan area
_DARK_SHARE = 0.3  # ... and against the clip's typical scan area
_INTERFACE_STEP = 24  # gray change of one interface pixel between frames
_INTERFACE_JUMP = 0.02  # share of the interface that changes at a layout change
_UNSTEADY_SPREAD = 0.25  # frames away from the consensus that make a clip unsteady


class ClipAnswer(NamedTuple):
    """The clip's answer: ``region`` (None when the clip shows no scan) and how steady it is."""

    region: Optional[Region]
    basis: str  # "motion": where the pixels change; "frames": the frames' consensus
    sampled: int  # frames answered
    agreed: int  # frames whose own answer matches region (IoU >= 0.9, or both none)
    spread: float  # share of frames away from the frames' consensus answer
    dark_frames: int  # frames whose scan area went black (a probe lift-off)
    interface_changes: int  # jumps of the interface between sampled frames (a layout change)
    unsteady: bool  # one rectangle does not describe the clip


def _sample_indices(count: int, wanted: int) -> List[int]:
    if count <= wanted:
        return list(range(count))
    return [(2 * k + 1) * count // (2 * wanted) for k in range(wanted)]


def _scale_factor(width: int, height: int) -> int:
    root = math.sqrt(width * height)
    return int(root // 300.0) if root > 300.0 else 1


def _reduced_gray(frame: np.ndarray, factor: int) -> np.ndarray:
    """The gray image at the analysed size: the samples a linear resize by a whole factor
    reads (the pixel at the centre of each block, or the mean of the central two by two)."""
    bgr = frame[..., :3].astype(np.float32)
    gray = bgr[..., 0] * 0.114 + bgr[..., 1] * 0.587 + bgr[..., 2] * 0.299
    if factor == 1:
        return gray
    rows = gray.shape[0] // factor
    cols = gray.shape[1] // factor
    centre = (factor - 1) // 2
    pick = gray[centre : centre + rows * factor : factor, centre : centre + cols * factor : factor]
    if factor % 2 == 1:
        return pick
    right = gray[centre : centre + rows * factor : factor, centre + 1 : centre + 1 + cols * factor : factor]
    below = gray[centre + 1 : centre + 1 + rows * factor : factor, centre : centre + cols * factor : factor]
    both = gray[centre + 1 : centre + 1 + rows * factor : factor, centre + 1 : centre + 1 + cols * factor : factor]
    return (pick + right + below + both) / 4.0


def _open3(mask: np.ndarray) -> np.ndarray:
    """Morphological opening with a 3 x 3 square (erosion, then dilation)."""

    def shifted(m: np.ndarray, fill: bool) -> List[np.ndarray]:
        padded = np.pad(m, 1, constant_values=fill)
        h, w = m.shape
        return [padded[dy : dy + h, dx : dx + w] for dy in range(3) for dx in range(3)]

    eroded = np.logical_and.reduce(shifted(mask, True))
    return np.logical_or.reduce(shifted(eroded, False))


def _components(mask: np.ndarray) -> List[Tuple[int, Tuple[int, int, int, int]]]:
    """8-connected components of a boolean image as (area, (x, y, width, height)), from runs."""
    parent: List[int] = []

    def find(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    runs: List[Tuple[int, int, int]] = []  # (row, first, last)
    previous: List[int] = []
    for y in range(mask.shape[0]):
        row = mask[y].astype(np.int8)
        edges = np.flatnonzero(np.diff(np.concatenate(([0], row, [0]))))
        current = []
        for first, stop in zip(edges[::2], edges[1::2]):
            index = len(runs)
            runs.append((y, int(first), int(stop) - 1))
            parent.append(index)
            for p in previous:
                _, pf, pl = runs[p]
                if pf <= stop and pl >= first - 1:
                    parent[find(index)] = find(p)
            current.append(index)
        previous = current
    boxes = {}
    for index, (y, first, last) in enumerate(runs):
        root = find(index)
        area, x0, y0, x1, y1 = boxes.get(root, (0, first, y, last, y))
        boxes[root] = (area + last - first + 1, min(x0, first), min(y0, y), max(x1, last), max(y1, y))
    return [(a, (x0, y0, x1 - x0 + 1, y1 - y0 + 1)) for a, x0, y0, x1, y1 in boxes.values()]


def _iou(a: Optional[Region], b: Optional[Region]) -> float:
    if a is None or b is None:
        return 0.0
    w = min(a.x + a.width, b.x + b.width) - max(a.x, b.x)
    h = min(a.y + a.height, b.y + b.height) - max(a.y, b.y)
    inter = max(w, 0) * max(h, 0)
    union = a.width * a.height + b.width * b.height - inter
    return inter / union if union > 0 else 0.0


def _agree(a: Optional[Region], b: Optional[Region]) -> bool:
    if a is None or b is None:
        return a is None and b is None
    return _iou(a, b) >= _AGREE


def _medoid(answers: Sequence[Optional[Region]]) -> Optional[Region]:
    best, votes = answers[0], -1
    for candidate in answers:
        count = sum(_agree(other, candidate) for other in answers)
        if count > votes:
            best, votes = candidate, count
    return best


def _chosen(frames: Iterable[np.ndarray], wanted: int) -> List[Tuple[int, np.ndarray]]:
    """Up to `wanted` evenly spread frames, in order. A sequence is sampled by index; any
    other iterable is thinned as it goes (every frame kept, then every second, fourth, ...),
    holding at most twice `wanted` frames' pixels at once."""
    if isinstance(frames, (Sequence, np.ndarray)) and not isinstance(frames, (str, bytes)):
        return [(i, frames[i]) for i in _sample_indices(len(frames), wanted)]
    kept: List[Tuple[int, np.ndarray]] = []
    stride = 1
    for index, frame in enumerate(frames):
        if index % stride == 0:
            kept.append((index, frame))
            if len(kept) >= 2 * wanted:
                kept = kept[::2]
                stride *= 2
    if len(kept) > wanted:
        step = len(kept) / wanted
        kept = [kept[int(k * step)] for k in range(wanted)]
    return kept


def crop_clip(frames: Iterable[np.ndarray], frames_sampled: int = DEFAULT_FRAMES) -> ClipAnswer:
    """The steady scan rectangle of a clip.

    frames: the clip's frames, each a (height, width, 3) or (height, width, 4) uint8 array
        in blue, green, red order, all of one size: a list, an array of shape
        (n, height, width, channels), or any iterable (read once, thinned as it goes).
    frames_sampled: how many frames, evenly spread, are answered (at least 2).

    Raises ValueError for an empty clip, frames of different sizes or a frame crop_image
    refuses, and OSError when the library cannot be loaded.
    """
    if frames_sampled < 2:
        raise ValueError(f"crop_clip samples at least 2 frames, not {frames_sampled}")
    chosen = _chosen(frames, frames_sampled)
    if not chosen:
        raise ValueError("crop_clip needs at least one frame")
    shape = chosen[0][1].shape
    if len(shape) != 3:
        raise ValueError(f"crop_clip expects frames of shape (height, width, 3 or 4), not {shape}")
    height, width = shape[0], shape[1]
    factor = _scale_factor(width, height)
    answers: List[Optional[Region]] = []
    grays: List[np.ndarray] = []
    for index, frame in chosen:
        if frame.shape != shape:
            raise ValueError(f"frame {index} has shape {frame.shape}, the first one {shape}")
        answers.append(crop_image(frame))
        grays.append(_reduced_gray(frame, factor))
    stack = np.stack(grays)
    reduced_h, reduced_w = stack.shape[1:]

    region: Optional[Region] = None
    reduced: Optional[Tuple[int, int, int, int]] = None
    basis = "frames"
    if len(grays) >= 2:
        moving = _open3(stack.astype(np.float64).var(axis=0) > _MOVING_LEVEL**2)
        parts = _components(moving)
        largest = max((area for area, _ in parts), default=0)
        box = None
        for area, (x, y, w, h) in parts:
            if area < _LEAST_COMPONENT * reduced_h * reduced_w or area < _SECOND_VIEW * largest:
                continue
            if box is None:
                box = (x, y, x + w, y + h)
            else:
                box = (min(box[0], x), min(box[1], y), max(box[2], x + w), max(box[3], y + h))
        if box is not None:
            share = (box[2] - box[0]) * (box[3] - box[1]) / (reduced_h * reduced_w)
            if share >= _LEAST_SHARE:
                basis = "motion"
                if share >= _WHOLE_SHARE:
                    box = (0, 0, reduced_w, reduced_h)
                reduced = (box[0], box[1], box[2] - box[0], box[3] - box[1])
                region = Region(*(v * factor for v in reduced))
    if basis == "frames":
        region = _medoid(answers)
        if region is not None:
            reduced = (region.x // factor, region.y // factor, region.width // factor, region.height // factor)

    dark = 0
    if reduced is not None and reduced[2] > 0 and reduced[3] > 0:
        x, y, w, h = reduced
        means = stack[:, y : y + h, x : x + w].mean(axis=(1, 2))
        typical = float(np.sort(means)[len(means) // 2])
        dark = int(np.sum((means < _DARK_LEVEL) & (means < _DARK_SHARE * typical)))

    interface = np.ones((reduced_h, reduced_w), dtype=bool)
    if reduced is not None:
        x, y, w, h = reduced
        interface[y : y + h, x : x + w] = False
    changes = 0
    pixels = int(interface.sum())
    if pixels > 0:
        # Whole gray levels as the analysis sees them, so that a step is counted alike.
        levels = np.rint(stack).astype(np.int16)
        for a, b in zip(levels[:-1], levels[1:]):
            if int(((np.abs(b - a) > _INTERFACE_STEP) & interface).sum()) > _INTERFACE_JUMP * pixels:
                changes += 1

    consensus = _medoid(answers)
    agreed = sum(_agree(a, region) for a in answers)
    spread = sum(not _agree(a, consensus) for a in answers) / len(answers)
    unsteady = dark > 0 or changes > 0 or spread > _UNSTEADY_SPREAD
    return ClipAnswer(region, basis, len(answers), agreed, spread, dark, changes, unsteady)


class ScanCrop:
    """A transform step: image in, image out, cropped to its scan or blanked outside it.

    ScanCrop()(image) crops; ScanCrop(mode="blank")(image) keeps the size and sets every
    pixel outside the scan to 0. Images are numpy arrays: (height, width), (height, width,
    channels) or, with channels_first=True, (channels, height, width) as torch and MONAI
    hold them; any dtype (non-uint8 images are scaled to 0..255 for the search only, the
    output keeps the input's values). Where no scan is found the image passes unchanged,
    or ValueError is raised with missing="raise".

    Pass a torch tensor through ``tensor.numpy()`` and back with ``torch.from_numpy``.
    """

    def __init__(self, mode: str = "crop", channels_first: bool = False, missing: str = "keep") -> None:
        if mode not in ("crop", "blank"):
            raise ValueError(f"mode is 'crop' or 'blank', not {mode!r}")
        if missing not in ("keep", "raise"):
            raise ValueError(f"missing is 'keep' or 'raise', not {missing!r}")
        self.mode = mode
        self.channels_first = channels_first
        self.missing = missing

    def _searchable(self, image: np.ndarray) -> np.ndarray:
        hwc = np.moveaxis(image, 0, -1) if self.channels_first and image.ndim == 3 else image
        if hwc.ndim == 2:
            hwc = hwc[..., None]
        if hwc.dtype != np.uint8:
            values = hwc.astype(np.float64)
            lo, hi = float(values.min()), float(values.max())
            hwc = ((values - lo) * (255.0 / (hi - lo)) if hi > lo else values * 0).astype(np.uint8)
        if hwc.shape[-1] == 1:
            hwc = np.repeat(hwc, 3, axis=-1)
        elif hwc.shape[-1] not in (3, 4):
            hwc = np.repeat(hwc[..., :1], 3, axis=-1)
        return hwc

    def __call__(self, image: np.ndarray) -> np.ndarray:
        if not isinstance(image, np.ndarray):
            raise TypeError(f"ScanCrop expects a numpy array, not {type(image).__name__}")
        if image.ndim not in (2, 3):
            raise ValueError(f"ScanCrop expects a 2- or 3-dimensional image, not shape {image.shape}")
        region = crop_image(self._searchable(image))
        if region is None:
            if self.missing == "raise":
                raise ValueError("no scan found in the image")
            return image
        rows = slice(region.y, region.y + region.height)
        cols = slice(region.x, region.x + region.width)
        index = (slice(None), rows, cols) if self.channels_first and image.ndim == 3 else (rows, cols)
        if self.mode == "crop":
            return image[index].copy()
        out = np.zeros_like(image)
        out[index] = image[index]
        return out
