"""Finds the scan image inside a screenshot of an ultrasound machine.

>>> import cv2, vistrel
>>> vistrel.crop_image(cv2.imread("screen.png"))
Region(x=40, y=180, width=1200, height=800)

A ctypes binding of the Vistrel shared library's one function, ``CropImage``; nothing is
compiled at install. The library is looked up on first use, in this order:

1. the ``VISTREL_LIBRARY`` environment variable: the full path of the library file;
2. the library file next to this package (``libVistrel.so.1``, ``Vistrel.dll``);
3. the folder that the build or the install wrote into ``vistrel._libraries`` (the build's
   ``lib`` for ``build/python-package``, the installed library folder for an installed package);
4. the installed library, found by the system's loader.

Calls release the GIL, so any number of threads may crop at once, also on one array.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Callable, List, NamedTuple, Optional, Tuple, TypeVar

import numpy as np

try:
    from ._version import __version__
except ModuleNotFoundError as _missing:
    if _missing.name != f"{__name__}._version":
        raise
    # The source folder lacks what the build writes: the version and where the libraries are.
    raise ImportError(
        f"vistrel was imported from its source folder ({os.path.dirname(os.path.abspath(__file__))}), "
        "which is not a package yet: build first (cmake --preset release && cmake --build build) "
        "and use build/python-package (PYTHONPATH=build/python-package), or install it (cmake --install build)"
    ) from None

__all__ = ["ClipAnswer", "ImageInfo", "Region", "RegionRect", "ScanCrop", "crop_clip", "crop_image", "library_path"]

_INT32_MAX = 2**31 - 1
_MAJOR = __version__.split(".")[0]



def _library_file(name: str) -> str:
    """The file name of the shared library `name` on this platform, of this major version."""
    if sys.platform == "win32":
        return f"{name}.dll"
    if sys.platform == "darwin":
        return f"lib{name}.{_MAJOR}.dylib"
    return f"lib{name}.so.{_MAJOR}"


_LIBRARY_FILE = _library_file("Vistrel")


class ImageInfo(ctypes.Structure):
    """The description of a screenshot that ``CropImage`` reads: four signed 32-bit fields.

    ``stride`` is the signed distance in bytes from the start of one row to the next;
    ``channels`` is 3 (B, G, R) or 4 (B, G, R and one more).
    """

    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("stride", ctypes.c_int32),
        ("channels", ctypes.c_int32),
    ]


class RegionRect(ctypes.Structure):
    """A rectangle in pixels as ``CropImage`` writes it: four signed 32-bit fields."""

    _fields_ = [
        ("x", ctypes.c_int32),
        ("y", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
    ]


class Region(NamedTuple):
    """The imaging area, in pixels of the array as passed: a tuple (x, y, width, height)."""

    x: int
    y: int
    width: int
    height: int


_CropFunction = Callable[..., bool]
_load_lock = threading.Lock()
_loaded: List[Tuple[_CropFunction, str]] = []
_F = TypeVar("_F")


def _bind_entry(name: str, entry: str, record: type, what: str) -> Callable[..., bool]:
    """`entry`(pixels, ImageInfo*, record*) -> one-byte bool from the library file `name`."""
    library = ctypes.CDLL(name)
    try:
        function = getattr(library, entry)
    except AttributeError:
        raise OSError(f"{name} has no {entry}: it is not the {what} library") from None
    function.argtypes = [ctypes.c_void_p, ctypes.POINTER(ImageInfo), ctypes.POINTER(record)]
    function.restype = ctypes.c_bool  # the result is one byte
    return function


def _bind(name: str) -> _CropFunction:
    return _bind_entry(name, "CropImage", RegionRect, "Vistrel")


def _recorded_folders() -> List[str]:
    """The library folders that the build or the install wrote beside the package, absolute;
    none for a copy of the package without them."""
    try:
        from ._libraries import LIBRARY_DIRS
    except ImportError:
        return []
    here = os.path.dirname(os.path.abspath(__file__))
    return [os.path.normpath(os.path.join(here, folder)) for folder in LIBRARY_DIRS]


def _find(variable: str, file_name: str, what: str, bind: Callable[[str], _F]) -> Tuple[_F, str]:
    """A library bound by `bind`: from the environment variable, beside the package, from the
    folder the build or the install recorded, or installed, in that order."""
    explicit = os.environ.get(variable, "")
    if explicit:
        # Set on purpose: a failure here is reported, never covered by another copy.
        if not os.path.isabs(explicit):
            raise OSError(f"{variable} must be the full path of the library file, not {explicit!r}")
        try:
            return bind(explicit), explicit
        except OSError as error:
            raise OSError(f"{variable}={explicit}: {error}") from error

    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), file_name)
    if os.path.isfile(beside):
        try:
            return bind(beside), beside
        except OSError as error:
            raise OSError(f"the library beside the package, {beside}: {error}") from error

    recorded = [os.path.join(folder, file_name) for folder in _recorded_folders()]
    for candidate in recorded:
        if os.path.isfile(candidate):
            try:
                return bind(candidate), candidate
            except OSError as error:
                raise OSError(f"the library of this package's tree, {candidate}: {error}") from error

    # The loader's own search by the versioned name (ld.so.cache, LD_LIBRARY_PATH); Python
    # leaves PATH out of Windows' search, so there find_library looks along it.
    failures = []
    try:
        return bind(file_name), file_name
    except OSError as error:
        failures.append(str(error))
    found = ctypes.util.find_library(what) if sys.platform == "win32" else None
    if found:
        try:
            return bind(found), found
        except OSError as error:
            failures.append(str(error))
    raise OSError(
        f"cannot find the {what} library: set {variable} to its full path, put "
        f"{file_name} next to the package ({beside}"
        + "".join(f" or {candidate}" for candidate in recorded)
        + f"), or install it ({'; '.join(failures)})"
    )


def _load_once(cache: List[Tuple[_F, str]], opener: Callable[[], Tuple[_F, str]]) -> Tuple[_F, str]:
    """The opener's result, made once per process whatever the number of threads asking."""
    if not cache:
        with _load_lock:
            if not cache:
                cache.append(opener())
    return cache[0]


def _open() -> Tuple[_CropFunction, str]:
    return _find("VISTREL_LIBRARY", _LIBRARY_FILE, "Vistrel", _bind)


def _crop_function() -> _CropFunction:
    return _load_once(_loaded, _open)[0]


def library_path() -> str:
    """Loads the library if needed and answers with the path (or loader name) it came from.

    Raises OSError when it cannot be found or is not the Vistrel library.
    """
    return _load_once(_loaded, _open)[1]


def _describe(image: np.ndarray) -> Tuple[np.ndarray, ImageInfo]:
    """The array to pass and its description: the array itself whenever each row's pixels
    lie back to back (its row stride, negative too, goes into the description), else a
    packed copy."""
    if not isinstance(image, np.ndarray):
        raise TypeError(f"crop_image expects a numpy array, not {type(image).__name__}")
    if image.dtype != np.uint8:
        raise ValueError(f"crop_image expects dtype uint8, not {image.dtype}")
    if image.ndim != 3:
        raise ValueError(
            f"crop_image expects shape (height, width, 3) or (height, width, 4), not {image.shape}"
        )
    height, width, channels = image.shape
    if channels not in (3, 4):
        raise ValueError(
            f"crop_image expects 3 (BGR) or 4 (BGRA) channels, not {channels} (shape {image.shape})"
        )
    # Checked before any copy, so a huge broadcast view is refused without allocating it.
    if height * width * channels > _INT32_MAX or max(height, width) > _INT32_MAX:
        raise ValueError(
            f"a {height} x {width} x {channels} image is past the library's 32-bit limits: "
            f"at most {_INT32_MAX} bytes, rows or columns"
        )

    row_length = width * channels
    row_stride, pixel_stride, sample_stride = image.strides
    if height <= 1:
        row_stride = row_length  # a lone row has no next row
    rows_packed = sample_stride == 1 and (pixel_stride == channels or width <= 1)
    if not rows_packed or abs(row_stride) * max(height - 1, 0) > _INT32_MAX:
        image = np.ascontiguousarray(image)
        row_stride = row_length
    return image, ImageInfo(width, height, row_stride, channels)


def crop_image(image: np.ndarray) -> Optional[Region]:
    """Finds the imaging area in a screenshot.

    image: a numpy array of shape (height, width, 3) or (height, width, 4), dtype uint8,
        in blue, green, red order (OpenCV's order; the fourth channel is ignored). Any
        view works: row strides, negative ones from flipped views included, are passed
        to the library as they are; arrays whose pixels are not back to back within a
        row are copied first. The array is never written.

    Returns the area as Region(x, y, width, height) in pixels of the array, or None when
    there is no believable imaging area (also for empty and tiny images).

    Raises TypeError for a non-array, ValueError for a wrong dtype, shape or channel
    count or an image past 2**31 - 1 bytes, and OSError when the library cannot be loaded.
    """
    pixels, info = _describe(image)
    crop = _crop_function()
    result = RegionRect(0, 0, 0, 0)
    if not crop(pixels.ctypes.data, ctypes.byref(info), ctypes.byref(result)):
        return None
    return Region(result.x, result.y, result.width, result.height)


# The refined locator, from its own library; imported last, as it builds on the above.
from .refine import Scan, locate, refine_library_path  # noqa: E402

__all__ += ["Scan", "locate", "refine_library_path"]

# Clips and the transform step build on crop_image; imported last, after what they use.
from .clip import ClipAnswer, ScanCrop, crop_clip  # noqa: E402
