"""Writes the seed corpus of the network fuzz target (fuzz/net_fuzzer.cpp): blobs written by
netio, the reference writer of the format, from the committed locator cut down to a few
channels and a small input, tiny nets that use every op and the edges of every field, and
blobs that the parser has to refuse.

    /usr/bin/python3 fuzz/make_net_seeds.py fuzz/corpus/net
"""

import os
import struct
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

import netio  # noqa: E402

LOCATOR = os.path.join(ROOT, "src", "refine", "model", "locator.vnet")
CUT = 8          # the cut-down locator keeps one channel in CUT
CUT_SIDE = 32    # and reads a CUT_SIDE x CUT_SIDE input: one pixel after four halvings


def conv(rng, inp, out, k, stride=1, dilation=1, relu=True, scale=0.5):
    weight = rng.normal(0.0, scale, size=(out, inp, k, k)).astype(np.float32)
    bias = rng.normal(0.0, 0.1, size=out).astype(np.float32)
    return ("conv", weight, bias, stride, dilation, relu)


def cut_locator():
    """The locator's ops with every conv cut to a few channels, keeping its leading weights."""
    with open(LOCATOR, "rb") as f:
        ops, channels, _ = netio.parse_blob(f.read())
    current = channels
    saved = {}
    cut = []
    for index, op in enumerate(ops):
        kind = op[0]
        if kind == "conv":
            _, weight, bias, stride, dilation, relu = op
            last = index == len(ops) - 1
            out = 1 if last else max(1, weight.shape[0] // CUT)
            cut.append(("conv", np.ascontiguousarray(weight[:out, :current]), bias[:out].copy(), stride, dilation,
                        relu))
            current = out
        elif kind == "save":
            saved[op[1]] = current
            cut.append(op)
        elif kind == "concat":
            current += saved[op[1]]
            cut.append(op)
        else:
            cut.append(op)
    return netio.export_blob(cut, channels, CUT_SIDE)


def tiny_nets():
    """Nets of a few channels on inputs of a few pixels, each after one part of the format."""
    rng = np.random.default_rng(23)
    nets = {}
    nets["one-conv-1x1"] = ([conv(rng, 1, 1, 1, relu=False)], 1, 1)
    nets["every-op"] = ([conv(rng, 3, 5, 3, stride=2), ("save", 0), conv(rng, 5, 6, 5, dilation=2), ("up2",),
                         ("save", 7), ("concat", 7), conv(rng, 12, 1, 1, relu=False)], 3, 12)
    nets["strides-2-3-4"] = ([conv(rng, 2, 3, 3, stride=2), conv(rng, 3, 4, 3, stride=3),
                              conv(rng, 4, 1, 3, stride=4, relu=False)], 2, 37)
    nets["even-kernels"] = ([conv(rng, 4, 3, 2), conv(rng, 3, 2, 4, dilation=3), conv(rng, 2, 1, 6, stride=2)], 4, 15)
    nets["largest-kernel-dilation"] = ([conv(rng, 1, 2, 15, dilation=8), conv(rng, 2, 1, 15, stride=4)], 1, 9)
    nets["kernel-past-input"] = ([conv(rng, 1, 1, 4, dilation=8, relu=False)], 1, 2)
    nets["odd-channels-9-to-1"] = ([conv(rng, 4, 9, 3), conv(rng, 9, 7, 1), conv(rng, 7, 1, 3)], 4, 10)
    nets["slots-reused"] = ([("save", 3), conv(rng, 2, 2, 3), ("save", 3), ("concat", 3), ("concat", 3),
                             conv(rng, 6, 1, 1)], 2, 8)
    nets["up2-thrice"] = ([conv(rng, 1, 2, 3, stride=4), ("up2",), ("up2",), ("up2",), conv(rng, 2, 1, 3)], 1, 16)
    nets["unet"] = ([conv(rng, 4, 4, 3, stride=2), ("save", 0), conv(rng, 4, 6, 3, stride=2), ("save", 1),
                     conv(rng, 6, 8, 3, stride=2), ("up2",), ("concat", 1), conv(rng, 14, 4, 3), ("up2",),
                     ("concat", 0), conv(rng, 8, 1, 1, relu=False)], 4, 16)
    nets["wide-input-1x64"] = ([conv(rng, 64, 1, 1)], 64, 3)
    return nets


def special_weights():
    """Weights that are not ordinary numbers: the forward pass must still run."""
    rng = np.random.default_rng(5)
    nets = {}
    for name, value in (("nan", np.nan), ("infinity", np.inf), ("huge", 3e38), ("subnormal", 1e-42)):
        first = conv(rng, 2, 3, 3)
        weight = first[1].copy()
        weight.flat[::3] = value
        nets["weights-" + name] = ([("conv", weight) + first[2:], conv(rng, 3, 1, 1)], 2, 6)
    return nets


def refused(valid):
    """Blobs the parser must refuse, each with one field wrong."""
    blobs = {}
    blobs["refused-magic"] = b"VNEX" + valid[4:]
    blobs["refused-version-2"] = valid[:4] + struct.pack("<I", 2) + valid[8:]
    blobs["refused-truncated"] = valid[:-1]
    blobs["refused-trailing-byte"] = valid + b"\0"
    blobs["refused-empty"] = b""
    blobs["refused-no-ops"] = netio.export_blob([], 1, 4)
    blobs["refused-two-channels-out"] = netio.export_blob([conv(np.random.default_rng(1), 1, 2, 1)], 1, 4)
    blobs["refused-concat-unsaved"] = netio.export_blob([("concat", 2), conv(np.random.default_rng(2), 2, 1, 1)], 1, 4)
    blobs["refused-slot-8"] = netio.export_blob([("save", 8), conv(np.random.default_rng(3), 1, 1, 1)], 1, 4)
    blobs["refused-channels-mismatch"] = netio.export_blob([conv(np.random.default_rng(4), 2, 1, 1)], 1, 4)
    blobs["refused-side-past-limit"] = netio.export_blob([conv(np.random.default_rng(6), 1, 1, 1)], 1, 1025)
    blobs["refused-unknown-op"] = netio.export_blob([], 1, 4)[:-4] + struct.pack("<2I", 1, 9)
    return blobs


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_net_seeds.py <folder>")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {"locator-cut-down": cut_locator()}
    for name, (ops, channels, side) in {**tiny_nets(), **special_weights()}.items():
        seeds[name] = netio.export_blob(ops, channels, side)
    seeds.update(refused(seeds["every-op"]))
    for name, blob in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
