// The web page's blob maker: turns the buffers of a download into blobs off the page's
// thread and hands each buffer back with its blob.
'use strict';
onmessage = (e) => {
  const m = e.data;
  if (m === 'hello') {
    postMessage('ready');
    return;
  }
  postMessage({ id: m.id, index: m.index, blob: new Blob([new Uint8Array(m.buf, 0, m.used)]), buf: m.buf }, [m.buf]);
};
