"""Writes a stand-in for the trained locator weights: the locator's architecture with seeded
He-initialised weights, so that the embedding and the forward pass run before training has.

    /usr/bin/python3 tools/train/make_placeholder.py src/refine/model/locator.vnet
"""

import sys

import numpy as np

import netio

SEED = 20240611

if __name__ == "__main__":
    ops = netio.locator_ops(np.random.default_rng(SEED))
    with open(sys.argv[1], "wb") as out:
        out.write(netio.export_blob(ops))
