// The review page: draws every answer over its screen, lets a person accept it, correct its
// box or mark the screen as showing no scan, keeps those edits in the browser's storage and
// exports them as corrections.json. No framework, nothing fetched: the page works from disk.
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const CORRECTIONS_VERSION = 1;
  const HANDLE_PX = 10;  // corner and side handles, in screen pixels whatever the zoom
  // The grid is laid out by hand, only the rows near the viewport in the page, so that
  // thousands of screens cost what a screenful does. Every tile has one size: a 4:3 picture
  // (the screen fitted inside) over a caption of two lines.
  const TILE_MIN_PX = 270;
  const GAP_PX = 12;
  const CAPTION_PX = 56;
  const SHOT_ASPECT = 4 / 3;
  const BORDER_X_PX = 7;  // the tile's borders, as the style sheet draws them: 6 left, 1 right
  const BORDER_Y_PX = 2;
  const SPARE_ROWS = 2;  // rendered above and below the viewport, so a scroll finds them ready
  const screens = JSON.parse(document.getElementById('answers').textContent).screens;
  // One store per report page: every file:// page shares one origin.
  const storeKey = 'vistrel-review:' + location.pathname;
  let edits = loadEdits();
  let order = screens.map(function (s, i) { return i; });
  let shown = order.slice();  // the tiles the filter lets through, in the chosen order
  const tiles = new Map();  // screen index -> its tile, for the tiles in the page now
  const grid = document.getElementById('grid');
  const layout = { cols: 1, tileWidth: TILE_MIN_PX, shotHeight: 0, rowHeight: 0 };
  let current = -1;           // the screen open in the editor
  let working = null;         // the editor's box while it is being dragged or typed

  // ---- answers and edits -------------------------------------------------------------

  // The tool's answer as drawn: the refined rectangle and outline when the refined locator
  // found one, else the rectangle. null for a file that could not be answered.
  function answerOf(s) {
    if (s.error !== undefined) return null;
    const r = s.refined;
    if (r && r.found) return { found: true, box: [r.x, r.y, r.width, r.height], outline: s.outline || null };
    if (s.found) return { found: true, box: [s.x, s.y, s.width, s.height], outline: null };
    return { found: false, box: null, outline: null };
  }

  // What the person's review says now: the answer, the corrected box, or no scan.
  function resultOf(i) {
    const a = answerOf(screens[i]);
    const e = edits[screens[i].file];
    if (!e || !a) return a;
    if (e.state === 'rejected') return { found: false, box: null, outline: null };
    if (e.state === 'corrected') return { found: true, box: e.box.slice(), outline: null };
    return a;
  }

  function stateOf(i) {
    const e = edits[screens[i].file];
    return e ? e.state : '';
  }

  function loadEdits() {
    try {
      const stored = JSON.parse(localStorage.getItem(storeKey) || '{}');
      return stored && typeof stored === 'object' ? stored : {};
    } catch (err) {
      return {};
    }
  }

  function saveEdits() {
    try {
      localStorage.setItem(storeKey, JSON.stringify(edits));
    } catch (err) {
      document.getElementById('summary').textContent = 'Edits cannot be kept in this browser: ' + err.message;
    }
  }

  function setEdit(i, edit) {
    if (edit) {
      edits[screens[i].file] = edit;
    } else {
      delete edits[screens[i].file];
    }
    saveEdits();
    refreshTile(i);
    refreshSummary();
  }

  // ---- names and facts ---------------------------------------------------------------

  // The folder every file shares, so that tiles show the part that tells them apart.
  function commonFolder() {
    let parts = null;
    screens.forEach(function (s) {
      const folders = s.file.split('/').slice(0, -1);
      if (parts === null) {
        parts = folders;
        return;
      }
      let k = 0;
      while (k < parts.length && k < folders.length && parts[k] === folders[k]) k += 1;
      parts = parts.slice(0, k);
    });
    return parts && parts.length ? parts.join('/') + '/' : '';
  }
  const prefix = commonFolder();
  function shortName(s) { return s.file.slice(prefix.length); }

  function confidenceOf(s) {
    if (s.refined && s.refined.found) return s.refined.confidence;
    return s.low ? 'low' : '';
  }

  function kindOf(s) {
    const parts = [];
    if (s.refined && s.refined.found) parts.push(s.refined.kind);
    if (s.frames !== undefined && s.frames > 1) parts.push('clip, ' + s.frames + ' frames');
    return parts.join(' · ');
  }

  function statusOf(s) {
    if (s.error !== undefined) return 'error';
    return s.found || (s.refined && s.refined.found) ? 'found' : 'notfound';
  }

  // Smaller is more doubtful: failures first, then low confidence, no answer, unsteady clips.
  function doubtOf(s) {
    const status = statusOf(s);
    if (status === 'error') return 0;
    if (confidenceOf(s) === 'low') return 1;
    if (status === 'notfound') return 2;
    if (s.unsteady) return 3;
    if (confidenceOf(s) === 'medium') return 4;
    return 5;
  }

  // ---- drawing -----------------------------------------------------------------------

  function svgNode(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    Object.keys(attributes).forEach(function (k) { node.setAttribute(k, attributes[k]); });
    if (parent) parent.appendChild(node);
    return node;
  }

  function boxPoints(b) {
    return [[b[0], b[1]], [b[0] + b[2], b[1]], [b[0] + b[2], b[1] + b[3]], [b[0], b[1] + b[3]]];
  }

  // A closed line with its halo beneath, in image pixels.
  function drawShape(svg, points, cls) {
    const text = points.map(function (p) { return p[0] + ',' + p[1]; }).join(' ');
    svgNode('polygon', { points: text, class: 'halo' }, svg);
    svgNode('polygon', { points: text, class: cls }, svg);
  }

  // The answer over a screen: the outline and its dashed box, or the box; an edited box in
  // the edit colour instead.
  function drawResult(svg, i) {
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    const s = screens[i];
    svg.setAttribute('viewBox', '0 0 ' + s.image_width + ' ' + s.image_height);
    svg.setAttribute('preserveAspectRatio', 'none');
    const r = resultOf(i);
    if (!r || !r.found) return;
    if (stateOf(i) === 'corrected') {
      drawShape(svg, boxPoints(r.box), 'edited');
    } else if (r.outline) {
      const b = r.box;
      svgNode('rect', { x: b[0], y: b[1], width: b[2], height: b[3], class: 'refined-box' }, svg);
      drawShape(svg, r.outline, 'answer');
    } else {
      drawShape(svg, boxPoints(r.box), 'answer');
    }
  }

  function element(name, cls, text, parent) {
    const node = document.createElement(name);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }

  function makeTile(i) {
    const s = screens[i];
    const status = statusOf(s);
    const tile = element('article', 'tile ' + status);
    tile.tabIndex = 0;
    tile.dataset.index = i;
    if (s.low) tile.classList.add('low');
    if (s.unsteady) tile.classList.add('unsteady');
    const shot = element('div', 'shot', undefined, tile);
    shot.style.height = layout.shotHeight + 'px';
    if (s.thumb) {
      // The screen's own shape, centred in the tile's picture.
      const ratio = s.image_width && s.image_height ? s.image_width / s.image_height : SHOT_ASPECT;
      const frame = element('div', 'frame', undefined, shot);
      frame.style.width = (ratio >= SHOT_ASPECT ? 100 : 100 * ratio / SHOT_ASPECT) + '%';
      frame.style.height = (ratio >= SHOT_ASPECT ? 100 * SHOT_ASPECT / ratio : 100) + '%';
      const img = element('img', '', undefined, frame);
      img.loading = 'lazy';
      img.decoding = 'async';
      img.alt = shortName(s);
      img.src = s.thumb;
      frame.appendChild(svgNode('svg', { class: 'overlay' }));
    } else {
      const none = element('div', 'none', status === 'error' ? s.error : 'no picture', shot);
      none.title = none.textContent;
    }
    element('span', 'state', '', shot);
    const caption = element('div', 'caption', undefined, tile);
    const name = element('div', 'name', shortName(s), caption);
    name.title = s.file;
    const facts = element('div', 'facts', undefined, caption);
    element('span', 'badge', status === 'found' ? 'found' : status === 'error' ? 'error' : 'not found', facts);
    const confidence = confidenceOf(s);
    if (confidence) element('span', confidence === 'low' ? 'flag' : '', confidence + ' confidence', facts);
    const kind = kindOf(s);
    if (kind) element('span', '', kind, facts);
    if (s.unsteady) element('span', 'flag', 'unsteady', facts);
    tiles.set(i, tile);
    refreshTile(i);
    return tile;
  }

  function refreshTile(i) {
    const tile = tiles.get(i);
    if (!tile) return;
    const state = stateOf(i);
    tile.classList.remove('accepted', 'corrected', 'rejected');
    if (state) tile.classList.add(state);
    const label = tile.querySelector('.state');
    label.className = 'state ' + state;
    label.textContent = state;
    const svg = tile.querySelector('svg');
    if (svg) drawResult(svg, i);
  }

  // ---- filters, order, summary -------------------------------------------------------

  const filters = {
    '': function () { return true; },
    found: function (i) { return statusOf(screens[i]) === 'found'; },
    notfound: function (i) { return statusOf(screens[i]) === 'notfound'; },
    low: function (i) { return confidenceOf(screens[i]) === 'low'; },
    unsteady: function (i) { return Boolean(screens[i].unsteady); },
    error: function (i) { return statusOf(screens[i]) === 'error'; },
    left: function (i) { return statusOf(screens[i]) !== 'error' && !stateOf(i); },
  };

  function filterName() {
    const m = /^#show-(\w+)$/.exec(location.hash);
    return m && filters[m[1]] ? m[1] : '';
  }

  // Columns and row height from the grid's width; the grid is as tall as all its rows.
  function layoutGrid() {
    const width = grid.clientWidth;
    const cols = Math.max(1, Math.floor((width + GAP_PX) / (TILE_MIN_PX + GAP_PX)));
    const tileWidth = Math.floor((width - GAP_PX * (cols - 1)) / cols);
    const shotHeight = Math.round((tileWidth - BORDER_X_PX) / SHOT_ASPECT);
    const changed = cols !== layout.cols || tileWidth !== layout.tileWidth;
    layout.cols = cols;
    layout.tileWidth = tileWidth;
    layout.shotHeight = shotHeight;
    layout.rowHeight = shotHeight + CAPTION_PX + BORDER_Y_PX + GAP_PX;
    const rows = Math.ceil(shown.length / cols);
    grid.style.height = Math.max(0, rows * layout.rowHeight - GAP_PX) + 'px';
    if (changed) clearTiles();
    renderVisible();
  }

  function clearTiles() {
    tiles.forEach(function (tile) { tile.remove(); });
    tiles.clear();
  }

  // The tiles of the rows near the viewport are in the page, placed by hand; others are not.
  function renderVisible() {
    const top = grid.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(-top / layout.rowHeight) - SPARE_ROWS);
    const last = Math.ceil((window.innerHeight - top) / layout.rowHeight) + SPARE_ROWS;
    const from = first * layout.cols;
    const to = Math.min(shown.length, (last + 1) * layout.cols);
    const wanted = new Set(shown.slice(from, to));
    tiles.forEach(function (tile, i) {
      if (!wanted.has(i)) {
        tile.remove();
        tiles.delete(i);
      }
    });
    const fragment = document.createDocumentFragment();
    for (let at = from; at < to; at += 1) {
      const i = shown[at];
      let tile = tiles.get(i);
      if (!tile) {
        tile = makeTile(i);
        fragment.appendChild(tile);
      }
      const row = Math.floor(at / layout.cols);
      const col = at % layout.cols;
      tile.style.width = layout.tileWidth + 'px';
      tile.style.height = (layout.rowHeight - GAP_PX) + 'px';
      tile.style.transform = 'translate(' + col * (layout.tileWidth + GAP_PX) + 'px,' + row * layout.rowHeight + 'px)';
    }
    grid.appendChild(fragment);
  }

  // Scrolls the page so that the screen's tile is in view.
  function revealScreen(i) {
    const at = shown.indexOf(i);
    if (at < 0) return;
    const gridTop = grid.getBoundingClientRect().top + window.scrollY;
    const y = gridTop + Math.floor(at / layout.cols) * layout.rowHeight;
    const header = document.getElementById('top').getBoundingClientRect().height;
    if (y < window.scrollY + header || y + layout.rowHeight > window.scrollY + window.innerHeight)
      window.scrollTo(0, Math.max(0, y - header - GAP_PX));
    renderVisible();
  }

  function applyView() {
    const name = filterName();
    const keep = filters[name];
    shown = order.filter(function (i) { return keep(i); });
    clearTiles();
    layoutGrid();
    document.querySelectorAll('#filters a').forEach(function (a) {
      a.classList.toggle('on', a.dataset.filter === name);
      const test = filters[a.dataset.filter];
      a.querySelector('span').textContent = screens.filter(function (s, i) { return test(i); }).length;
    });
  }

  function refreshSummary() {
    let accepted = 0, corrected = 0, rejected = 0, errors = 0;
    screens.forEach(function (s, i) {
      const state = stateOf(i);
      if (state === 'accepted') accepted += 1;
      if (state === 'corrected') corrected += 1;
      if (state === 'rejected') rejected += 1;
      if (statusOf(s) === 'error') errors += 1;
    });
    const left = screens.length - errors - accepted - corrected - rejected;
    let text = screens.length + ' screens · ' + accepted + ' accepted · ' + corrected + ' corrected · ' +
               rejected + ' rejected · ' + left + ' left';
    if (errors) text += ' · ' + errors + ' could not be read';
    document.getElementById('summary').textContent = text;
    const leftLink = document.querySelector('#filters a[data-filter="left"] span');
    if (leftLink) leftLink.textContent = left;
  }

  function setOrder(kind) {
    order = screens.map(function (s, i) { return i; });
    if (kind === 'doubt') {
      order.sort(function (a, b) { return doubtOf(screens[a]) - doubtOf(screens[b]) || a - b; });
    }
    applyView();
  }

  // ---- export ------------------------------------------------------------------------

  // Every reviewed screen in input order; an accepted answer is written as the answer itself,
  // so the file is also the reviewed truth.
  function corrections() {
    const list = [];
    screens.forEach(function (s, i) {
      if (!stateOf(i)) return;
      const r = resultOf(i);
      if (!r) return;
      if (!r.found) {
        list.push({ file: s.file, found: false });
      } else {
        list.push({ file: s.file, x: r.box[0], y: r.box[1], width: r.box[2], height: r.box[3] });
      }
    });
    return { version: CORRECTIONS_VERSION, corrections: list };
  }

  function exportCorrections() {
    const text = JSON.stringify(corrections(), null, 1) + '\n';
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    link.download = 'corrections.json';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
  }

  // ---- the editor --------------------------------------------------------------------

  const editor = document.getElementById('editor');
  const stage = document.getElementById('stage');
  const stageImage = document.getElementById('stage-image');
  const stageSvg = document.getElementById('stage-svg');
  const fields = ['x', 'y', 'width', 'height'].map(function (k) { return document.getElementById('box-' + k); });

  function stageScale() {
    const s = screens[current];
    return stage.getBoundingClientRect().width / s.image_width;
  }

  function layoutStage() {
    const s = screens[current];
    const area = document.getElementById('stage-area').getBoundingClientRect();
    const room = 28;  // the area's padding
    const scale = Math.min((area.width - room) / s.image_width, (area.height - room) / s.image_height);
    stage.style.width = Math.max(1, Math.floor(s.image_width * scale)) + 'px';
    stage.style.height = Math.max(1, Math.floor(s.image_height * scale)) + 'px';
  }

  function clampBox(b) {
    const s = screens[current];
    let x = Math.round(Math.min(Math.max(b[0], 0), s.image_width - 1));
    let y = Math.round(Math.min(Math.max(b[1], 0), s.image_height - 1));
    let w = Math.round(Math.max(1, Math.min(b[2], s.image_width - x)));
    let h = Math.round(Math.max(1, Math.min(b[3], s.image_height - y)));
    return [x, y, w, h];
  }

  function drawEditor() {
    const i = current;
    const s = screens[i];
    drawResult(stageSvg, i);
    const r = resultOf(i);
    const box = working || (r && r.found ? r.box : null);
    if (working) drawShape(stageSvg, boxPoints(working), 'edited');
    fields.forEach(function (f, k) { f.value = box ? box[k] : ''; });
    const state = stateOf(i);
    const label = document.getElementById('editor-state');
    label.className = 'state ' + state;
    label.textContent = state;
    document.getElementById('editor-name').textContent = shortName(s);
    document.getElementById('editor-name').title = s.file;
    const at = shown.indexOf(i);
    document.getElementById('editor-count').textContent = (at + 1) + ' / ' + shown.length;
    const facts = [s.image_width + ' × ' + s.image_height];
    const confidence = confidenceOf(s);
    if (confidence) facts.push(confidence + ' confidence');
    if (kindOf(s)) facts.push(kindOf(s));
    if (!answerOf(s).found) facts.push('the tool found no scan');
    document.getElementById('editor-facts').textContent = facts.join(' · ');
    if (box) drawHandles(box);
  }

  // The parts of the box a pointer can take: inside (move), sides and corners (resize).
  function drawHandles(b) {
    const scale = stageScale();
    const size = HANDLE_PX / scale;
    const x0 = b[0], y0 = b[1], x1 = b[0] + b[2], y1 = b[1] + b[3];
    svgNode('rect', { x: x0, y: y0, width: b[2], height: b[3], class: 'inside', 'data-part': 'move' }, stageSvg);
    const sides = { l: [x0, y0, x0, y1, 'ew-resize'], r: [x1, y0, x1, y1, 'ew-resize'],
                    t: [x0, y0, x1, y0, 'ns-resize'], b: [x0, y1, x1, y1, 'ns-resize'] };
    Object.keys(sides).forEach(function (k) {
      const v = sides[k];
      const line = svgNode('line', { x1: v[0], y1: v[1], x2: v[2], y2: v[3], class: 'grab', 'data-part': k }, stageSvg);
      line.style.cursor = v[4];
    });
    const corners = { lt: [x0, y0, 'nwse-resize'], rt: [x1, y0, 'nesw-resize'], lb: [x0, y1, 'nesw-resize'],
                      rb: [x1, y1, 'nwse-resize'] };
    Object.keys(corners).forEach(function (k) {
      const v = corners[k];
      const handle = svgNode('rect', { x: v[0] - size / 2, y: v[1] - size / 2, width: size, height: size,
                                       class: 'handle', 'data-part': k }, stageSvg);
      handle.style.cursor = v[2];
    });
  }

  function openEditor(i) {
    current = i;
    working = null;
    const s = screens[i];
    editor.hidden = false;
    stageImage.src = s.view || s.thumb || '';
    layoutStage();
    drawEditor();
    editor.focus();
  }

  function closeEditor() {
    editor.hidden = true;
    const last = current;
    current = -1;
    working = null;
    revealScreen(last);
    const tile = tiles.get(last);
    if (tile) tile.focus();
  }

  function step(by) {
    const at = shown.indexOf(current);
    const next = shown[at + by];
    if (next === undefined) return;
    openEditor(next);
  }

  function accept() {
    const i = current;
    if (!answerOf(screens[i])) return;
    if (stateOf(i) !== 'corrected') setEdit(i, { state: 'accepted' });
    step(1);
    drawEditor();
  }

  function reject() {
    setEdit(current, { state: 'rejected' });
    step(1);
    drawEditor();
  }

  function reset() {
    working = null;
    setEdit(current, null);
    drawEditor();
  }

  function correct(box) {
    working = null;
    setEdit(current, { state: 'corrected', box: clampBox(box) });
    drawEditor();
  }

  // Dragging: a side or corner moves those sides, the inside moves the box, the background
  // draws a new box from where the pointer went down.
  let drag = null;
  function imagePoint(event) {
    const bounds = stage.getBoundingClientRect();
    const scale = bounds.width / screens[current].image_width;
    return [(event.clientX - bounds.left) / scale, (event.clientY - bounds.top) / scale];
  }

  stage.addEventListener('pointerdown', function (event) {
    if (current < 0 || event.button !== 0 || !answerOf(screens[current])) return;
    const r = resultOf(current);
    const part = event.target.getAttribute && event.target.getAttribute('data-part');
    const start = imagePoint(event);
    drag = { part: part || 'new', start: start, box: part && r.found ? r.box.slice() : [start[0], start[1], 1, 1] };
    stage.setPointerCapture(event.pointerId);
    event.preventDefault();
  });

  stage.addEventListener('pointermove', function (event) {
    if (!drag) return;
    const p = imagePoint(event);
    const dx = p[0] - drag.start[0], dy = p[1] - drag.start[1];
    let x0 = drag.box[0], y0 = drag.box[1], x1 = drag.box[0] + drag.box[2], y1 = drag.box[1] + drag.box[3];
    const part = drag.part;
    if (part === 'move') {
      x0 += dx; x1 += dx; y0 += dy; y1 += dy;
    } else if (part === 'new') {
      x0 = Math.min(drag.start[0], p[0]); x1 = Math.max(drag.start[0], p[0]);
      y0 = Math.min(drag.start[1], p[1]); y1 = Math.max(drag.start[1], p[1]);
    } else {
      if (part.indexOf('l') >= 0) x0 = Math.min(x0 + dx, x1 - 1);
      if (part.indexOf('r') >= 0) x1 = Math.max(x1 + dx, x0 + 1);
      if (part.indexOf('t') >= 0) y0 = Math.min(y0 + dy, y1 - 1);
      if (part.indexOf('b') >= 0) y1 = Math.max(y1 + dy, y0 + 1);
    }
    const s = screens[current];
    if (part === 'move') {
      const w = x1 - x0, h = y1 - y0;
      x0 = Math.min(Math.max(x0, 0), s.image_width - w);
      y0 = Math.min(Math.max(y0, 0), s.image_height - h);
      x1 = x0 + w; y1 = y0 + h;
    }
    x0 = Math.max(0, x0); y0 = Math.max(0, y0);
    x1 = Math.min(s.image_width, x1); y1 = Math.min(s.image_height, y1);
    working = [Math.round(x0), Math.round(y0), Math.round(x1 - x0), Math.round(y1 - y0)];
    drawEditor();
  });

  function endDrag() {
    if (!drag) return;
    drag = null;
    if (working && working[2] >= 1 && working[3] >= 1) {
      correct(working);
    } else {
      working = null;
      drawEditor();
    }
  }
  stage.addEventListener('pointerup', endDrag);
  stage.addEventListener('pointercancel', endDrag);

  document.getElementById('box-fields').addEventListener('change', function () {
    const values = fields.map(function (f) { return Number(f.value); });
    if (values.some(function (v) { return !Number.isFinite(v); }) || values[2] < 1 || values[3] < 1) {
      drawEditor();
      return;
    }
    correct(values);
  });
  document.getElementById('editor-side').addEventListener('submit', function (event) { event.preventDefault(); });
  document.getElementById('do-accept').addEventListener('click', accept);
  document.getElementById('do-reject').addEventListener('click', reject);
  document.getElementById('do-reset').addEventListener('click', reset);
  document.getElementById('do-prev').addEventListener('click', function () { step(-1); });
  document.getElementById('do-next').addEventListener('click', function () { step(1); });
  document.getElementById('editor-close').addEventListener('click', closeEditor);
  window.addEventListener('resize', function () {
    layoutGrid();
    if (current >= 0) { layoutStage(); drawEditor(); }
  });
  let scrollPending = false;
  window.addEventListener('scroll', function () {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(function () {
      scrollPending = false;
      renderVisible();
    });
  }, { passive: true });

  document.addEventListener('keydown', function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const typing = event.target instanceof HTMLInputElement;
    if (current < 0) {
      const tile = event.target.closest && event.target.closest('.tile');
      if (tile && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        openEditor(Number(tile.dataset.index));
      }
      return;
    }
    if (event.key === 'Escape') { closeEditor(); return; }
    if (typing) return;
    const actions = { ArrowRight: function () { step(1); }, j: function () { step(1); },
                      ArrowLeft: function () { step(-1); }, k: function () { step(-1); },
                      a: accept, n: reject, r: reset };
    const action = actions[event.key];
    if (action) {
      event.preventDefault();
      action();
    }
  });

  // ---- start -------------------------------------------------------------------------

  grid.addEventListener('click', function (event) {
    const tile = event.target.closest('.tile');
    if (tile) openEditor(Number(tile.dataset.index));
  });
  document.getElementById('order').addEventListener('change', function (event) { setOrder(event.target.value); });
  document.getElementById('export').addEventListener('click', exportCorrections);
  window.addEventListener('hashchange', applyView);
  // Another tab of the same page keeps the same store.
  window.addEventListener('storage', function (event) {
    if (event.key !== storeKey) return;
    edits = loadEdits();
    screens.forEach(function (s, i) { refreshTile(i); });
    refreshSummary();
  });
  setOrder(document.getElementById('order').value);
  refreshSummary();
  editor.tabIndex = -1;
})();
