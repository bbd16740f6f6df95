"""One JSON row for one file: the rows that ``python -m vistrel`` prints and that
``vistrel.batch.crop_files`` returns.

    {"file":"a.png","found":true,"x":40,"y":180,"width":1200,"height":800,"image_width":1920,"image_height":1080}

A still (any image OpenCV reads, a single-frame DICOM file among them) is answered by
``crop_image``; a clip (by its extension: mp4, mov, avi, mkv, webm, gif) by ``crop_clip`` over
its frames, and its row adds frames, sampled, agreed, spread, unsteady, dark_frames,
interface_changes and basis, as the vistrel-crop tool's rows do. With ``refine`` a "refined"
member holds the refined locator's answer (found, x, y, width, height, confidence, kind,
views), for a clip on its middle frame. "found":false has no x, y, width, height; a file that
cannot be answered gives {"file":...,"error":...}. A file name that is not UTF-8 shows each
stray byte as U+FFFD and is followed by "file_bytes", the name's bytes as numbers 0 to 255.
"""

from __future__ import annotations

import os
from typing import Iterator, Optional

import numpy as np

from . import _INT32_MAX, Region, crop_image
from .clip import DEFAULT_FRAMES, crop_clip
from .refine import locate

__all__ = ["CLIP_EXTENSIONS", "OPENCV_MISSING", "file_fields", "file_row", "opencv"]

CLIP_EXTENSIONS = frozenset({".mp4", ".mov", ".avi", ".mkv", ".webm", ".gif"})

OPENCV_MISSING = (
    "reading image files needs OpenCV's Python binding, which is not installed "
    "(Debian: apt install python3-opencv); crop_image() itself takes numpy arrays without it"
)

# A DICOM file: a 128-byte preamble, then these four bytes.
_DICOM_MAGIC_AT = 128
_DICOM_MAGIC = b"DICM"

# The decoder refuses, from the header, images past what crop_image takes as BGR. Read by
# OpenCV when cv2 is first imported, so it is set before that.
_DECODER_PIXEL_LIMIT = str(_INT32_MAX // 3)


def opencv():
    """OpenCV's Python binding, imported with the decoder's pixel limit set; ImportError when
    it is not installed."""
    os.environ.setdefault("OPENCV_IO_MAX_IMAGE_PIXELS", _DECODER_PIXEL_LIMIT)
    import cv2

    return cv2


class _Refused(Exception):
    """A file that gets an error row."""


def file_fields(path) -> dict:
    """The "file" member, and "file_bytes" when the name is not UTF-8."""
    name = os.fsencode(path)
    try:
        return {"file": name.decode("utf-8")}
    except UnicodeDecodeError:
        return {"file": name.decode("utf-8", "replace"), "file_bytes": list(name)}


def _refused_reading(error: OSError) -> _Refused:
    if isinstance(error, IsADirectoryError):
        return _Refused("cannot read: is a folder")
    return _Refused(f"cannot read: {error.strerror or error}")


def _region_fields(region: Optional[Region]) -> dict:
    fields: dict = {"found": region is not None}
    if region is not None:
        fields.update(region._asdict())
    return fields


def _refined_field(image: np.ndarray) -> dict:
    scan = locate(image)
    if scan is None:
        return {"found": False}
    return {**_region_fields(scan.rect), "confidence": scan.confidence, "kind": scan.kind,
            "views": [view._asdict() for view in scan.views]}


def _still(path, cv2, refine: bool) -> dict:
    try:
        # Bytes first: no OpenCV warnings for missing files, any path encoding works.
        data = np.fromfile(path, dtype=np.uint8)
    except OSError as error:
        raise _refused_reading(error) from None
    if not data.size:
        raise _Refused("not an image: empty file")
    try:
        image = cv2.imdecode(data, cv2.IMREAD_COLOR)
    except cv2.error as error:
        if "CV_IO_MAX_IMAGE_PIXELS" in str(error):
            raise _Refused("too large: the pixels as BGR exceed 2 GiB") from None
        raise _Refused(f"not an image: {str(error).strip().splitlines()[-1]}") from None
    dicom = data[_DICOM_MAGIC_AT : _DICOM_MAGIC_AT + len(_DICOM_MAGIC)].tobytes() == _DICOM_MAGIC
    if image is None:
        if dicom:
            raise _Refused("a DICOM file that OpenCV's reader cannot decode (multi-frame, or its "
                           "colour model): vistrel-crop reads it")
        raise _Refused("not an image that OpenCV can read")
    if image.dtype != np.uint8:
        raise _Refused(f"{image.dtype} samples, not 8-bit: vistrel-crop reads them")
    if image.ndim == 2:
        # OpenCV's DICOM reader gives monochrome data as it is, whatever the flag asked for.
        image = cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)
    try:
        row = _region_fields(crop_image(image))
        row["image_width"] = image.shape[1]
        row["image_height"] = image.shape[0]
        if refine:
            row["refined"] = _refined_field(image)
    except ValueError as error:
        raise _Refused(str(error)) from None
    return row


class _ClipFrames:
    """A clip's frames as read, once: their count and size, and with ``keep`` the middle
    frame by the count the container states (the first when it states none)."""

    def __init__(self, capture, cv2, keep: bool) -> None:
        self._capture = capture
        self._middle = max(int(capture.get(cv2.CAP_PROP_FRAME_COUNT)), 0) // 2 if keep else -1
        self.count = 0
        self.width = self.height = 0
        self.kept: Optional[np.ndarray] = None

    def __iter__(self) -> Iterator[np.ndarray]:
        while True:
            ok, frame = self._capture.read()
            if not ok:
                return
            if self.count == 0:
                self.height, self.width = frame.shape[:2]
            if self.count in (0, self._middle):
                self.kept = frame
            self.count += 1
            yield frame


def _clip(path, cv2, refine: bool, frames: int) -> dict:
    try:
        with open(path, "rb") as file:
            if not file.read(1):
                raise _Refused("not a clip: empty file")
    except OSError as error:
        raise _refused_reading(error) from None
    # FFmpeg alone, as the vistrel-crop tool reads clips: no other backend takes the name as a
    # pattern or a pipeline.
    capture = cv2.VideoCapture(os.fsdecode(path), cv2.CAP_FFMPEG)
    try:
        if not capture.isOpened():
            raise _Refused("not a clip that OpenCV can read")
        clip = _ClipFrames(capture, cv2, refine)
        try:
            answer = crop_clip(iter(clip), frames)
        except ValueError as error:
            if not clip.count:
                raise _Refused("not a clip: no frame can be read") from None
            raise _Refused(str(error)) from None
    finally:
        capture.release()
    row = _region_fields(answer.region)
    row["image_width"] = clip.width
    row["image_height"] = clip.height
    if refine and clip.kept is not None:
        row["refined"] = _refined_field(clip.kept)
    row.update(frames=clip.count, sampled=answer.sampled, agreed=answer.agreed,
               spread=round(answer.spread, 3), unsteady=answer.unsteady,
               dark_frames=answer.dark_frames, interface_changes=answer.interface_changes,
               basis=answer.basis)
    return row


def file_row(path, *, refine: bool = False, frames: int = DEFAULT_FRAMES) -> dict:
    """The row for one file (str, bytes or path-like); never raises for a bad file, whose row
    has "error" instead. frames: how many frames of a clip are sampled (at least 2)."""
    row = file_fields(path)
    try:
        cv2 = opencv()
    except ImportError:
        row["error"] = OPENCV_MISSING
        return row
    try:
        extension = os.path.splitext(os.fsdecode(path))[1].lower()
        if extension in CLIP_EXTENSIONS:
            row.update(_clip(path, cv2, refine, frames))
        else:
            row.update(_still(path, cv2, refine))
    except _Refused as refusal:
        row["error"] = str(refusal)
    except Exception as error:  # noqa: BLE001 - one bad file never stops the batch
        row["error"] = f"failed: {type(error).__name__}: {error}"
    return row
