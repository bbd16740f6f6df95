#!/usr/bin/python3
"""Trains the refined locator's network: generated screens first, then the real captures
of the training folds, each fold's model scored on the captures it never saw.

  tools/train/train_locator.py --captures CAPTURES --out OUT [--threads N]

The generated screens are written first with vistrel-synth into OUT/screens (a mixed set
and the plain scenes at several sizes), unless --synth-dir names folders that hold them.
CAPTURES is a MANIFEST.tsv folder.
OUT receives fold-K.vnet (the model without fold K), locator.vnet (all folds), the data
recipe and the fold scores (scores.json). Seeds are fixed: a rerun gives the same data.
"""
import argparse
import json
import multiprocessing as mp
import os
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import netio  # noqa: E402

SIDE_OUT = 64


def read_manifest(folder):
    rows = []
    with open(os.path.join(folder, "MANIFEST.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rec = dict(zip(header, fields))
            x, y, w, h = (int(v) for v in rec["gt_x,y,w,h"].split(","))
            rows.append({"file": rec["file"], "group": rec.get("group") or rec["file"], "box": (x, y, w, h)})
    return rows


def folds_of(folder, tool):
    """The folds that vistrel-refine-score scores, so training never sees a scored fold."""
    out = subprocess.run([tool, "--folds", folder], check=True, capture_output=True, text=True).stdout
    folds = {}
    for line in out.splitlines()[1:]:  # after the header
        name, _group, fold = line.split("\t")
        folds[name] = int(fold)
    return folds


def _gen_job(args):
    path, copies, seed = args
    rng = np.random.default_rng(seed)
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    with open(path[:-4] + ".json") as f:
        side = json.load(f)
    t = side.get("truth")
    box = None if t is None else (t["x"], t["y"], t["width"], t["height"])
    xs, ys = [], []
    for k in range(copies):
        a, b = (img, box) if k == 0 else augment.augment(img, box, rng)
        xs.append(netio.net_input(a).astype(np.float16))
        ys.append(augment.target(b, a.shape, SIDE_OUT).astype(np.float16))
    return xs, ys


def _real_job(args):
    path, box, copies, seed = args
    rng = np.random.default_rng(seed)
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    xs, ys = [], []
    for k in range(copies):
        a, b = (img, box) if k == 0 else augment.augment(img, box, rng)
        xs.append(netio.net_input(a).astype(np.float16))
        ys.append(augment.target(b, a.shape, SIDE_OUT).astype(np.float16))
    return xs, ys


# The plain scenes at the sizes real screens come in, portrait included.
PLAIN_SIZES = ["640x480", "800x600", "1024x768", "1280x720", "1920x1080", "1280x1024", "1600x900", "720x1280"]


def make_screens(args):
    mixed = os.path.join(args.out, "screens", "mixed")
    plain = os.path.join(args.out, "screens", "plain")
    for d in (mixed, plain):
        os.makedirs(d, exist_ok=True)
    if not os.listdir(mixed):
        subprocess.run([args.synth_tool, "--variety", "-n", str(args.mixed), "--seed", "1", "-j", str(args.threads), mixed],
                       check=True, stdout=subprocess.DEVNULL)
    if not os.listdir(plain):
        sizes = [a for s in PLAIN_SIZES for a in ("-S", s)]
        subprocess.run([args.synth_tool, *sizes, "-n", str(args.plain), "--seed", "1000", plain],
                       check=True, stdout=subprocess.DEVNULL)
    return mixed + "," + plain


def build_data(jobs, fn, workers):
    with mp.Pool(workers) as pool:
        parts = pool.map(fn, jobs, chunksize=4)
    counts = [len(p[0]) for p in parts]
    x = np.stack([v for p in parts for v in p[0]])
    y = np.stack([v for p in parts for v in p[1]])
    return x, y, counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--synth-dir", default="", help="folders of vistrel-synth screens, comma-separated")
    ap.add_argument("--synth-tool", default="build/bin/vistrel-synth")
    ap.add_argument("--mixed", type=int, default=6000, help="screens of the mixed set")
    ap.add_argument("--plain", type=int, default=30, help="plain screens per scene and size")
    ap.add_argument("--captures", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--score-tool", default="build/bin/vistrel-refine-score")
    ap.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--gen-copies", type=int, default=3)
    ap.add_argument("--real-copies", type=int, default=40)
    ap.add_argument("--pre-epochs", type=int, default=12)
    ap.add_argument("--fine-epochs", type=int, default=10)
    ap.add_argument("--folds-only", default="", help="comma-separated folds to train (default all, then the final model)")
    ap.add_argument("--cache", default="")
    args = ap.parse_args()

    import torch
    import model as netmodel

    torch.manual_seed(1)
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    t0 = time.time()

    if not args.synth_dir:
        args.synth_dir = make_screens(args)
    rows = read_manifest(args.captures)
    folds = folds_of(args.captures, args.score_tool)
    cache = args.cache or os.path.join(args.out, "data.npz")
    if os.path.exists(cache):
        d = np.load(cache)
        gx, gy, rx, ry = d["gx"], d["gy"], d["rx"], d["ry"]
        rcount = list(d["rcount"])
    else:
        gen = sorted(os.path.join(d, n) for d in args.synth_dir.split(",") for n in os.listdir(d) if n.endswith(".png"))
        gx, gy, _ = build_data([(p, args.gen_copies, 10_000 + i) for i, p in enumerate(gen)], _gen_job, args.threads)
        rjobs = [(os.path.join(args.captures, r["file"]), r["box"], args.real_copies, 20_000 + i)
                 for i, r in enumerate(rows)]
        rx, ry, rcount = build_data(rjobs, _real_job, args.threads)
        np.savez(cache, gx=gx, gy=gy, rx=rx, ry=ry, rcount=np.array(rcount))
    print(f"data: {len(gx)} generated, {len(rx)} real samples, {time.time() - t0:.0f} s", flush=True)
    owner = np.repeat(np.arange(len(rows)), rcount)
    rfold = np.array([folds[rows[i]["file"]] for i in owner])

    pre_path = os.path.join(args.out, "pretrained.pt")
    net = netmodel.Locator()
    if os.path.exists(pre_path):
        net.load_state_dict(torch.load(pre_path))
    else:
        netmodel.fit(net, gx, gy, epochs=args.pre_epochs, lr=3e-3, seed=1)
        torch.save(net.state_dict(), pre_path)
    print(f"pretrained: {time.time() - t0:.0f} s", flush=True)
    pre_state = {k: v.clone() for k, v in net.state_dict().items()}

    scores = {}
    wanted = [int(v) for v in args.folds_only.split(",")] if args.folds_only else list(range(5)) + [-1]
    for fold in wanted:
        net.load_state_dict(pre_state)
        keep = rfold != fold
        # Generated screens stay in the mix so that the real layouts do not crowd them out.
        pick = np.random.default_rng(fold + 7).choice(len(gx), size=min(len(gx), int(keep.sum())), replace=False)
        x = np.concatenate([rx[keep], gx[pick]])
        y = np.concatenate([ry[keep], gy[pick]])
        netmodel.fit(net, x, y, epochs=args.fine_epochs, lr=1e-3, seed=100 + fold)
        name = "locator.vnet" if fold < 0 else f"fold-{fold}.vnet"
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(netio.export_blob(netmodel.ops_of(net)))
        if fold >= 0:
            held = [i for i, r in enumerate(rows) if folds[r["file"]] == fold]
            first = np.concatenate([[0], np.cumsum(rcount)[:-1]])
            ious = []
            for i in held:
                xi = rx[first[i]:first[i] + 1].astype(np.float32)
                p = netmodel.predict(net, xi)[0]
                img = cv2.imread(os.path.join(args.captures, rows[i]["file"]), cv2.IMREAD_COLOR)
                box = netmodel.box_of(p, img.shape[1], img.shape[0])
                ious.append(netmodel.iou(box, rows[i]["box"]))
            ious = np.array(ious)
            scores[fold] = {"captures": len(held), "right": int((ious >= 0.9).sum()), "mean_iou": float(ious.mean())}
            print(f"fold {fold}: {scores[fold]}  {time.time() - t0:.0f} s", flush=True)
    if scores:
        right = sum(s["right"] for s in scores.values())
        n = sum(s["captures"] for s in scores.values())
        print(f"network alone, held-out folds: {right} of {n} ({100.0 * right / max(1, n):.1f} %)")
    recipe = {k: v for k, v in vars(args).items()}
    with open(os.path.join(args.out, "scores.json"), "w") as f:
        json.dump({"recipe": recipe, "folds": scores, "seconds": time.time() - t0}, f, indent=1)


if __name__ == "__main__":
    main()
