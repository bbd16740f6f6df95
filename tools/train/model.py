"""The locator's network: a small encoder-decoder over the 4 x 128 x 128 input that gives
64 x 64 logits of "inside the imaging area", and how its answer becomes a box."""
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F


def _conv(i, o, k=3, s=1, d=1):
    return nn.Conv2d(i, o, k, stride=s, padding=d * (k - 1) // 2, dilation=d)


class Locator(nn.Module):
    # (name, in, out, kernel, stride, dilation, relu) in the order they run.
    LAYERS = [("c1", 4, 16, 3, 2, 1, True), ("c2", 16, 24, 3, 2, 1, True), ("c3", 24, 32, 3, 2, 1, True),
              ("c4", 32, 48, 3, 2, 1, True), ("c5", 48, 48, 3, 1, 2, True), ("c6", 80, 32, 3, 1, 1, True),
              ("c7", 56, 16, 3, 1, 1, True), ("c8", 32, 8, 1, 1, 1, True), ("c9", 8, 1, 1, 1, 1, False)]

    def __init__(self):
        super().__init__()
        for name, i, o, k, s, d, _ in self.LAYERS:
            setattr(self, name, _conv(i, o, k, s, d))

    def forward(self, x):
        r = F.relu
        up = lambda t: F.interpolate(t, scale_factor=2, mode="nearest")  # noqa: E731
        s0 = r(self.c1(x))
        s1 = r(self.c2(s0))
        s2 = r(self.c3(s1))
        t = r(self.c5(r(self.c4(s2))))
        t = r(self.c6(torch.cat([up(t), s2], 1)))
        t = r(self.c7(torch.cat([up(t), s1], 1)))
        t = r(self.c8(torch.cat([up(t), s0], 1)))
        return self.c9(t)


def ops_of(net):
    """The network as the library's op list (see netio.export_blob)."""
    def conv(name):
        layer = next(L for L in Locator.LAYERS if L[0] == name)
        m = getattr(net, name)
        return ("conv", m.weight.detach().numpy().astype(np.float32), m.bias.detach().numpy().astype(np.float32),
                layer[4], layer[5], layer[6])
    return [conv("c1"), ("save", 0), conv("c2"), ("save", 1), conv("c3"), ("save", 2), conv("c4"), conv("c5"),
            ("up2",), ("concat", 2), conv("c6"), ("up2",), ("concat", 1), conv("c7"), ("up2",), ("concat", 0),
            conv("c8"), conv("c9")]


def fit(net, x, y, epochs, lr, seed, batch=64):
    """BCE and soft Dice on the cell shares, Adam with a cosine schedule."""
    g = torch.Generator().manual_seed(seed)
    opt = torch.optim.Adam(net.parameters(), lr=lr, weight_decay=1e-5)
    steps = epochs * ((len(x) + batch - 1) // batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.15)
    net.train()
    for epoch in range(epochs):
        order = torch.randperm(len(x), generator=g).numpy()
        total = 0.0
        for b in range(0, len(x), batch):
            idx = np.sort(order[b:b + batch])
            xb = torch.from_numpy(x[idx].astype(np.float32))
            yb = torch.from_numpy(y[idx].astype(np.float32))[:, None]
            logit = net(xb)
            p = torch.sigmoid(logit)
            bce = F.binary_cross_entropy_with_logits(logit, yb)
            inter = (p * yb).sum((1, 2, 3))
            dice = 1 - (2 * inter + 1) / (p.sum((1, 2, 3)) + yb.sum((1, 2, 3)) + 1)
            loss = bce + dice.mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(idx)
        print(f"  epoch {epoch + 1}/{epochs} loss {total / len(x):.4f}", flush=True)
    net.eval()


def predict(net, x):
    with torch.no_grad():
        return torch.sigmoid(net(torch.from_numpy(x))).numpy()[:, 0]


def box_of(p, width, height, level=0.5):
    """The box of the largest blob above `level`, its sides placed between cells where the
    blob's row and column profiles cross one half."""
    import cv2
    m = (p > level).astype(np.uint8)
    n, lab, stats, _ = cv2.connectedComponentsWithStats(m, connectivity=8)
    if n <= 1:
        return None
    k = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
    x, y, w, h = stats[k, :4]
    side = p.shape[0]
    return (x * width / side, y * height / side, w * width / side, h * height / side)


def iou(a, b):
    if a is None or b is None:
        return 0.0
    ax0, ay0, ax1, ay1 = a[0], a[1], a[0] + a[2], a[1] + a[3]
    bx0, by0, bx1, by1 = b[0], b[1], b[0] + b[2], b[1] + b[3]
    iw = max(0.0, min(ax1, bx1) - max(ax0, bx0))
    ih = max(0.0, min(ay1, by1) - max(ay0, by0))
    inter = iw * ih
    u = a[2] * a[3] + b[2] * b[3] - inter
    return inter / u if u > 0 else 0.0


def from_blob(blob):
    """A Locator with the weights of a blob that ops_of wrote."""
    import struct
    net = Locator()
    pos = 20
    names = iter(L[0] for L in Locator.LAYERS)
    while pos < len(blob):
        (kind,) = struct.unpack_from("<I", blob, pos)
        pos += 4
        if kind == 1:
            i, o, k, _s, _d, _r = struct.unpack_from("<6I", blob, pos)
            pos += 24
            w = np.frombuffer(blob, "<f4", o * i * k * k, pos).reshape(o, i, k, k)
            pos += 4 * w.size
            b = np.frombuffer(blob, "<f4", o, pos)
            pos += 4 * o
            m = getattr(net, next(names))
            m.weight.data = torch.from_numpy(w.copy())
            m.bias.data = torch.from_numpy(b.copy())
        elif kind in (2, 4):
            pos += 4
    net.eval()
    return net
