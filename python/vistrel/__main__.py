"""python -m vistrel FILE...: crops image files and clips and prints one JSON object per file.

    {"file":"a.png","found":true,"x":40,"y":180,"width":1200,"height":800,"image_width":1920,"image_height":1080}

These are the lines that the vistrel-crop tool prints (vistrel.files says which members a
clip's row and --refine add): "found":false has no x, y, width, height, and a file that
cannot be answered gives {"file":...,"error":...} (and a message on stderr) while the other
files are still cropped. A file name that is not UTF-8 shows each stray byte as U+FFFD and
is followed by "file_bytes", the name's bytes as numbers 0 to 255. Files are read with
OpenCV's Python binding (Debian: python3-opencv); an image whose pixels as BGR exceed 2 GiB
is refused by the decoder from its header, before it is decoded.

--jobs N reads the files in N local processes, --scheduler ADDRESS on the workers of a Dask
cluster (vistrel.batch); the lines come in input order either way.
Exit status: 0 when every file has an imaging area, 1 when some have none, 2 for bad usage,
when a file cannot be answered, or when the output cannot be written.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Iterator, List, Optional

from . import __version__
from .clip import DEFAULT_FRAMES
from .files import OPENCV_MISSING, file_row, opencv

# The vistrel-crop tool's bound on sampled frames.
_MOST_FRAMES = 1000


def _write(line: dict) -> None:
    text = json.dumps(line, separators=(",", ":"), ensure_ascii=False) + "\n"
    sys.stdout.buffer.write(text.encode("utf-8", "replace"))
    sys.stdout.buffer.flush()


def _frames(text: str) -> int:
    value = int(text)
    if not 2 <= value <= _MOST_FRAMES:
        raise argparse.ArgumentTypeError(f"{value} is not within 2 to {_MOST_FRAMES}")
    return value


def _jobs(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not 1 or more")
    return value


def _rows(args: argparse.Namespace) -> Iterator[dict]:
    if args.scheduler:
        from distributed import Client

        from .batch import iter_rows

        with Client(args.scheduler, timeout=args.timeout) as client:
            yield from iter_rows(args.files, refine=args.refine, client=client, frames=args.frames)
    elif args.jobs > 1:
        from .batch import iter_rows

        yield from iter_rows(args.files, refine=args.refine, workers=args.jobs, frames=args.frames)
    else:
        for path in args.files:
            yield file_row(path, refine=args.refine, frames=args.frames)


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line; answers with the exit status."""
    parser = argparse.ArgumentParser(
        prog="python -m vistrel",
        description="Finds the scan image in screenshots of ultrasound machines and in clips, and "
        "prints its rectangle, one JSON object per file, in input order.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="image file (PNG, JPEG, BMP, single-frame DICOM, ...) or clip (mp4, mov, avi, mkv, webm, gif)")
    parser.add_argument("--refine", action="store_true",
                        help='also the refined locator\'s answer, as a "refined" member (a clip: its middle frame\'s)')
    parser.add_argument("--frames", type=_frames, default=DEFAULT_FRAMES, metavar="N",
                        help=f"frames sampled evenly from a clip, 2 to {_MOST_FRAMES} (default {DEFAULT_FRAMES})")
    parser.add_argument("-j", "--jobs", type=_jobs, default=1, metavar="N",
                        help="files read at once, in as many local processes (default 1)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="read the files on the workers of the Dask cluster whose scheduler is at ADDRESS "
                        "(tcp://host:8786); each worker needs this package and the files at the same paths")
    parser.add_argument("--timeout", type=float, default=30.0, metavar="SECONDS",
                        help="how long to wait for the scheduler to answer (default 30)")
    parser.add_argument("--version", action="version", version=f"vistrel {__version__}")
    args = parser.parse_args(argv)

    if args.scheduler:
        try:
            import distributed  # noqa: F401
        except ImportError:
            print("vistrel: --scheduler needs Dask's distributed package (Debian: apt install python3-distributed)",
                  file=sys.stderr)
            return 2
    else:
        try:
            opencv()
        except ImportError:
            print(f"vistrel: {OPENCV_MISSING}", file=sys.stderr)
            return 2

    any_error = any_false = False
    rows = _rows(args)
    try:
        for path, row in zip(args.files, rows):
            if "error" in row:
                any_error = True
                print(f"vistrel: {path}: {row['error']}", file=sys.stderr, flush=True)
            else:
                any_false = any_false or not row["found"]
            try:
                _write(row)
            except OSError as error:
                print(f"vistrel: cannot write the output: {error.strerror or error}", file=sys.stderr)
                return 2
    except (OSError, RuntimeError) as error:
        # The cluster could not be reached, or its workers cannot run the package.
        print(f"vistrel: {error}", file=sys.stderr)
        return 2
    finally:
        rows.close()
    return 2 if any_error else 1 if any_false else 0


if __name__ == "__main__":
    sys.exit(main())
