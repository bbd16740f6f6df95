"""The C++ network input and forward pass against tools/train/netio.py, the numpy
reference the training reads: the input bit for bit, the logits up to rounding.

Runs the probe named by VISTREL_TEST_NET_PROBE on synthetic screenshots made here.
"""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "train"))
import netio  # noqa: E402

PROBE = os.environ.get("VISTREL_TEST_NET_PROBE")
pytestmark = pytest.mark.skipif(not PROBE, reason="VISTREL_TEST_NET_PROBE is not set")

FORWARD_TOLERANCE = 1e-4


def screenshot(width, height, channels, seed):
    """Noise, a gradient, flat panels and a bright frame: every kind of fine block."""
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 256, size=(height, width, channels), dtype=np.uint8)
    yy, xx = np.mgrid[0:height, 0:width]
    image[:, : width // 3, :3] = ((xx[:, : width // 3] * 7 + yy[:, : width // 3] * 3) % 256)[:, :, None]
    image[height // 2:, width // 2:, :3] = (40, 90, 160)
    image[height // 4:height // 4 + 2, :, :3] = 250
    return image


def probe(*args):
    result = subprocess.run([PROBE, *map(str, args)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


SIZES = [
    (97, 61, 3), (97, 61, 4), (640, 480, 4), (640, 480, 3), (300, 1000, 3), (300, 1000, 4),
    (5, 3, 3), (5, 3, 4), (1, 1, 3), (256, 256, 4), (257, 513, 3),
    (2, 66000, 4),  # fine blocks of more rows than a 16-bit column sum holds
]


@pytest.mark.parametrize("width,height,channels", SIZES)
def test_input_is_the_reference_bit_for_bit(tmp_path, width, height, channels):
    image = screenshot(width, height, channels, seed=width * 7 + height + channels)
    pixels = tmp_path / "pixels.raw"
    out = tmp_path / "tensor.f32"
    pixels.write_bytes(image.tobytes())
    probe("input", pixels, width, height, channels, out)
    got = np.fromfile(out, dtype="<f4").reshape(netio.NET_CHANNELS, netio.NET_SIDE, netio.NET_SIDE)
    want = netio.net_input(image)
    mismatched = np.count_nonzero(got.view(np.uint32) != want.view(np.uint32))
    assert mismatched == 0, "%d of %d values differ" % (mismatched, want.size)


@pytest.mark.parametrize("kernels", ["fastest", "portable"])
def test_forward_matches_the_reference(tmp_path, kernels):
    ops, channels, side = netio.parse_blob((ROOT / "src" / "refine" / "model" / "locator.vnet").read_bytes())
    x = netio.net_input(screenshot(800, 600, 4, seed=3))
    assert x.shape == (channels, side, side)
    tensor = tmp_path / "input.f32"
    out = tmp_path / "logits.f32"
    x.astype("<f4").tofile(tensor)
    probe("forward", kernels, tensor, out)
    want = netio.forward(ops, x)
    got = np.fromfile(out, dtype="<f4").reshape(want.shape)
    scale = max(1.0, float(np.abs(want).max()))
    assert float(np.abs(got - want).max()) <= FORWARD_TOLERANCE * scale


def test_forward_of_a_given_blob(tmp_path):
    # A second, narrower net through the probe's blob argument: the format round-trips.
    rng = np.random.default_rng(9)
    ops = netio.locator_ops(rng)
    for i, op in enumerate(ops):
        if op[0] == "conv":
            ops[i] = op[:2] + (rng.normal(0, 0.1, size=op[2].shape).astype(np.float32),) + op[3:]
    blob = netio.export_blob(ops)
    parsed, _, _ = netio.parse_blob(blob)
    assert netio.export_blob(parsed) == blob
    (tmp_path / "net.vnet").write_bytes(blob)
    x = rng.random((4, 128, 128), dtype=np.float32)
    x.astype("<f4").tofile(tmp_path / "input.f32")
    probe("forward", "fastest", tmp_path / "input.f32", tmp_path / "out.f32", tmp_path / "net.vnet")
    want = netio.forward(ops, x)
    got = np.fromfile(tmp_path / "out.f32", dtype="<f4").reshape(want.shape)
    assert float(np.abs(got - want).max()) <= FORWARD_TOLERANCE * max(1.0, float(np.abs(want).max()))
