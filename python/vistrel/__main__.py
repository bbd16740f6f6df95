"""python -m vistrel FILE...: crops image files and prints one JSON object per file.

    {"file":"a.png","found":true,"x":40,"y":180,"width":1200,"height":800,"image_width":1920,"image_height":1080}

These are the lines that the vistrel-crop tool prints. Files are read with OpenCV's Python
binding (Debian: python3-opencv). Exit status: 0 when every file has an imaging area, 1 when
some have none, 2 for bad usage or when a file cannot be read (the others are still cropped).
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import List, Optional

import numpy as np

from . import __version__, crop_image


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

    try:
        import cv2
    except ImportError:
        print(
            "vistrel: reading image files needs OpenCV's Python binding, which is not installed "
            "(Debian: apt install python3-opencv); crop_image() itself takes numpy arrays without it",
            file=sys.stderr,
        )
        return 2

    status = 0
    for path in args.files:
        try:
            # Bytes first: no OpenCV warnings for missing files, any path encoding works.
            data = np.fromfile(path, dtype=np.uint8)
        except OSError as error:
            print(f"vistrel: {path}: {error.strerror or error}", file=sys.stderr)
            status = 2
            continue
        image = cv2.imdecode(data, cv2.IMREAD_COLOR) if data.size else None
        if image is None:
            print(f"vistrel: {path}: not an image that OpenCV can read", file=sys.stderr)
            status = 2
            continue
        region = crop_image(image)
        record: dict = {"file": path, "found": region is not None}
        if region is not None:
            record.update(region._asdict())
        record["image_width"] = image.shape[1]
        record["image_height"] = image.shape[0]
        print(json.dumps(record, separators=(",", ":")), flush=True)
        if region is None and status == 0:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
