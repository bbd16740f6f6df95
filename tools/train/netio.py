"""The locator network's input, blob format and forward pass, in numpy alone.

The exact reference of the C++ side (src/refine/net.h, net_input.cpp, net.cpp): net_input
gives the same float32 values bit for bit, forward the same logits up to rounding. Importable
without torch, so that tests and tools run where only numpy is.

Ops are tuples:
    ('conv', weight [out, in, k, k] float32, bias [out] float32, stride, dilation, relu)
    ('save', slot)
    ('up2',)
    ('concat', slot)
"""

import struct

import numpy as np

NET_SIDE = 128
NET_CHANNELS = 4
FINE = 2 * NET_SIDE

MAGIC = b"VNET"
VERSION = 1
OP_CONV, OP_SAVE, OP_UP2, OP_CONCAT = 1, 2, 3, 4


def _block_bounds(n):
    """Start and end of each of the FINE blocks along a side of n pixels."""
    u = np.arange(FINE, dtype=np.int64)
    start = u * n // FINE
    end = np.maximum((u + 1) * n // FINE, start + 1)
    return start, end


def net_input(image):
    """uint8 H x W x 3 or 4 (B, G, R(, A)) -> float32 4 x 128 x 128."""
    image = np.asarray(image)
    if image.dtype != np.uint8 or image.ndim != 3 or image.shape[2] not in (3, 4):
        raise ValueError("expected uint8 H x W x 3 or 4")
    height, width = image.shape[:2]
    x0, x1 = _block_bounds(width)
    y0, y1 = _block_bounds(height)

    # Integer block sums from an integral image.
    integral = np.zeros((height + 1, width + 1, 3), dtype=np.int64)
    integral[1:, 1:] = image[:, :, :3].astype(np.int64).cumsum(0).cumsum(1)
    sums = (integral[y1][:, x1] - integral[y0][:, x1] - integral[y1][:, x0] + integral[y0][:, x0])  # F x F x 3
    counts = (y1 - y0)[:, None] * (x1 - x0)[None, :]  # F x F

    out = np.empty((NET_CHANNELS, NET_SIDE, NET_SIDE), dtype=np.float32)
    coarse_sums = sums.reshape(NET_SIDE, 2, NET_SIDE, 2, 3).sum(axis=(1, 3))
    coarse_counts = counts.reshape(NET_SIDE, 2, NET_SIDE, 2).sum(axis=(1, 3))
    means = coarse_sums.astype(np.float64) / (coarse_counts.astype(np.float64) * 255.0)[:, :, None]
    out[0:3] = means.astype(np.float32).transpose(2, 0, 1)

    gray = (sums.sum(axis=2).astype(np.float64) / (3.0 * counts.astype(np.float64) * 255.0)).astype(np.float32)
    padded = np.pad(gray, 1, mode="edge")
    local = np.zeros((FINE, FINE), dtype=np.float32)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            local = local + padded[1 + dy:1 + dy + FINE, 1 + dx:1 + dx + FINE]
    local = local / np.float32(9.0)
    rough = np.abs(gray - local)
    out[3] = (((rough[0::2, 0::2] + rough[0::2, 1::2]) + rough[1::2, 0::2]) + rough[1::2, 1::2]) * np.float32(2.0)
    return out


def export_blob(ops, input_channels=NET_CHANNELS, input_side=NET_SIDE):
    """Ops -> the blob's bytes."""
    parts = [MAGIC, struct.pack("<4I", VERSION, input_channels, input_side, len(ops))]
    for op in ops:
        kind = op[0]
        if kind == "conv":
            _, weight, bias, stride, dilation, relu = op
            weight = np.asarray(weight, dtype=np.float32)
            bias = np.asarray(bias, dtype=np.float32)
            out, inp, k, k2 = weight.shape
            if k != k2 or bias.shape != (out,):
                raise ValueError("conv weight must be [out, in, k, k], bias [out]")
            parts.append(struct.pack("<7I", OP_CONV, inp, out, k, stride, dilation, 1 if relu else 0))
            parts.append(weight.astype("<f4").tobytes())
            parts.append(bias.astype("<f4").tobytes())
        elif kind == "save":
            parts.append(struct.pack("<2I", OP_SAVE, op[1]))
        elif kind == "up2":
            parts.append(struct.pack("<I", OP_UP2))
        elif kind == "concat":
            parts.append(struct.pack("<2I", OP_CONCAT, op[1]))
        else:
            raise ValueError("unknown op %r" % (kind,))
    return b"".join(parts)


def parse_blob(blob):
    """The blob's bytes -> (ops, input_channels, input_side)."""
    if blob[:4] != MAGIC:
        raise ValueError("not a network blob")
    version, input_channels, input_side, count = struct.unpack_from("<4I", blob, 4)
    if version != VERSION:
        raise ValueError("version %d" % version)
    at = 20
    ops = []
    for _ in range(count):
        (kind,) = struct.unpack_from("<I", blob, at)
        at += 4
        if kind == OP_CONV:
            inp, out, k, stride, dilation, activation = struct.unpack_from("<6I", blob, at)
            at += 24
            n = out * inp * k * k
            weight = np.frombuffer(blob, dtype="<f4", count=n, offset=at).astype(np.float32).reshape(out, inp, k, k)
            at += 4 * n
            bias = np.frombuffer(blob, dtype="<f4", count=out, offset=at).astype(np.float32)
            at += 4 * out
            ops.append(("conv", weight, bias, stride, dilation, activation == 1))
        elif kind in (OP_SAVE, OP_CONCAT):
            (slot,) = struct.unpack_from("<I", blob, at)
            at += 4
            ops.append(("save" if kind == OP_SAVE else "concat", slot))
        elif kind == OP_UP2:
            ops.append(("up2",))
        else:
            raise ValueError("unknown op %d" % kind)
    if at != len(blob):
        raise ValueError("%d bytes past the last op" % (len(blob) - at))
    return ops, input_channels, input_side


def conv2d(x, weight, bias, stride, dilation):
    """torch's Conv2d with zero padding dilation * (k - 1) // 2, in float32."""
    channels, height, width = x.shape
    out, _, k, _ = weight.shape
    pad = dilation * (k - 1) // 2
    padded = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    out_h = (height + 2 * pad - dilation * (k - 1) - 1) // stride + 1
    out_w = (width + 2 * pad - dilation * (k - 1) - 1) // stride + 1
    result = np.broadcast_to(bias[:, None, None], (out, out_h, out_w)).astype(np.float32)
    for ky in range(k):
        for kx in range(k):
            y, xx = ky * dilation, kx * dilation
            patch = padded[:, y:y + stride * (out_h - 1) + 1:stride, xx:xx + stride * (out_w - 1) + 1:stride]
            result = result + np.tensordot(weight[:, :, ky, kx], patch, axes=(1, 0)).astype(np.float32)
    return result


def forward(ops, x, steps=None):
    """Runs the ops (the first `steps` of them) on x (C x H x W) in float32."""
    current = np.asarray(x, dtype=np.float32)
    slots = {}
    for op in ops[:steps]:
        kind = op[0]
        if kind == "conv":
            _, weight, bias, stride, dilation, relu = op
            current = conv2d(current, np.asarray(weight, np.float32), np.asarray(bias, np.float32), stride, dilation)
            if relu:
                current = np.maximum(current, np.float32(0.0))
        elif kind == "save":
            slots[op[1]] = current
        elif kind == "up2":
            current = current.repeat(2, axis=1).repeat(2, axis=2)
        elif kind == "concat":
            current = np.concatenate([current, slots[op[1]]], axis=0)
    return current


def locator_ops(rng):
    """The locator's architecture with He-initialised weights from rng (numpy Generator)."""
    def conv(inp, out, k, stride=1, dilation=1, relu=True):
        weight = rng.normal(0.0, np.sqrt(2.0 / (inp * k * k)), size=(out, inp, k, k)).astype(np.float32)
        bias = np.zeros(out, dtype=np.float32)
        return ("conv", weight, bias, stride, dilation, relu)

    return [
        conv(4, 16, 3, stride=2), ("save", 0),
        conv(16, 24, 3, stride=2), ("save", 1),
        conv(24, 32, 3, stride=2), ("save", 2),
        conv(32, 48, 3, stride=2),
        conv(48, 48, 3, dilation=2),
        ("up2",), ("concat", 2), conv(80, 32, 3),
        ("up2",), ("concat", 1), conv(56, 16, 3),
        ("up2",), ("concat", 0), conv(32, 8, 1),
        conv(8, 1, 1, relu=False),
    ]
