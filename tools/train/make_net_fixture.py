"""Writes tests/refine/data/net_fixture.bin: a small random network that uses every op
(conv with stride 2, dilation 2, kernels 1, 3 and 5, ReLU and none; save, up2, concat), an
input, and torch's tensor after each op, for following the C++ forward pass op by op.

    /usr/bin/python3 tools/train/make_net_fixture.py tests/refine/data/net_fixture.bin

Layout, little-endian:
    "VNFX", u32 version (1)
    u32 blob bytes, the blob (src/refine/net.h)
    the input tensor
    u32 op count N, then N tensors: the one each op leaves
A tensor is u32 channels, height, width, then f32 values, plane after plane.
torch runs in float64; the tensors are its values rounded to float32.
"""

import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F

import netio

SEED = 7
CHANNELS = 3
SIDE = 12


def conv(inp, out, k, stride=1, dilation=1, relu=True):
    layer = torch.nn.Conv2d(inp, out, k, stride=stride, dilation=dilation, padding=dilation * (k - 1) // 2)
    return ("conv", layer.weight.detach().numpy().astype(np.float32), layer.bias.detach().numpy().astype(np.float32),
            stride, dilation, relu)


def torch_steps(ops, x):
    current = torch.from_numpy(x).double()[None]
    slots, steps = {}, []
    for op in ops:
        kind = op[0]
        if kind == "conv":
            _, weight, bias, stride, dilation, relu = op
            k = weight.shape[2]
            current = F.conv2d(current, torch.from_numpy(weight).double(), torch.from_numpy(bias).double(),
                               stride=stride, padding=dilation * (k - 1) // 2, dilation=dilation)
            if relu:
                current = F.relu(current)
        elif kind == "save":
            slots[op[1]] = current
        elif kind == "up2":
            current = F.interpolate(current, scale_factor=2, mode="nearest")
        elif kind == "concat":
            current = torch.cat([current, slots[op[1]]], dim=1)
        steps.append(current[0].numpy().astype(np.float32))
    return steps


def tensor_bytes(t):
    return struct.pack("<3I", *t.shape) + np.ascontiguousarray(t, dtype="<f4").tobytes()


if __name__ == "__main__":
    torch.manual_seed(SEED)
    ops = [
        conv(3, 4, 3), ("save", 0),
        conv(4, 5, 3, stride=2), ("save", 1),
        conv(5, 5, 3, dilation=2),
        conv(5, 6, 3, stride=2, relu=False),
        ("up2",), ("concat", 1),
        conv(11, 5, 1),
        ("up2",), ("concat", 0),
        conv(9, 4, 3, relu=False),
        conv(4, 3, 5),
        conv(3, 1, 1, relu=False),
    ]
    x = torch.rand(CHANNELS, SIDE, SIDE, dtype=torch.float32).numpy()
    blob = netio.export_blob(ops, input_channels=CHANNELS, input_side=SIDE)
    steps = torch_steps(ops, x)
    # The numpy reference must agree with torch before the fixture holds torch's answers.
    for step, (reference, mine) in enumerate(zip(steps, [netio.forward(ops, x, n + 1) for n in range(len(ops))])):
        assert reference.shape == mine.shape and np.allclose(reference, mine, atol=1e-5), step
    with open(sys.argv[1], "wb") as out:
        out.write(b"VNFX" + struct.pack("<2I", 1, len(blob)) + blob + tensor_bytes(x))
        out.write(struct.pack("<I", len(steps)) + b"".join(tensor_bytes(s) for s in steps))
