// Makes a download's blobs for the page, off its thread. A buffer comes in and goes back
// with its blob, moved both ways, never copied; a blob the browser refuses comes back as
// none, so the page can fail that download instead of waiting for it.
'use strict';

onmessage = (e) => {
  const m = e.data;
  if (m === 'hello') { postMessage('ready'); return; }
  let blob = null;
  try { blob = new Blob([new Uint8Array(m.buf, 0, m.used)]); } catch (err) { blob = null; }
  postMessage({ id: m.id, index: m.index, blob, buf: m.buf }, [m.buf]);
};
