"""python -m vistrel FILE...: crops image files and prints one JSON object per file.

    {"file":"a.png","found":true,"x":40,"y":180,"width":1200,"height":800,"image_width":1920,"image_height":1080}

These are the lines that the vistrel-crop tool prints: "found":false has no x, y, width,
height, and a file that cannot be answered gives {"file":...,"error":...} (and a message on
stderr) while the other files are still cropped. A file name that is not UTF-8 shows each
stray byte as U+FFFD and is followed by "file_bytes", the name's bytes as numbers 0 to 255.
Files are read with OpenCV's Python binding (Debian: python3-opencv); an image whose pixels
as BGR exceed 2 GiB is refused by the decoder from its header, before it is decoded.
Exit status: 0 when every file has an imaging area, 1 when some have none, 2 for bad usage,
when a file cannot be answered, or when the output cannot be written.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import List, Optional

import numpy as np

from . import _INT32_MAX, __version__, crop_image

# The decoder refuses, from the header, images past what crop_image takes as BGR. Read by
# OpenCV when cv2 is first imported, so it is set before that.
_DECODER_PIXEL_LIMIT = str(_INT32_MAX // 3)


def _file_fields(path: str) -> dict:
    """The "file" member, and "file_bytes" when the name is not UTF-8."""
    name = os.fsencode(path)
    try:
        return {"file": name.decode("utf-8")}
    except UnicodeDecodeError:
        return {"file": name.decode("utf-8", "replace"), "file_bytes": list(name)}


def _answer(path: str, cv2) -> dict:
    """The row for one file; raises _Refused with the row's error."""
    try:
        # Bytes first: no OpenCV warnings for missing files, any path encoding works.
        data = np.fromfile(path, dtype=np.uint8)
    except IsADirectoryError:
        raise _Refused("cannot read: is a folder") from None
    except OSError as error:
        raise _Refused(f"cannot read: {error.strerror or error}") from None
    if not data.size:
        raise _Refused("not an image: empty file")
    try:
        image = cv2.imdecode(data, cv2.IMREAD_COLOR)
    except cv2.error as error:
        if "CV_IO_MAX_IMAGE_PIXELS" in str(error):
            raise _Refused("too large: the pixels as BGR exceed 2 GiB") from None
        raise _Refused(f"not an image: {str(error).strip().splitlines()[-1]}") from None
    if image is None:
        raise _Refused("not an image that OpenCV can read")
    try:
        region = crop_image(image)
    except ValueError as error:
        raise _Refused(str(error)) from None
    record: dict = {"found": region is not None}
    if region is not None:
        record.update(region._asdict())
    record["image_width"] = image.shape[1]
    record["image_height"] = image.shape[0]
    return record


class _Refused(Exception):
    """A file that gets an error row."""


def _write(line: dict) -> None:
    text = json.dumps(line, separators=(",", ":"), ensure_ascii=False) + "\n"
    sys.stdout.buffer.write(text.encode("utf-8", "replace"))
    sys.stdout.buffer.flush()


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line; answers with the exit status."""
    parser = argparse.ArgumentParser(
        prog="python -m vistrel",
        description="Finds the scan image in screenshots of ultrasound machines and prints "
        "its rectangle, one JSON object per file.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="image file (PNG, JPEG, BMP, ...)")
    parser.add_argument("--version", action="version", version=f"vistrel {__version__}")
    args = parser.parse_args(argv)

    os.environ.setdefault("OPENCV_IO_MAX_IMAGE_PIXELS", _DECODER_PIXEL_LIMIT)
    try:
        import cv2
    except ImportError:
        print(
            "vistrel: reading image files needs OpenCV's Python binding, which is not installed "
            "(Debian: apt install python3-opencv); crop_image() itself takes numpy arrays without it",
            file=sys.stderr,
        )
        return 2

    any_error = any_false = False
    for path in args.files:
        row = _file_fields(path)
        try:
            row.update(_answer(path, cv2))
            any_false = any_false or not row["found"]
        except _Refused as refusal:
            row["error"] = str(refusal)
        except Exception as error:  # noqa: BLE001 - one bad file never stops the batch
            row["error"] = f"failed: {type(error).__name__}: {error}"
        if "error" in row:
            any_error = True
            print(f"vistrel: {path}: {row['error']}", file=sys.stderr, flush=True)
        try:
            _write(row)
        except OSError as error:
            print(f"vistrel: cannot write the output: {error.strerror or error}", file=sys.stderr)
            return 2
    return 2 if any_error else 1 if any_false else 0


if __name__ == "__main__":
    sys.exit(main())
