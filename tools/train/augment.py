"""Augmentation of screens for the locator's network: each screen becomes several that a
real capture could look like (other windows, pages and phones around it, other scales,
gains, noise and compression), with the truth box carried along."""
import cv2
import numpy as np

# Work on screens no larger than this: the network sees a 256-cell grid, so a larger
# screen adds nothing but time to the augmentation.
WORK_SIDE = 1400


def _fit(img, box):
    h, w = img.shape[:2]
    s = WORK_SIDE / max(h, w)
    if s >= 1:
        return img, box
    img = cv2.resize(img, (max(1, round(w * s)), max(1, round(h * s))), interpolation=cv2.INTER_AREA)
    if box is not None:
        box = tuple(v * s for v in box)
    return img, box


def _text_lines(canvas, rng, region, ink, count):
    """Rows of word-sized blocks, as interface text looks on the network's grid."""
    x0, y0, x1, y1 = region
    if x1 - x0 < 20 or y1 - y0 < 10:
        return
    for _ in range(count):
        y = int(rng.integers(y0, max(y0 + 1, y1 - 6)))
        x = int(rng.integers(x0, max(x0 + 1, x1 - 20)))
        hgt = int(rng.integers(3, 14))
        end = min(x1, x + int(rng.integers(20, max(21, (x1 - x0) // 2))))
        while x < end:
            wd = int(rng.integers(4, 40))
            cv2.rectangle(canvas, (x, y), (min(end, x + wd), y + hgt), ink, -1)
            x += wd + int(rng.integers(3, 10))


def _bars(canvas, rng, colour):
    h, w = canvas.shape[:2]
    for _ in range(int(rng.integers(0, 3))):
        t = int(rng.integers(max(4, h // 40), max(5, h // 10)))
        if rng.random() < 0.5:
            y = 0 if rng.random() < 0.5 else h - t
            cv2.rectangle(canvas, (0, y), (w, y + t), colour, -1)
        else:
            x = 0 if rng.random() < 0.5 else w - t
            cv2.rectangle(canvas, (x, 0), (x + t, h), colour, -1)


def _place(img, box, rng, canvas_size, bg, content_scale):
    """Puts `img` (scaled) somewhere on a canvas of colour `bg`."""
    ch, cw = canvas_size
    h, w = img.shape[:2]
    s = min(cw / w, ch / h) * content_scale
    nw, nh = max(8, int(w * s)), max(8, int(h * s))
    small = cv2.resize(img, (nw, nh), interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
    canvas = np.empty((ch, cw, 3), np.uint8)
    canvas[:] = bg
    ox = int(rng.integers(0, max(1, cw - nw + 1)))
    oy = int(rng.integers(0, max(1, ch - nh + 1)))
    canvas[oy:oy + nh, ox:ox + nw] = small[: ch - oy, : cw - ox]
    nb = None if box is None else (ox + box[0] * s, oy + box[1] * s, box[2] * s, box[3] * s)
    return canvas, nb, (ox, oy, ox + nw, oy + nh)


def _light_colour(rng):
    v = int(rng.integers(200, 256))
    return tuple(int(np.clip(v + rng.integers(-12, 13), 0, 255)) for _ in range(3))


def _dark_colour(rng):
    v = int(rng.integers(0, 70))
    return tuple(int(np.clip(v + rng.integers(-10, 11), 0, 255)) for _ in range(3))


def _layout(img, box, rng):
    """The screen inside another window, page or phone, or cropped closer around its scan."""
    h, w = img.shape[:2]
    r = rng.random()
    if r < 0.2 and box is not None:
        # A closer crop: the truth stays whole inside it.
        bx, by, bw, bh = box
        x0 = int(rng.uniform(0, max(0, bx)))
        y0 = int(rng.uniform(0, max(0, by)))
        x1 = int(rng.uniform(min(w, bx + bw), w + 1))
        y1 = int(rng.uniform(min(h, by + bh), h + 1))
        if x1 - x0 > 16 and y1 - y0 > 16:
            return img[y0:y1, x0:x1].copy(), (bx - x0, by - y0, bw, bh)
        return img, box
    if r < 0.4:
        # A page or window of light colour: a figure in a document, a web viewer.
        scale = rng.uniform(0.35, 0.95)
        ch = int(h * rng.uniform(1.0, 1.6))
        cw = int(w * rng.uniform(1.0, 1.8))
        source, sbox = img, box
        if box is not None and rng.random() < 0.4:
            # Only the scan, cut from its interface, as figures show it.
            bx, by, bw, bh = [int(round(v)) for v in box]
            m = int(rng.uniform(0, 0.08) * max(bw, bh))
            x0, y0 = max(0, bx - m), max(0, by - m)
            x1, y1 = min(w, bx + bw + m), min(h, by + bh + m)
            source, sbox = img[y0:y1, x0:x1], (bx - x0, by - y0, bw, bh)
        canvas, nb, placed = _place(source, sbox, rng, (ch, cw), _light_colour(rng), scale)
        ink = _dark_colour(rng)
        _text_lines(canvas, rng, (0, 0, cw, max(1, placed[1])), ink, int(rng.integers(0, 12)))
        _text_lines(canvas, rng, (0, placed[3], cw, ch), ink, int(rng.integers(0, 12)))
        _text_lines(canvas, rng, (placed[2], 0, cw, ch), ink, int(rng.integers(0, 8)))
        _bars(canvas, rng, _light_colour(rng) if rng.random() < 0.5 else _dark_colour(rng))
        return canvas, nb
    if r < 0.52:
        # A phone or tablet held upright: bars above and below, buttons under the scan.
        cw = int(rng.integers(360, 1080))
        ch = int(cw * rng.uniform(1.6, 2.2))
        light = rng.random() < 0.4
        bg = _light_colour(rng) if light else _dark_colour(rng)
        canvas, nb, placed = _place(img, box, rng, (ch, cw), bg, rng.uniform(0.8, 1.0))
        ink = _dark_colour(rng) if light else _light_colour(rng)
        _text_lines(canvas, rng, (0, 0, cw, placed[1]), ink, int(rng.integers(0, 6)))
        for _ in range(int(rng.integers(0, 6))):
            y = int(rng.integers(placed[3], ch)) if placed[3] < ch - 10 else ch - 10
            x = int(rng.integers(0, cw))
            col = tuple(int(v) for v in rng.integers(0, 256, 3))
            cv2.circle(canvas, (x, y), int(rng.integers(8, max(9, cw // 8))), col, -1)
        _bars(canvas, rng, ink if rng.random() < 0.3 else bg)
        return canvas, nb
    if r < 0.62:
        # A dark desktop program with panels: the screen beside plots and property panes.
        scale = rng.uniform(0.5, 0.9)
        ch, cw = int(h * rng.uniform(1.0, 1.3)), int(w * rng.uniform(1.2, 1.8))
        bg = _dark_colour(rng) if rng.random() < 0.7 else _light_colour(rng)
        canvas, nb, placed = _place(img, box, rng, (ch, cw), bg, scale)
        ink = tuple(int(v) for v in rng.integers(0, 256, 3))
        for _ in range(int(rng.integers(1, 4))):
            # A plot: a framed panel with a curve.
            x0 = int(rng.integers(0, cw - 40))
            y0 = int(rng.integers(0, ch - 40))
            pw, ph = int(rng.integers(40, max(41, cw // 3))), int(rng.integers(40, max(41, ch // 3)))
            if not (x0 + pw < placed[0] or x0 > placed[2] or y0 + ph < placed[1] or y0 > placed[3]):
                continue
            cv2.rectangle(canvas, (x0, y0), (x0 + pw, y0 + ph), ink, 1)
            xs = np.linspace(x0, x0 + pw, 40)
            ys = y0 + ph / 2 + np.sin(xs / rng.uniform(5, 30)) * ph / 3 * rng.random()
            pts = np.stack([xs, ys], 1).astype(np.int32)
            cv2.polylines(canvas, [pts], False, tuple(int(v) for v in rng.integers(0, 256, 3)), 1)
        _text_lines(canvas, rng, (placed[2], 0, cw, ch), ink, int(rng.integers(0, 15)))
        return canvas, nb
    return img, box


def _photometric(img, rng):
    out = img.astype(np.float32)
    if rng.random() < 0.7:
        out *= rng.uniform(0.75, 1.25, 3).astype(np.float32)
    if rng.random() < 0.4:
        g = rng.uniform(0.6, 1.5)
        out = 255.0 * (np.clip(out, 0, 255) / 255.0) ** g
    if rng.random() < 0.2:
        out += rng.uniform(-20, 20)
    if rng.random() < 0.4:
        out += rng.normal(0, rng.uniform(1, 8), out.shape[:2])[:, :, None]
    if rng.random() < 0.2:
        out += rng.normal(0, rng.uniform(1, 5), out.shape)
    return np.clip(out, 0, 255).astype(np.uint8)


def augment(img, box, rng):
    """One augmented copy of a BGR screen and its truth box (x, y, w, h) or None."""
    img, box = _fit(img, box)
    img, box = _layout(img, box, rng)
    h, w = img.shape[:2]
    if rng.random() < 0.5:
        img = img[:, ::-1].copy()
        if box is not None:
            box = (w - box[0] - box[2], box[1], box[2], box[3])
    if rng.random() < 0.6:
        # Another size: a smaller capture, or one scaled down and up again on its way.
        s = rng.uniform(0.3, 1.2)
        nw, nh = max(32, int(w * s)), max(32, int(h * s))
        small = cv2.resize(img, (nw, nh), interpolation=cv2.INTER_AREA)
        if rng.random() < 0.3:
            img = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
        else:
            sx, sy = nw / w, nh / h
            img = small
            if box is not None:
                box = (box[0] * sx, box[1] * sy, box[2] * sx, box[3] * sy)
    img = _photometric(img, rng)
    if rng.random() < 0.5:
        q = int(rng.integers(30, 96))
        ok, enc = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
        img = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return img, box


def target(box, shape, side=64):
    """The share of each output cell inside the truth box: the network's target."""
    h, w = shape[:2]
    t = np.zeros((side, side), np.float32)
    if box is None:
        return t
    x0, y0, bw, bh = box
    x1, y1 = x0 + bw, y0 + bh
    edges_x = np.arange(side + 1) * w / side
    edges_y = np.arange(side + 1) * h / side
    cover_x = np.clip(np.minimum(edges_x[1:], x1) - np.maximum(edges_x[:-1], x0), 0, None) / (w / side)
    cover_y = np.clip(np.minimum(edges_y[1:], y1) - np.maximum(edges_y[:-1], y0), 0, None) / (h / side)
    return np.outer(cover_y, cover_x).astype(np.float32)
