"""crop_image against CropImage called from C on the same bytes: screens, views, bad
arrays and many threads at once."""

from __future__ import annotations

import ctypes
import hashlib
import threading

import numpy as np
import pytest

import vistrel
from screens import Screen, crop_raw, crop_raw_array, draw, overlap

SCREENS = [
    Screen("vga_bgr", 640, 480, 3, (100, 80, 400, 300)),
    Screen("svga_bgra_band", 800, 600, 4, (120, 90, 560, 420), band=40),
    Screen("sxga_bgr_band", 1280, 1024, 3, (200, 100, 800, 700), band=40),
    Screen("full_hd_bgra_band", 1920, 1080, 4, (300, 150, 1200, 800), band=60),
    Screen("odd_size_bgr", 333, 257, 3, (40, 30, 230, 190)),
    Screen("whole_screen_bgr", 1024, 768, 3, (0, 0, 1024, 768)),
    Screen("small_scan_bgr", 640, 480, 3, (10, 10, 60, 40), found=False),
    Screen("flat_bgra", 640, 480, 4, None, found=False),
]


@pytest.mark.parametrize("screen", SCREENS, ids=lambda s: s.name)
def test_answers_as_the_c_api(screen: Screen) -> None:
    image = draw(screen)
    answer = vistrel.crop_image(image)
    assert answer == crop_raw_array(image)
    if screen.found:
        assert answer is not None and overlap(answer, screen.scan) > 0.9
    else:
        assert answer is None


def test_whole_screen_answer_is_the_whole_image() -> None:
    assert vistrel.crop_image(draw(SCREENS[5])) == (0, 0, 1024, 768)


def test_result_is_a_region_of_ints() -> None:
    answer = vistrel.crop_image(draw(SCREENS[0]))
    assert isinstance(answer, vistrel.Region) and isinstance(answer, tuple)
    assert all(type(v) is int for v in answer)
    assert (answer.x, answer.y, answer.width, answer.height) == tuple(answer)


def test_records_have_the_c_layout() -> None:
    for record, fields in ((vistrel.ImageInfo, ("width", "height", "stride", "channels")),
                           (vistrel.RegionRect, ("x", "y", "width", "height"))):
        assert ctypes.sizeof(record) == 16
        assert [getattr(record, f).offset for f in fields] == [0, 4, 8, 12]
        assert all(t is ctypes.c_int32 for _, t in record._fields_)


BASE = Screen("base", 640, 480, 3, (100, 80, 400, 300))
ROW = BASE.width * BASE.channels


def padded(image: np.ndarray) -> np.ndarray:
    buffer = np.zeros((image.shape[0], image.shape[1] + 5, image.shape[2]), dtype=np.uint8)
    buffer[:, : image.shape[1]] = image
    return buffer[:, : image.shape[1]]


def bgr_of_bgra(image: np.ndarray) -> np.ndarray:
    bgra = np.dstack([image, np.full(image.shape[:2], 255, np.uint8)])
    return bgra[..., :3]


# name, view of the base screen, passed without a copy, expected stride (None when copied)
VIEWS = [
    ("packed", lambda a: a, ROW),
    ("flipped_rows", lambda a: a[::-1], -ROW),
    ("every_other_row", lambda a: a[::2], 2 * ROW),
    ("flipped_every_third_row", lambda a: a[::-3], -3 * ROW),
    ("cropped", lambda a: a[16:-16, 24:-24], ROW),
    ("flipped_and_cropped", lambda a: a[::-1, 8:-8], -ROW),
    ("padded_rows", padded, (BASE.width + 5) * BASE.channels),
    ("read_only", lambda a: np.frombuffer(a.tobytes(), np.uint8).reshape(a.shape), ROW),
    ("flipped_columns", lambda a: a[:, ::-1], None),
    ("every_other_column", lambda a: a[:, ::2], None),
    ("rgb_order", lambda a: a[..., ::-1], None),
    ("bgr_of_bgra", bgr_of_bgra, None),
    ("fortran_order", np.asfortranarray, None),
    ("transposed", lambda a: a.transpose(1, 0, 2), None),
]


@pytest.mark.parametrize("name, make, stride", VIEWS, ids=[v[0] for v in VIEWS])
def test_views(name: str, make, stride) -> None:
    view = make(draw(BASE))
    before = hashlib.sha256(np.ascontiguousarray(view).tobytes()).digest()

    passed, info = vistrel._describe(view)
    height, width, channels = view.shape
    assert (info.width, info.height, info.channels) == (width, height, channels)
    if stride is None:
        # Copied: packed rows of the same pixels.
        assert passed.flags.c_contiguous and not np.shares_memory(passed, view)
        assert info.stride == width * channels and np.array_equal(passed, view)
    else:
        # Passed as it lies: same first pixel, the array's own row stride.
        assert passed is view and info.stride == stride

    answer = vistrel.crop_image(view)
    assert answer is not None
    assert answer == crop_raw_array(view)
    if stride is not None:
        # C given the very bytes and stride that Python passed.
        low, high = np.byte_bounds(view)
        assert view.ctypes.data - low == (0 if stride > 0 else (height - 1) * -stride)
        assert answer == crop_raw(ctypes.string_at(low, high - low), width, height, stride, channels)
    assert hashlib.sha256(np.ascontiguousarray(view).tobytes()).digest() == before


BAD_ARRAYS = [
    ("float32", np.zeros((48, 64, 3), np.float32), "dtype uint8, not float32"),
    ("uint16", np.zeros((48, 64, 3), np.uint16), "dtype uint8, not uint16"),
    ("int8", np.zeros((48, 64, 3), np.int8), "dtype uint8, not int8"),
    ("bool", np.zeros((48, 64, 3), bool), "dtype uint8, not bool"),
    ("gray_2d", np.zeros((48, 64), np.uint8), r"shape \(height, width, 3\) or \(height, width, 4\), not \(48, 64\)"),
    ("flat_1d", np.zeros(48 * 64 * 3, np.uint8), "shape"),
    ("batch_4d", np.zeros((2, 48, 64, 3), np.uint8), "shape"),
    ("one_channel", np.zeros((48, 64, 1), np.uint8), "3 \\(BGR\\) or 4 \\(BGRA\\) channels, not 1"),
    ("two_channels", np.zeros((48, 64, 2), np.uint8), "channels, not 2"),
    ("five_channels", np.zeros((48, 64, 5), np.uint8), "channels, not 5"),
    ("channels_first", np.zeros((3, 48, 64), np.uint8), "channels, not 64"),
]


@pytest.mark.parametrize("name, image, message", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_bad_arrays(name: str, image: np.ndarray, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        vistrel.crop_image(image)


@pytest.mark.parametrize("value", [[[[0, 0, 0]]], b"\0\0\0", None], ids=["list", "bytes", "none"])
def test_non_arrays(value) -> None:
    with pytest.raises(TypeError, match="numpy array"):
        vistrel.crop_image(value)


@pytest.mark.parametrize("make", [
    # 7.5 GB described by a broadcast view of one pixel: copying it would exhaust memory.
    lambda: np.broadcast_to(np.zeros(3, np.uint8), (50_000, 50_000, 3)),
    lambda: np.broadcast_to(np.zeros(4, np.uint8), (2**31, 1, 4)),
    # No pixels, but a width that a 32-bit field would wrap to a negative number.
    lambda: np.empty((0, 2**31, 3), np.uint8),
    lambda: np.empty((2**32 + 5, 0, 3), np.uint8),
], ids=["bytes", "height_times_channels", "width", "height"])
def test_past_the_size_limit_is_refused_before_any_copy(make) -> None:
    with pytest.raises(ValueError, match="32-bit limits: at most 2147483647 bytes"):
        vistrel.crop_image(make())


def test_row_stride_past_32_bits_is_copied(tmp_path) -> None:
    # Two rows 2**31 bytes apart in a sparse file: the stride does not fit the description.
    path = tmp_path / "sparse.raw"
    with open(path, "wb") as file:
        file.truncate(2**31 + 4096)
    mapped = np.memmap(path, dtype=np.uint8, mode="r")
    view = np.lib.stride_tricks.as_strided(mapped, shape=(2, 8, 3), strides=(2**31, 3, 1))
    passed, info = vistrel._describe(view)
    assert info.stride == 24 and not np.shares_memory(passed, view)
    assert vistrel.crop_image(view) is None
    del view, passed, mapped


@pytest.mark.parametrize("shape", [(0, 64, 3), (48, 0, 4), (1, 1, 3), (1, 640, 3), (480, 1, 4)],
                         ids=lambda s: "x".join(map(str, s)))
def test_degenerate_images_have_no_area(shape) -> None:
    image = np.full(shape, 90, np.uint8)
    assert vistrel.crop_image(image) is None
    if image.size:
        assert crop_raw_array(image) is None


def test_lone_row_stride_is_the_row_length() -> None:
    # numpy gives any stride to an axis of length one; it must not reach the description.
    row = np.lib.stride_tricks.as_strided(np.zeros(64 * 3, np.uint8), shape=(1, 64, 3),
                                          strides=(2**40, 3, 1))
    passed, info = vistrel._describe(row)
    assert passed is row and info.stride == 64 * 3


def test_many_threads_at_once() -> None:
    screens = [draw(s) for s in SCREENS[:5]]
    inputs = [screens[i % len(screens)] for i in range(12)]
    inputs += [screens[0][::-1]] * 4 + [screens[1][:, ::-1]] * 4  # one shared array, and copies
    expected = [vistrel.crop_image(np.ascontiguousarray(image)) for image in inputs]
    assert all(answer is not None for answer in expected)
    before = [hashlib.sha256(image.tobytes()).digest() for image in screens]

    start = threading.Barrier(len(inputs))
    answers = [[] for _ in inputs]

    def work(index: int) -> None:
        start.wait()
        for _ in range(10):
            answers[index].append(vistrel.crop_image(inputs[index]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert answers == [[e] * 10 for e in expected]
    assert [hashlib.sha256(image.tobytes()).digest() for image in screens] == before
