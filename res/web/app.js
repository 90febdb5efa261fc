// QMX-X remote client: talks JSON over the machine's WebSocket server (port 8080 of the
// computer that served this page). Everything from outside (file names, tool texts,
// file contents) is put on the page as text, never as markup.
'use strict';

(function () {
  const CHUNK_BYTES = 24 * 1024;          // upload pieces: Chromium's send took 3-5 times longer a
                                           // byte for texts of 43 kB and more (pieces of 32 KiB up)
  const KEEP_BYTES = 64 * 1024 * 1024;     // a file up to this size is read once, kept for sending
  const BLOB_BYTES = 4 * 1024 * 1024;      // a download is gathered into blobs this large
  const PROGRESS_MS = 100;                 // a transfer's row is redrawn at most this often
  const MAX_BUFFERED = 4 * 1024 * 1024;    // bytes queued in the socket before we wait
  const RECONNECT_MAX_MS = 5000;
  const ATC_SLOTS = 4;                     // slots of one tool changer; the machine refuses others
  const DESCRIPTION_CHARS = 256;           // the longest tool description the machine stores

  const $ = (id) => document.getElementById(id);

  // Builds an element; string children become text nodes.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    if (props) {
      for (const [key, value] of Object.entries(props)) {
        if (value === undefined || value === null || value === false) continue;
        if (key === 'class') node.className = value;
        else if (key === 'text') node.textContent = value;
        else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
        else node.setAttribute(key, value === true ? '' : String(value));
      }
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }


  // ---------------------------------------------------------------- connection

  const params = new URLSearchParams(location.search);
  const wsPort = /^\d{1,5}$/.test(params.get('ws') || '') ? params.get('ws') : '8080';
  const wsHost = location.hostname.includes(':') ? `[${location.hostname}]` : (location.hostname || 'localhost');
  const wsUrl = `ws://${wsHost}:${wsPort}`;

  let ws = null;
  let connected = false;
  let retryMs = 500;
  const sendQueueWaiters = [];

  function send(obj) {
    if (ws && ws.readyState === WebSocket.OPEN) {
      ws.send(JSON.stringify(obj));
      return true;
    }
    return false;
  }

  function setConnected(up, text) {
    connected = up;
    const conn = $('conn');
    conn.classList.toggle('conn-up', up);
    conn.classList.toggle('conn-down', !up);
    conn.classList.remove('conn-warn');
    $('conn-text').textContent = text;
    $('about-conn').textContent = up ? `Connected (${wsUrl})` : text;
    document.body.classList.toggle('offline', !up);
  }

  function connect() {
    setConnected(false, 'Connecting…');
    try {
      ws = new WebSocket(wsUrl);
    } catch (e) {
      scheduleReconnect();
      return;
    }
    ws.addEventListener('open', () => {
      retryMs = 500;
      setConnected(true, 'Connected');
      send({ command: 'refreshStatus' });
      send({ command: 'refreshFileList' });
      send({ command: 'requestToolTable' });
      send({ command: 'requestVersion' });
      // Files chosen while the page was not connected wait for it.
      nextUpload();
    });
    ws.addEventListener('message', (ev) => {
      if (typeof ev.data !== 'string') return;
      // A folder tree like the last one changes nothing shown: a large folder's is not
      // read again (trees come after every change any client makes).
      if (ev.data === lastTreeText && tree) { pendingUploadCheck(); return; }
      let msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      if (msg && typeof msg === 'object' && !Array.isArray(msg)) handleMessage(msg, ev.data);
    });
    ws.addEventListener('close', (ev) => {
      const policy = ev.code === 1008 && ev.reason ? ev.reason : '';
      setConnected(false, policy ? `Refused: ${policy}` : 'Reconnecting…');
      failTransfers('Connection lost');
      scheduleReconnect();
    });
  }

  function scheduleReconnect() {
    setTimeout(connect, retryMs);
    retryMs = Math.min(RECONNECT_MAX_MS, retryMs * 2);
  }

  function handleMessage(msg, text) {
    if (typeof msg.command === 'string') {
      switch (msg.command) {
        case 'toolTable': renderTools(msg.tools); break;
        case 'versionInfo': $('version').textContent = String(msg.version ?? '?'); break;
        case 'uploadError': uploadFailed(String(msg.message ?? 'Upload failed')); break;
        case 'folderError': toast(`New folder: ${String(msg.message ?? 'not created')}`, true); break;
        case 'startDownload': downloadStarted(msg); break;
        case 'downloadChunk': downloadChunk(msg); break;
        case 'downloadComplete': downloadComplete(msg); break;
        case 'filePreview': showPreviewText(msg.chunkData); break;
        default: break;
      }
      return;
    }
    if ('mach_state' in msg && 'mach_pos' in msg) renderTelemetry(msg);
    else if ('frame_number' in msg && 'image_data' in msg) renderFrame(msg);
    else if ('name' in msg && 'modified' in msg) { lastTreeText = text; renderTree(msg); }
  }

  // ---------------------------------------------------------------- views

  let currentView = 'machine';
  function showView(name) {
    currentView = name;
    for (const b of document.querySelectorAll('.nav-item')) b.classList.toggle('active', b.dataset.view === name);
    for (const v of document.querySelectorAll('.view')) v.classList.toggle('active', v.id === `view-${name}`);
    if (name === 'tools') send({ command: 'requestToolTable' });
    if (name === 'files') { send({ command: 'refreshFileList' }); if (filesStale) renderFiles(); }
    showFrame();
    if (location.hash !== `#${name}`) history.replaceState(null, '', `#${name}`);
    window.scrollTo(0, 0);
  }
  for (const b of document.querySelectorAll('.nav-item')) b.addEventListener('click', () => showView(b.dataset.view));

  // ---------------------------------------------------------------- telemetry

  const STATE_CLASS = {
    'Ready': 'state-ok', 'Spindle Ready': 'state-ok',
    'Running': 'state-run', 'Resume': 'state-run', 'MDI Executing': 'state-run', 'Buffering': 'state-run',
    'Spindle On': 'state-run', 'Spindle Change': 'state-run', 'Spindle Delay': 'state-run', 'Spindle Wait': 'state-run',
    'Dwell': 'state-run', 'Dwell Start': 'state-run', 'Tool Change Starting': 'state-warn',
    'Hold': 'state-warn', 'Pausing': 'state-warn', 'System Control': 'state-warn', 'Activate System Control': 'state-warn',
    'Restore Mode': 'state-warn', 'Spindle Off': 'state-ok',
    'E-Stop': 'state-bad', 'Closed-Loop Motor Error': 'state-bad', 'Comm Timeout': 'state-bad',
    'Spindle Communication Error': 'state-bad',
  };
  const RUNNING = new Set(['Running', 'Buffering', 'Resume', 'Dwell', 'Dwell Start', 'MDI Executing']);

  const job = { file: '', started: 0, lastProgress: 0, runMs: 0, lastTick: 0 };

  function fmtLen(mm, imperial, axis) {
    if (typeof mm !== 'number' || !isFinite(mm)) return '-';
    const v = imperial && axis !== 3 ? mm / 25.4 : mm;
    const text = v.toFixed(imperial && axis !== 3 ? 4 : 3);
    return /^-0\.0+$/.test(text) ? text.slice(1) : text;
  }

  function fmtDuration(ms) {
    if (!isFinite(ms) || ms < 0) return '--:--:--';
    const s = Math.round(ms / 1000);
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
    return [h, m, sec].map((n) => String(n).padStart(2, '0')).join(':');
  }

  function setText(id, text) {
    const node = $(id);
    if (node.textContent !== text) node.textContent = text;
  }

  // The machine's program reports "-" before the board's first report and again once the
  // board is gone; the positions shown are then the last ones it had.
  const NO_BOARD = new Set(['-', 'USB Disconnected']);

  function renderTelemetry(t) {
    const state = String(t.mach_state ?? '-');
    const board = !NO_BOARD.has(state);
    if (connected) {
      $('conn').classList.toggle('conn-up', board);
      $('conn').classList.toggle('conn-warn', !board);
      $('conn-text').textContent = board ? 'Connected' : 'No board connected';
    }
    document.body.classList.toggle('no-board', !board);
    const cls = STATE_CLASS[state] || 'state-none';
    for (const id of ['state', 'top-state']) {
      const node = $(id);
      node.textContent = state;
      node.className = (id === 'state' ? 'state-big ' : 'state-pill ') + cls;
    }
    const imperial = t.units === 'imperial';
    const unitText = imperial ? 'inch' : 'mm';
    setText('units', imperial ? 'Inches' : 'Millimetres');
    setText('pos-units', unitText);
    const mpos = Array.isArray(t.mach_pos) ? t.mach_pos : [];
    const wcs = Array.isArray(t.wcs_offset) ? t.wcs_offset : [];
    ['x', 'y', 'z', 'a'].forEach((axis, i) => {
      const m = Number(mpos[i]);
      const w = m - Number(wcs[i] ?? 0);
      setText(`pos-m${axis}`, fmtLen(m, imperial, i));
      setText(`pos-w${axis}`, fmtLen(w, imperial, i));
      setText(`wcs-${axis}`, fmtLen(Number(wcs[i] ?? 0), imperial, i));
    });

    const file = String(t.file_name ?? '');
    const nameNode = $('job-name');
    nameNode.textContent = file || 'No program loaded';
    nameNode.classList.toggle('empty', !file);
    setText('job-info', String(t.file_info ?? ''));
    const progress = Math.max(0, Math.min(1, Number(t.progress) || 0));
    $('job-bar').style.width = `${(progress * 100).toFixed(1)}%`;
    setText('job-progress', `${Math.round(progress * 100)} %`);
    setText('job-line', String(t.current_line ?? '0 / 0'));

    // The server does not time the run; the page does, from the moments it sees the
    // machine running this program.
    const now = Date.now();
    if (file !== job.file || progress < job.lastProgress) {
      job.file = file; job.runMs = 0;
    }
    if (job.lastTick && RUNNING.has(state) && progress < 1) job.runMs += now - job.lastTick;
    job.lastTick = now;
    job.lastProgress = progress;
    setText('job-elapsed', fmtDuration(job.runMs));
    const eta = progress > 0.005 && progress < 1 && job.runMs > 2000 ? job.runMs * (1 - progress) / progress : (progress >= 1 ? 0 : NaN);
    setText('job-eta', fmtDuration(eta));
  }

  // ---------------------------------------------------------------- camera

  let frameTimes = [];
  let lastFrame = '';
  // Only the picture on screen is decoded: up to 15 frames a second cost a phone dearly.
  function showFrame() {
    if (!lastFrame) return;
    const target = currentView === 'camera' ? ['cam-img', '#view-camera .cam-frame']
      : currentView === 'machine' ? ['cam-mini-img', '#cam-mini .cam-frame'] : null;
    if (!target) return;
    const img = $(target[0]);
    if (img.src !== lastFrame) img.src = lastFrame;
    document.querySelector(target[1]).classList.add('live');
  }
  function renderFrame(f) {
    if (typeof f.image_data !== 'string') return;
    lastFrame = `data:image/jpeg;base64,${f.image_data}`;
    showFrame();
    const now = performance.now();
    frameTimes.push(now);
    frameTimes = frameTimes.filter((t) => now - t < 2000);
    const fps = frameTimes.length / 2;
    $('cam-info').textContent = `${Number(f.width) | 0}×${Number(f.height) | 0} · ${fps.toFixed(0)} fps · frame ${Number(f.frame_number) | 0}`;
  }

  // ---------------------------------------------------------------- files

  let tree = null;       // the last folder tree
  let lastTreeText = null; // its text as it came
  let cwd = [];          // path components below the G-code folder
  let selected = null;   // path of the file shown in the preview
  let filesStale = false; // a tree came while the files were not shown

  function joinPath(parts) { return parts.join('/'); }

  function nodeAt(parts) {
    let node = tree;
    for (const p of parts) {
      if (!node || !Array.isArray(node.children)) return null;
      node = node.children.find((c) => c.name === p && Array.isArray(c.children));
    }
    return node;
  }

  function fmtSize(bytes) {
    const n = Number(bytes) || 0;
    if (n < 1024) return `${n} B`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} kB`;
    if (n < 1024 * 1024 * 1024) return `${(n / 1048576).toFixed(1)} MB`;
    return `${(n / 1073741824).toFixed(2)} GB`;
  }

  const GCODE_EXT = /\.(nc|gc|gcode|ngc|tap|cnc|txt)$/i;
  // One collator for every comparison: localeCompare with options made one a call, and
  // sorting a folder of 3,000 files took the page's thread over a second.
  const NAME_ORDER = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  function renderTree(t) {
    tree = t;
    pendingUploadCheck();
    while (cwd.length && !nodeAt(cwd)) cwd.pop();
    renderFiles();
  }

  // The rows shown, by path, each with what it shows: a tree changes only the rows whose
  // entry changed, so a folder of thousands costs a transfer nothing while trees come.
  let shownRows = new Map();
  let shownFolder = null;   // the path of the folder they belong to
  let sortedNames = null;   // the folder's names in the server's order, and sorted
  let sortedOrder = null;
  let selectedRow = null;

  function showMessage(text) {
    folderEntries = [];
    $('file-list').style.paddingTop = $('file-list').style.paddingBottom = '';
    shownRows = new Map();
    shownFolder = null;
    selectedRow = null;
    $('file-list').replaceChildren(el('div', { class: 'empty-state', text }));
  }

  function renderCrumbs() {
    const crumbs = $('crumbs');
    crumbs.replaceChildren();
    const trail = [['G-code', []]].concat(cwd.map((p, i) => [p, cwd.slice(0, i + 1)]));
    trail.forEach(([label, parts], i) => {
      if (i) crumbs.append(el('span', { class: 'crumb-sep', text: '/' }));
      crumbs.append(el('button', { class: 'crumb', text: label, onclick: () => { cwd = parts; renderFiles(); } }));
    });
  }

  // The folder's entries in the order shown (folders first, then by name): sorted again
  // only when its names or their kinds changed.
  function sortedEntries(folder) {
    const kids = folder.children;
    const names = kids.map((c) => (c && typeof c.name === 'string' ? (Array.isArray(c.children) ? 'd' : 'f') + c.name : ''));
    const same = sortedNames && sortedNames.length === names.length && sortedNames.every((n, i) => n === names[i]);
    if (!same) {
      const order = kids.map((c, i) => i).filter((i) => names[i] && !kids[i].name.startsWith('.'));
      order.sort((ia, ib) => {
        const da = names[ia][0] === 'd', db = names[ib][0] === 'd';
        if (da !== db) return da ? -1 : 1;
        return NAME_ORDER.compare(kids[ia].name, kids[ib].name);
      });
      sortedNames = names;
      sortedOrder = order;
    }
    return sortedOrder.map((i) => kids[i]);
  }

  function fileRow(entry, path) {
    const isDir = Array.isArray(entry.children);
    const invalid = entry.name === 'Invalid path name' && entry.modified === '?';
    // The pictures are the style's (file-icon, icon-btn), not elements of each row.
    const icon = el('div', { class: `file-icon ${isDir ? 'folder' : (GCODE_EXT.test(entry.name) ? 'gcode' : '')}` });
    const meta = isDir
      ? `${entry.children.length} item${entry.children.length === 1 ? '' : 's'} · ${entry.modified}`
      : (invalid ? 'Unreadable entry' : `${fmtSize(entry.size)} · ${entry.modified}`);
    const more = el('button', { class: 'icon-btn row-actions', title: 'Actions', 'aria-label': `Actions for ${entry.name}` });
    const row = el('div', { class: 'file-row', 'data-path': path },
      icon, el('div', { class: 'file-main' }, el('div', { class: 'file-name', text: entry.name, title: entry.name }), el('div', { class: 'file-meta', text: meta })), more);
    return { row, name: entry.name, isDir, invalid };
  }

  // One listener for every row: a folder of thousands keeps no closures per row.
  $('file-list').addEventListener('click', (e) => {
    const row = e.target.closest('.file-row');
    const shown = row ? shownRows.get(row.dataset.path) : null;
    if (!shown || shown.row !== row) return;
    const path = row.dataset.path;
    if (e.target.closest('.icon-btn')) {
      e.stopPropagation();
      shown.isDir ? folderActions(path, shown.name) : fileActions(path, shown.name);
    } else if (shown.isDir) {
      cwd = path.split('/');
      renderFiles();
    } else if (!shown.invalid) {
      openPreview(path, shown.name);
    }
  });

  function renderFiles() {
    if (currentView !== 'files' && tree) {
      // Drawn when shown: a hidden list costs nothing.
      filesStale = true;
      return;
    }
    filesStale = false;
    const folderPath = joinPath(cwd);
    if (shownFolder !== folderPath || !$('crumbs').childElementCount) renderCrumbs();
    if (!tree) { showMessage(connected ? 'Loading…' : 'Not connected'); return; }
    if (!Array.isArray(tree.children)) {
      showMessage('The G-code folder does not exist yet. Upload a file or create a folder to start it.');
      return;
    }
    const folder = nodeAt(cwd) || tree;
    if (shownFolder !== folderPath) {
      shownRows = new Map();
      sortedNames = null;
      selectedRow = null;
      $('file-list').replaceChildren();
    }
    const entries = sortedEntries(folder);
    if (!entries.length) { showMessage('This folder is empty.'); shownFolder = folderPath; return; }
    if (!shownRows.size) $('file-list').replaceChildren();
    shownFolder = folderPath;
    folderEntries = entries;
    drawRows(true);
  }

  // Only the rows in sight and some beyond are elements; spaces above and below stand for
  // the others. A folder of thousands then costs the page what one of a hundred does.
  const ROW_SPARE = 60;
  let rowHeight = 59;     // as drawn, measured
  let folderEntries = []; // the shown folder's entries in order
  function drawRows(measure) {
    const list = $('file-list');
    const n = folderEntries.length;
    const top = list.getBoundingClientRect().top;
    const first = Math.max(0, Math.min(n, Math.floor(-top / rowHeight) - ROW_SPARE));
    const last = Math.max(first, Math.min(n, Math.ceil((window.innerHeight - top) / rowHeight) + ROW_SPARE));
    const rows = new Map();
    const wanted = [];
    for (let i = first; i < last; i++) {
      const entry = folderEntries[i];
      const path = joinPath(cwd.concat(entry.name));
      const shows = Array.isArray(entry.children)
        ? `d|${entry.children.length}|${entry.modified}` : `f|${entry.size}|${entry.modified}`;
      let shown = shownRows.get(path);
      if (!shown || shown.shows !== shows) shown = { ...fileRow(entry, path), shows };
      rows.set(path, shown);
      wanted.push(shown.row);
    }
    // Rows gone or replaced leave first; then each row takes its place, moving only those
    // out of order.
    for (const [path, shown] of shownRows) if (rows.get(path) !== shown) shown.row.remove();
    shownRows = rows;
    let at = list.firstChild;
    for (const row of wanted) {
      if (at === row) at = at.nextSibling;
      else list.insertBefore(row, at);
    }
    while (at) { const next = at.nextSibling; at.remove(); at = next; }
    list.style.paddingTop = first ? `${first * rowHeight}px` : '';
    list.style.paddingBottom = last < n ? `${(n - last) * rowHeight}px` : '';
    markSelected();
    const sample = wanted.length > 1 ? wanted[1].offsetHeight : 0;
    if (measure && sample > 0 && Math.abs(sample - rowHeight) >= 1) {
      rowHeight = sample;
      drawRows(false);
    }
  }
  let drawQueued = false;
  function drawSoon() {
    if (drawQueued || currentView !== 'files' || !folderEntries.length) return;
    drawQueued = true;
    requestAnimationFrame(() => {
      drawQueued = false;
      if (currentView === 'files' && folderEntries.length) drawRows(false);
    });
  }
  document.addEventListener('scroll', drawSoon, { passive: true, capture: true });
  window.addEventListener('resize', drawSoon);

  function markSelected() {
    const shown = selected !== null ? shownRows.get(selected) : null;
    const row = shown ? shown.row : null;
    if (selectedRow === row) return;
    if (selectedRow) selectedRow.classList.remove('selected');
    if (row) row.classList.add('selected');
    selectedRow = row;
  }

  function openPreview(path, name) {
    selected = path;
    $('preview-title').textContent = name;
    $('preview').textContent = 'Loading…';
    const actions = $('preview-actions');
    actions.replaceChildren(
      el('button', { class: 'btn btn-primary', text: 'Download', onclick: () => startDownload(path) }),
      el('button', { class: 'btn', text: 'Rename', onclick: () => renameFile(path, name) }),
      el('button', { class: 'btn', text: 'Move', onclick: () => moveFile(path, name) }),
      el('button', { class: 'btn btn-danger', text: 'Delete', onclick: () => deleteFile(path, name) }));
    $('preview-card').classList.add('open');
    document.querySelector('.files-layout').classList.add('with-preview');
    send({ command: 'previewFile', filePath: path });
    markSelected();
  }

  function closePreview() {
    selected = null;
    $('preview-card').classList.remove('open');
    document.querySelector('.files-layout').classList.remove('with-preview');
    markSelected();
  }
  $('preview-close').addEventListener('click', closePreview);

  // The browser's own decoder where it has one: atob and a copy loop took most of the
  // page's time on a download.
  function decodeBase64(b64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  function showPreviewText(b64) {
    if (typeof b64 !== 'string') return;
    let text;
    try { text = new TextDecoder('utf-8').decode(decodeBase64(b64)); } catch (e) { text = '(not readable as text)'; }
    $('preview').textContent = text.length ? text + (text.split('\n').length > 50 ? '' : '') : '(empty file)';
  }

  function fileActions(path, name) {
    dialog(name, [el('p', { text: `In ${cwd.length ? joinPath(['G-code'].concat(cwd)) : 'G-code'}` })], [
      { text: 'Preview', action: () => openPreview(path, name) },
      { text: 'Download', action: () => startDownload(path) },
      { text: 'Rename', action: () => renameFile(path, name) },
      { text: 'Move', action: () => moveFile(path, name) },
      { text: 'Delete', cls: 'btn-danger', action: () => deleteFile(path, name) },
    ], true);
  }

  function folderActions(path, name) {
    dialog(name, [el('p', { text: 'Folder' })], [
      { text: 'Open', action: () => { cwd = path.split('/'); renderFiles(); } },
      { text: 'Delete', cls: 'btn-danger', action: () => deleteFolder(path, name) },
    ], true);
  }

  function validName(name) {
    return name.length > 0 && name !== '.' && name !== '..' && !/[\/\\\u0000]/.test(name);
  }

  function renameFile(path, name) {
    const input = el('input', { type: 'text', value: name, autocomplete: 'off', spellcheck: 'false', id: 'rename-input' });
    dialog('Rename file', [el('label', { class: 'field' }, el('span', { text: 'New name' }), input)], [
      { text: 'Rename', cls: 'btn-primary', action: () => {
        const newName = input.value.trim();
        if (!validName(newName)) { toast('A name cannot be empty or contain "/"', true); return false; }
        if (newName === name) return true;
        const parts = path.split('/'); parts[parts.length - 1] = newName;
        send({ command: 'renameFile', filePath: path, newName: joinPath(parts) });
        if (selected === path) closePreview();
        return true;
      } },
    ]);
    setTimeout(() => { input.focus(); const dot = name.lastIndexOf('.'); input.setSelectionRange(0, dot > 0 ? dot : name.length); }, 30);
  }

  function allFolders(node, parts, out) {
    out.push(parts);
    for (const c of node.children || []) {
      if (Array.isArray(c.children) && !c.name.startsWith('.')) allFolders(c, parts.concat(c.name), out);
    }
    return out;
  }

  function moveFile(path, name) {
    if (!tree || !Array.isArray(tree.children)) return;
    const select = el('select', { id: 'move-target' });
    const from = path.split('/').slice(0, -1).join('/');
    for (const parts of allFolders(tree, [], [])) {
      const value = joinPath(parts);
      const option = el('option', { value, text: joinPath(['G-code'].concat(parts)) });
      if (value === from) option.selected = true;
      select.append(option);
    }
    dialog(`Move ${name}`, [el('label', { class: 'field' }, el('span', { text: 'To folder' }), select)], [
      { text: 'Move', cls: 'btn-primary', action: () => {
        const dest = select.value ? `${select.value}/${name}` : name;
        if (dest !== path) {
          send({ command: 'moveFile', sourcePath: path, destPath: dest });
          if (selected === path) closePreview();
        }
        return true;
      } },
    ]);
  }

  function deleteFile(path, name) {
    dialog('Delete file?', [el('p', { text: `${name} will be deleted from the machine. This cannot be undone.` })], [
      { text: 'Delete', cls: 'btn-danger', action: () => {
        send({ command: 'deleteFile', filePath: path });
        if (selected === path) closePreview();
        return true;
      } },
    ]);
  }

  function deleteFolder(path, name) {
    dialog('Delete folder?', [el('p', { text: `${name} and everything in it will be deleted from the machine. This cannot be undone.` })], [
      { text: 'Delete folder', cls: 'btn-danger', action: () => {
        send({ command: 'deleteFolder', folderPath: path });
        if (selected && (selected === path || selected.startsWith(`${path}/`))) closePreview();
        return true;
      } },
    ]);
  }

  $('btn-newfolder').addEventListener('click', () => {
    const input = el('input', { type: 'text', placeholder: 'Folder name', autocomplete: 'off', spellcheck: 'false', id: 'folder-input' });
    dialog('New folder', [el('label', { class: 'field' }, el('span', { text: `In ${joinPath(['G-code'].concat(cwd))}` }), input)], [
      { text: 'Create', cls: 'btn-primary', action: () => {
        const name = input.value.trim();
        if (!validName(name)) { toast('A name cannot be empty or contain "/"', true); return false; }
        send({ command: 'createFolder', folderPath: joinPath(cwd.concat(name)) });
        return true;
      } },
    ]);
    setTimeout(() => input.focus(), 30);
  });

  // ---- transfers (one upload and one download at a time, as the server keeps them)

  // CRC-32 eight bytes at a step (eight tables): the whole file is read for it before
  // the first piece, and a byte at a time took a second per 50 MB.
  const CRC_TABLES = (() => {
    const t = [];
    for (let k = 0; k < 8; k++) t.push(new Uint32Array(256));
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      t[0][n] = c >>> 0;
    }
    for (let n = 0; n < 256; n++) {
      for (let k = 1; k < 8; k++) t[k][n] = (t[k - 1][n] >>> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
  })();
  function crc32(crc, bytes) {
    const [t0, t1, t2, t3, t4, t5, t6, t7] = CRC_TABLES;
    let c = (crc ^ 0xFFFFFFFF) >>> 0;
    let i = 0;
    const n = bytes.length;
    for (; i + 8 <= n; i += 8) {
      const a = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
      const b = bytes[i + 4] | (bytes[i + 5] << 8) | (bytes[i + 6] << 16) | (bytes[i + 7] << 24);
      c = t7[a & 0xFF] ^ t6[(a >>> 8) & 0xFF] ^ t5[(a >>> 16) & 0xFF] ^ t4[a >>> 24]
        ^ t3[b & 0xFF] ^ t2[(b >>> 8) & 0xFF] ^ t1[(b >>> 16) & 0xFF] ^ t0[b >>> 24];
    }
    for (; i < n; i++) c = t0[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  }

  function transferRow(name, kind) {
    const bar = el('div', { class: 'progress-bar' });
    const status = el('span', { class: 'transfer-status', text: 'Waiting…' });
    const cancel = el('button', { class: 'icon-btn', title: 'Cancel', text: '✕' });
    const row = el('div', { class: 'transfer', 'data-kind': kind },
      el('div', { class: 'transfer-name', text: `${kind === 'up' ? '↑' : '↓'} ${name}`, title: name }),
      el('div', { class: 'transfer-side' }, status, cancel),
      el('div', { class: 'progress' }, bar));
    $('transfers').append(row);
    return {
      row, cancel,
      set(fraction, text) { bar.style.width = `${Math.round(fraction * 100)}%`; status.textContent = text; },
      finish(ok, text) {
        row.classList.add(ok ? 'done' : 'failed');
        bar.style.width = '100%';
        status.textContent = text;
        cancel.textContent = '✕';
        cancel.title = 'Dismiss';
        cancel.onclick = () => row.remove();
        if (ok) setTimeout(() => row.remove(), 6000);
      },
    };
  }

  const uploads = [];
  let upload = null; // the one in progress

  $('upload-input').addEventListener('change', (e) => {
    for (const file of e.target.files) {
      const target = joinPath(cwd.concat(file.name));
      const ui = transferRow(file.name, 'up');
      const item = { file, target, ui, cancelled: false };
      ui.cancel.onclick = () => cancelUpload(item);
      uploads.push(item);
    }
    e.target.value = '';
    nextUpload();
  });

  function cancelUpload(item) {
    item.cancelled = true;
    if (upload === item) send({ command: 'uploadCancel' });
    const i = uploads.indexOf(item);
    if (i >= 0) uploads.splice(i, 1);
    item.ui.finish(false, 'Cancelled');
    if (upload === item) { upload = null; nextUpload(); }
  }

  function waitForRoom() {
    return new Promise((resolve) => {
      const check = () => (!ws || ws.readyState !== WebSocket.OPEN || ws.bufferedAmount < MAX_BUFFERED) ? resolve() : setTimeout(check, 4);
      check();
    });
  }

  // The file's bytes in the browser's own read pieces (large, not aligned), at most
  // file.size of them.
  async function* readFile(file) {
    const reader = file.stream().getReader();
    let left = file.size;
    try {
      while (left > 0) {
        const { done, value } = await reader.read();
        if (done) return;
        const bytes = value.length > left ? value.subarray(0, left) : value;
        left -= bytes.length;
        yield bytes;
      }
    } finally {
      reader.cancel().catch(() => {});
    }
  }

  // Pieces of CHUNK_BYTES (the last one shorter) cut from the read pieces; only a piece
  // that straddles two reads is copied.
  async function* pieces(blocks) {
    let carry = null;
    let carried = 0;
    for await (const block of blocks) {
      let at = 0;
      if (carry) {
        const take = Math.min(CHUNK_BYTES - carried, block.length);
        carry.set(block.subarray(0, take), carried);
        carried += take;
        at = take;
        if (carried < CHUNK_BYTES) continue;
        yield carry;
        carry = null;
      }
      for (; at + CHUNK_BYTES <= block.length; at += CHUNK_BYTES) yield block.subarray(at, at + CHUNK_BYTES);
      if (at < block.length) {
        carry = new Uint8Array(CHUNK_BYTES);
        carry.set(block.subarray(at));
        carried = block.length - at;
      }
    }
    if (carry) yield carry.subarray(0, carried);
  }

  // What was read, let go of piece by piece as it is sent.
  async function* kept(blocks) { while (blocks.length) yield blocks.shift(); }

  async function nextUpload() {
    if (upload || !uploads.length || !connected) return;
    const item = upload = uploads.shift();
    const { file, target, ui } = item;
    try {
      // The machine refuses to write over a folder without a word: say so here.
      const parts = target.split('/');
      if (nodeAt(parts)) throw new Error('A folder has this name');
      ui.set(0, 'Checking…');
      // The checksum first: the server compares it with what it received. Reading is
      // the slow part in the browser, so a file that is not too large is read once and
      // sent from what was read.
      let crc = 0;
      const keep = file.size <= KEEP_BYTES ? [] : null;
      for await (const block of readFile(file)) {
        crc = crc32(crc, block);
        if (keep) keep.push(block);
        if (item.cancelled) return;
      }
      const checksum = crc.toString(16).padStart(8, '0');
      if (!send({ command: 'startUpload', fileName: target, totalSize: file.size, checksum })) throw new Error('Not connected');
      // The message as the page's send() would write it, without quoting the base64
      // text (it needs none).
      const head = `{"command":"uploadChunk","fileName":${JSON.stringify(target)},"chunkData":"`;
      let off = 0;
      let shown = 0;
      for await (const bytes of pieces(keep ? kept(keep) : readFile(file))) {
        await waitForRoom();
        if (item.cancelled || upload !== item) return;
        if (!ws || ws.readyState !== WebSocket.OPEN) throw new Error('Not connected');
        ws.send(`${head}${toBase64(bytes)}","offset":${off}}`);
        off += bytes.length;
        const now = performance.now();
        if (now - shown >= PROGRESS_MS || off === file.size) {
          shown = now;
          ui.set(off / Math.max(1, file.size), `${fmtSize(off)} of ${fmtSize(file.size)}`);
        }
      }
      await waitForRoom();
      if (item.cancelled || upload !== item) return;
      send({ command: 'finishUpload' });
      // The server answers a failed check with uploadError and a success with nothing;
      // the tree asked for next tells them apart (messages are answered in order).
      item.awaitingTree = true;
      ui.set(1, 'Verifying…');
      send({ command: 'refreshFileList' });
    } catch (e) {
      if (upload === item) {
        ui.finish(false, String(e.message || e));
        upload = null;
        nextUpload();
      }
    }
  }

  function treeFile(path) {
    const parts = path.split('/');
    const folder = nodeAt(parts.slice(0, -1));
    return folder && Array.isArray(folder.children) ? folder.children.find((c) => c.name === parts[parts.length - 1] && !Array.isArray(c.children)) : null;
  }

  function pendingUploadCheck() {
    if (!upload || !upload.awaitingTree) return;
    // A tree sent for someone else's change may come first: only the file itself, at
    // its full size, tells that this upload landed.
    if (nodeAt(upload.target.split('/'))) { uploadFailed('A folder has this name'); return; }
    const node = treeFile(upload.target);
    if (!node || Number(node.size) !== upload.file.size) return;
    const item = upload;
    upload = null;
    item.ui.finish(true, `Uploaded · ${fmtSize(item.file.size)}`);
    toast(`${item.file.name} uploaded`);
    nextUpload();
  }

  function uploadFailed(message) {
    if (!upload) { toast(`Upload failed: ${message}`, true); return; }
    const item = upload;
    upload = null;
    item.ui.finish(false, message);
    toast(`${item.file.name}: ${message}`, true);
    nextUpload();
  }

  let download = null;
  let downloads = 0;

  // A download's blobs are made by a worker: a blob of 4 MiB held the page's thread for
  // 20-40 ms while the socket's pieces waited, a third of a download's time. A buffer goes
  // there and comes back with its blob, never copied; a finished download waits here, by
  // its number, until its last blob is back.
  const blobJobs = new Map();
  // Used only once it has answered: a worker that cannot start leaves the blobs to this thread.
  let blobWorker = null;
  try {
    const worker = new Worker('blobs.js');
    worker.onmessage = (e) => {
      if (e.data === 'ready') blobWorker = worker;
      else if (blobWorker === worker) blobMade(e.data);
    };
    worker.onerror = () => {
      if (blobWorker !== worker) return;
      // The buffers it held are gone with it: the downloads that had any there fail.
      blobWorker = null;
      worker.terminate();
      for (const d of [...blobJobs.values()]) if (d.making) failDownload(d);
    };
    worker.postMessage('hello');
  } catch (e) {
    blobWorker = null;
  }

  function blobMade(m) {
    const d = blobJobs.get(m && m.id);
    if (!d) return;
    if (!(m.blob instanceof Blob)) {
      failDownload(d);
      return;
    }
    d.blobs[m.index] = m.blob;
    if (m.buf instanceof ArrayBuffer && m.buf.byteLength === BLOB_BYTES && !d.done) d.spare.push(m.buf);
    if (--d.making === 0 && d.done) saveDownload(d);
  }

  function failDownload(d) {
    if (download === d) send({ command: 'downloadCancel' });
    dropDownload(d);
    d.ui.finish(false, 'Download failed');
  }

  function dropDownload(d) {
    blobJobs.delete(d.id);
    if (download === d) download = null;
  }

  function startDownload(path) {
    if (download) { toast('A download is already running', true); return; }
    const name = path.split('/').pop();
    const ui = transferRow(name, 'down');
    download = { id: ++downloads, path, name, ui, started: false, blobs: [], buf: null, spare: [], making: 0,
                 done: false, used: 0, received: 0, total: 0, shown: 0 };
    const mine = download;
    blobJobs.set(mine.id, mine);
    ui.cancel.onclick = () => {
      if (download === mine) send({ command: 'downloadCancel' });
      dropDownload(mine);
      ui.finish(false, 'Cancelled');
    };
    if (!send({ command: 'downloadFile', filePath: path })) {
      dropDownload(mine);
      ui.finish(false, 'Not connected');
    }
  }

  // Pieces before the download's start are the tail of one this page gave up: the server
  // sends a new download's start after everything of the one before.
  function downloadStarted(msg) {
    if (!download || download.started) return;
    download.started = true;
    download.total = Number(msg.totalSize) || 0;
    download.ui.set(0, `0 of ${fmtSize(download.total)}`);
  }

  function downloadChunk(msg) {
    if (!download || !download.started || typeof msg.chunkData !== 'string') return;
    if (Number(msg.offset) !== download.received) {
      download.ui.finish(false, 'Pieces out of order');
      send({ command: 'downloadCancel' });
      dropDownload(download);
      return;
    }
    const d = download;
    // Decoded into one buffer, which becomes a blob whenever it is full: a fresh array per
    // piece cost the page more than the decoding.
    const b64 = msg.chunkData;
    if (d.buf && d.used + Math.ceil(b64.length / 4) * 3 > d.buf.length) flushDownload(d);
    if (!d.buf) d.buf = new Uint8Array(d.spare.length ? d.spare.pop() : new ArrayBuffer(BLOB_BYTES));
    let written;
    if (typeof d.buf.setFromBase64 === 'function') {
      written = d.buf.subarray(d.used).setFromBase64(b64).written;
    } else {
      const bytes = decodeBase64(b64);
      d.buf.set(bytes, d.used);
      written = bytes.length;
    }
    d.used += written;
    d.received += written;
    const now = performance.now();
    if (now - d.shown >= PROGRESS_MS) {
      d.shown = now;
      d.ui.set(d.total ? d.received / d.total : 1, `${fmtSize(d.received)} of ${fmtSize(d.total)}`);
    }
  }

  function flushDownload(d) {
    if (!d.used) return;
    if (blobWorker) {
      const buf = d.buf.buffer;
      blobWorker.postMessage({ id: d.id, index: d.blobs.length, buf, used: d.used }, [buf]);
      d.buf = null;
      d.blobs.push(null);
      d.making++;
    } else {
      d.blobs.push(new Blob([d.buf.subarray(0, d.used)]));
    }
    d.used = 0;
  }

  function downloadComplete() {
    if (!download || !download.started) return;
    const d = download;
    download = null;
    flushDownload(d);
    // The row's Cancel keeps this record alive: it keeps no buffers once done.
    d.buf = null;
    d.spare = [];
    d.done = true;
    if (!d.making) saveDownload(d);
  }

  function saveDownload(d) {
    blobJobs.delete(d.id);
    const blob = new Blob(d.blobs, { type: 'application/octet-stream' });
    d.blobs = [];
    const url = URL.createObjectURL(blob);
    const a = el('a', { href: url, download: d.name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    d.ui.finish(true, `Downloaded · ${fmtSize(d.received)}`);
  }

  function failTransfers(reason) {
    if (upload) { upload.ui.finish(false, reason); upload = null; }
    for (const item of uploads.splice(0)) item.ui.finish(false, reason);
    if (download) { download.ui.finish(false, reason); dropDownload(download); }
  }

  // ---------------------------------------------------------------- tools

  let tools = [];

  function imageUrl(b64) {
    if (typeof b64 !== 'string' || !b64) return 'icon.svg';
    // The bytes are stored as sent; the type is read from their first bytes.
    const head = b64.slice(0, 16);
    const type = head.startsWith('/9j/') ? 'image/jpeg' : head.startsWith('R0lG') ? 'image/gif'
      : head.startsWith('UklG') ? 'image/webp' : head.startsWith('PHN2') || head.startsWith('PD94') ? 'image/svg+xml' : 'image/png';
    return `data:${type};base64,${b64}`;
  }

  function changerText(t) {
    const atc = Number(t.atc_assignment) || 0;
    return atc > 0 ? `Changer ${atc} · slot ${Number(t.atc_slot) || 0}` : 'Manual';
  }

  function renderTools(list) {
    if (!Array.isArray(list)) return;
    tools = list;
    const grid = $('tool-grid');
    grid.replaceChildren();
    if (!list.length) {
      grid.append(el('div', { class: 'card empty-state', text: 'No tools yet. Add the first one.' }));
      return;
    }
    for (const t of list) {
      const number = Number(t.tool_number);
      const card = el('div', { class: 'card tool-card', 'data-tool': number, tabindex: 0 },
        el('img', { class: 'tool-pic', src: imageUrl(t.image_data), alt: `Tool ${number}` }),
        el('div', { class: 'tool-main' },
          el('div', { class: 'tool-num', text: `T${number}` }),
          el('div', { class: 'tool-desc', text: String(t.description ?? '') || '(no description)' }),
          el('div', { class: 'tool-facts' },
            el('span', { class: 'chip' }, 'Ø ', el('strong', { text: `${(Number(t.diameter) || 0).toFixed(3)} mm` })),
            el('span', { class: 'chip' }, 'Length ', el('strong', { text: `${(Number(t.length) || 0).toFixed(3)} mm` })),
            el('span', { class: 'chip', text: changerText(t) }))));
      card.addEventListener('click', () => editTool(number));
      card.addEventListener('keydown', (e) => { if (e.key === 'Enter') editTool(number); });
      grid.append(card);
    }
    // An open editor follows the table.
    if (editing !== null && !$('modal').hidden) {
      const t = tools.find((x) => Number(x.tool_number) === editing);
      const pic = document.getElementById('edit-pic');
      if (t && pic) pic.src = imageUrl(t.image_data);
    }
  }

  let editing = null;

  function editTool(number) {
    const t = tools.find((x) => Number(x.tool_number) === number);
    if (!t) return;
    editing = number;
    const desc = el('input', { type: 'text', id: 'edit-desc', value: String(t.description ?? ''), maxlength: DESCRIPTION_CHARS, autocomplete: 'off' });
    const num = el('input', { type: 'number', id: 'edit-num', value: number, min: 1, step: 1, inputmode: 'numeric' });
    const changer = el('select', { id: 'edit-changer' });
    changer.append(el('option', { value: 0, text: 'Manual' }));
    for (let i = 1; i <= 4; i++) changer.append(el('option', { value: i, text: `Tool changer ${i}` }));
    changer.value = String(Number(t.atc_assignment) || 0);
    const slot = el('input', { type: 'number', id: 'edit-slot', value: Number(t.atc_slot) || 0, min: 0, max: ATC_SLOTS, step: 1, inputmode: 'numeric' });
    const syncSlot = () => { slot.disabled = changer.value === '0'; };
    changer.addEventListener('change', syncSlot);
    syncSlot();
    const picInput = el('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp', hidden: true, id: 'edit-pic-input' });
    picInput.addEventListener('change', async () => {
      const file = picInput.files[0];
      if (!file) return;
      if (file.size >= 1024 * 1024) { toast('Pictures must be smaller than 1 MB', true); return; }
      const bytes = new Uint8Array(await file.arrayBuffer());
      send({ command: 'updateToolImage', tool_number: number, image_data: toBase64(bytes) });
      toast('Picture sent');
    });
    const pic = el('img', { class: 'tool-pic', id: 'edit-pic', src: imageUrl(t.image_data), alt: `Tool ${number}` });
    const picButton = el('label', { class: 'btn' }, 'Change picture', picInput);

    dialog(`Tool T${number}`, [
      el('div', { class: 'tool-edit-head' }, pic, el('div', { class: 'field' }, el('span', { text: 'Picture' }), picButton)),
      el('label', { class: 'field' }, el('span', { text: 'Description' }), desc),
      el('div', { class: 'field-row' },
        el('label', { class: 'field' }, el('span', { text: 'Changer' }), changer),
        el('label', { class: 'field' }, el('span', { text: 'Slot' }), slot)),
      el('label', { class: 'field' }, el('span', { text: 'Tool number' }), num),
    ], [
      { text: 'Delete', cls: 'btn-danger', left: true, action: () => { confirmDeleteTool(number); return true; } },
      { text: 'Save', cls: 'btn-primary', action: () => {
        const newNumber = Number(num.value);
        if (!Number.isInteger(newNumber) || newNumber < 1) { toast('The tool number must be a whole number from 1', true); return false; }
        if (newNumber !== number && tools.some((x) => Number(x.tool_number) === newNumber)) { toast(`Tool ${newNumber} exists already`, true); return false; }
        const atc = Number(changer.value);
        const slotNo = atc ? Number(slot.value) : 0;
        if (atc && (!Number.isInteger(slotNo) || slotNo < 1 || slotNo > ATC_SLOTS)) { toast(`The slot must be a whole number from 1 to ${ATC_SLOTS}`, true); return false; }
        if (desc.value !== String(t.description ?? '')) send({ command: 'updateTool', tool_number: number, field: 'description', value: desc.value });
        if (atc !== (Number(t.atc_assignment) || 0)) send({ command: 'updateTool', tool_number: number, field: 'atc_assignment', value: atc });
        if (slotNo !== (Number(t.atc_slot) || 0)) send({ command: 'updateTool', tool_number: number, field: 'atc_slot', value: slotNo });
        if (newNumber !== number) send({ command: 'changeToolNum', old_number: number, new_number: newNumber });
        toast(`Tool T${newNumber} saved`);
        return true;
      } },
    ], false, () => { editing = null; });
  }

  function confirmDeleteTool(number) {
    dialog(`Delete tool T${number}?`, [el('p', { text: 'The tool and its picture are removed from the tool table.' })], [
      { text: 'Delete tool', cls: 'btn-danger', action: () => { send({ command: 'deleteTool', tool_number: number }); return true; } },
    ]);
  }

  $('btn-addtool').addEventListener('click', () => {
    send({ command: 'addTool' });
    toast('Tool added');
  });

  // ---------------------------------------------------------------- dialog and toast

  let onDialogClose = null;
  function closeDialog() {
    $('modal').hidden = true;
    const cb = onDialogClose;
    onDialogClose = null;
    if (cb) cb();
  }

  // buttons: [{text, cls, action -> false keeps the dialog open, left}]
  function dialog(title, body, buttons, menu = false, onClose = null) {
    if (!$('modal').hidden) closeDialog();
    onDialogClose = onClose;
    $('modal-title').textContent = title;
    $('modal-body').replaceChildren(...body);
    const actions = $('modal-actions');
    actions.replaceChildren();
    const left = buttons.filter((b) => b.left);
    for (const b of left) actions.append(el('button', { class: `btn ${b.cls || ''}`, text: b.text, onclick: () => { if (b.action() !== false) closeDialog(); } }));
    if (left.length) actions.append(el('span', { class: 'spacer' }));
    actions.append(el('button', { class: 'btn', text: menu ? 'Close' : 'Cancel', onclick: closeDialog }));
    for (const b of buttons.filter((x) => !x.left)) {
      actions.append(el('button', { class: `btn ${b.cls || ''}`, text: b.text, onclick: () => { if (b.action() !== false && !$('modal').hidden) closeDialog(); } }));
    }
    $('modal').hidden = false;
    const first = $('modal-body').querySelector('input[type=text]');
    for (const input of $('modal-body').querySelectorAll('input')) {
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') { const primary = actions.querySelector('.btn-primary'); if (primary) primary.click(); }
      });
    }
    return first;
  }
  $('modal').addEventListener('click', (e) => { if (e.target === $('modal')) closeDialog(); });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('modal').hidden) closeDialog(); });

  let toastTimer = 0;
  function toast(text, bad = false) {
    const t = $('toast');
    t.textContent = text;
    t.classList.toggle('bad', bad);
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, 3500);
  }

  // ---------------------------------------------------------------- start

  $('about-host').textContent = location.host || wsHost;
  renderFiles();
  const first = (location.hash || '').slice(1);
  showView(['machine', 'files', 'tools', 'camera', 'about'].includes(first) ? first : 'machine');
  connect();
})();
