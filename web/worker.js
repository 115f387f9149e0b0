// The viewer's worker: it holds the WebAssembly module (createRfxView, put
// before this script in the same worker), mounts the files the page hands it
// (WORKERFS: read in slices through FileReaderSync when the filter asks,
// never whole), and answers the page's messages. A search, an export and
// the check of the whole file read in slices, between which the worker
// answers what came meanwhile (rows to show, a cancel).
'use strict';

let rfx = null;            // the module
let viewer = 0;            // the open file's viewer, 0 when none
let records = 0;
let foreground = null;     // a search or an export the user is waiting for
let check = null;          // the reading of every record for the warnings
let pumping = false;
const MOUNT = '/in';
const FIRST_ROWS = 64;     // sent with the description: more than a screen

const ready = createRfxView().then((module) => {
  rfx = module;
  rfx.FS.mkdir(MOUNT);
  rfx.FS.filesystems.WORKERFS.stream_ops.read = cachedRead;
});

// ---- reading the files ------------------------------------------------------
//
// Each read through FileReaderSync costs about a millisecond, whatever its
// size, and the filter's reads are many and small: the open walks the block
// headers once per block, a record's memo lies elsewhere. The files are
// therefore read in chunks of CHUNK bytes kept in a small cache (the most
// recently used CACHE_CHUNKS of each file, 16 MB), and a read that goes on where
// a chunk still kept ended, forwards or backwards (the records of a data
// block are read from its end), fetches AHEAD chunks at once that way. Nothing else of a file
// is ever held: a large file is never read whole.
const CHUNK = 128 * 1024;
const CACHE_CHUNKS = 128;
const AHEAD = 16;
const syncReader = new FileReaderSync();
const caches = new Map();  // file -> { chunks, lastFetched }, for the files mounted

function fetchChunks(cache, file, first, count) {
  const start = first * CHUNK;
  const bytes = new Uint8Array(syncReader.readAsArrayBuffer(file.slice(start, Math.min(file.size, start + count * CHUNK))));
  for (let i = 0; i < count && i * CHUNK < bytes.length; i++) {
    cache.chunks.set(first + i, bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK)));
  }
  while (cache.chunks.size > CACHE_CHUNKS) cache.chunks.delete(cache.chunks.keys().next().value);
}

function chunkOf(file, index) {
  let cache = caches.get(file);
  if (!cache) {
    cache = { chunks: new Map() };
    caches.set(file, cache);
  }
  let chunk = cache.chunks.get(index);
  if (chunk) {
    // Most recently used last: the Map keeps the order of insertion.
    cache.chunks.delete(index);
    cache.chunks.set(index, chunk);
    return chunk;
  }
  // Reading goes on from a chunk still kept (the records, their memos and
  // the block headers are read side by side, each in order).
  if (cache.chunks.has(index - 1)) {
    fetchChunks(cache, file, index, AHEAD);
  } else if (cache.chunks.has(index + 1)) {
    const first = Math.max(0, index - AHEAD + 1);
    fetchChunks(cache, file, first, index - first + 1);
  } else {
    fetchChunks(cache, file, index, 1);
  }
  return cache.chunks.get(index);
}

// WORKERFS's read, through the cache.
function cachedRead(stream, buffer, offset, length, position) {
  const file = stream.node.contents;
  const end = Math.min(file.size, position + length);
  let done = 0;
  for (let at = position; at < end;) {
    const index = Math.floor(at / CHUNK);
    const chunk = chunkOf(file, index);
    const from = at - index * CHUNK;
    const n = Math.min(end - at, chunk.length - from);
    buffer.set(chunk.subarray(from, from + n), offset + done);
    done += n;
    at += n;
  }
  return done;
}

// Calls `fn` with the C strings of `texts`, freed after.
function withStrings(texts, fn) {
  const pointers = texts.map((text) => {
    const size = rfx.lengthBytesUTF8(text) + 1;
    const pointer = rfx._malloc(size);
    rfx.stringToUTF8(text, pointer, size);
    return pointer;
  });
  try {
    return fn(...pointers);
  } finally {
    pointers.forEach((pointer) => rfx._free(pointer));
  }
}

function endTask(task) {
  if (task && task.handle) rfx._rfxview_task_delete(task.handle);
}

function closeFile() {
  endTask(foreground);
  endTask(check);
  foreground = check = null;
  if (viewer) rfx._rfxview_delete(viewer);
  viewer = 0;
  caches.clear();
  try {
    rfx.FS.unmount(MOUNT);
  } catch (e) {
    // nothing was mounted
  }
}

// Opens the first of `files` the filter describes, with the others beside
// it (a memo file the database names); the first file's message otherwise.
function open(files, encoding) {
  closeFile();
  rfx.FS.mount(rfx.FS.filesystems.WORKERFS, { files }, MOUNT);
  let first = null;
  for (const file of files) {
    const candidate = rfx._rfxview_new();
    const info = JSON.parse(withStrings([MOUNT + '/' + file.name, encoding],
      (path, name) => rfx.UTF8ToString(rfx._rfxview_open(candidate, path, name))));
    if (!info.error) {
      // The first rows go with the description, before the records are
      // counted (a few hundred reads on a large file).
      viewer = candidate;
      const first = rfx.UTF8ToString(rfx._rfxview_rows(viewer, 0, FIRST_ROWS));
      postMessage({ type: 'opened', info, first });
      const counted = JSON.parse(rfx.UTF8ToString(rfx._rfxview_count(viewer)));
      records = counted.records;
      postMessage({ type: 'counted', counted });
      check = startTask(0, '', -1, 'check');
      schedule();
      return;
    }
    rfx._rfxview_delete(candidate);
    if (!first) first = info;
  }
  postMessage({ type: 'opened', info: first || { error: 'rfxdump: no file chosen' } });
}

function startTask(kind, argument, column, name) {
  const handle = withStrings([argument], (text) => rfx._rfxview_task(viewer, kind, text, column));
  if (!handle) {
    postMessage({ type: 'failed', task: name, message: rfx.UTF8ToString(rfx._rfxview_result(viewer)) });
    return null;
  }
  // Slices start small and grow to about 50 ms each.
  return { handle, name, slice: 2000, read: 0 };
}

// Reads one slice of `task`; returns true when it is done.
function stepTask(task) {
  const started = performance.now();
  const pointer = rfx._rfxview_step(task.handle, task.slice);
  const elapsed = performance.now() - started;
  const factor = elapsed < 25 ? 2 : elapsed > 100 ? 0.5 : 1;
  task.slice = Math.max(500, Math.min(200000, Math.round(task.slice * factor)));
  task.read = rfx._rfxview_task_records(task.handle);
  if (task.name === 'export') {
    const size = rfx._rfxview_step_size(task.handle);
    const bytes = rfx.HEAPU8.slice(pointer, pointer + size);
    postMessage({ type: 'chunk', bytes }, [bytes.buffer]);
  } else if (task.name === 'search') {
    const hits = JSON.parse(rfx.UTF8ToString(pointer)).hits;
    if (hits.length) postMessage({ type: 'hits', hits });
  }
  return rfx._rfxview_task_done(task.handle) !== 0;
}

function finish(task) {
  const warnings = JSON.parse(rfx.UTF8ToString(rfx._rfxview_task_warnings(task.handle)));
  postMessage({ type: 'done', task: task.name, records: task.read, warnings });
  endTask(task);
}

// Runs slices until no task is left, yielding to the page's messages after
// each (a message port answers sooner than a timer).
const channel = new MessageChannel();
channel.port1.onmessage = pump;
function schedule() {
  if (!pumping && (foreground || check)) {
    pumping = true;
    channel.port2.postMessage(0);
  }
}

function pump() {
  pumping = false;
  const task = foreground || check;
  if (!task) return;
  if (!stepTask(task)) {
    postMessage({ type: 'progress', task: task.name, read: task.read, total: records });
  } else {
    finish(task);
    if (task === foreground) foreground = null;
    else check = null;
  }
  schedule();
}

function cancel(name) {
  if (foreground && foreground.name === name) {
    endTask(foreground);
    foreground = null;
    postMessage({ type: 'cancelled', task: name });
  }
}

function handle(message) {
  switch (message.type) {
    case 'open':
      open(message.files, message.encoding);
      break;
    case 'rows':
      if (!viewer) break;
      postMessage({
        type: 'rows', id: message.id, first: message.first,
        rows: rfx.UTF8ToString(rfx._rfxview_rows(viewer, message.first, message.count)),
      });
      break;
    case 'search':
    case 'export':
      if (!viewer) break;
      cancel(foreground ? foreground.name : '');
      foreground = message.type === 'search'
        ? startTask(1, message.needle, message.column, 'search')
        : startTask(2, message.format, -1, 'export');
      schedule();
      break;
    case 'cancel':
      cancel(message.task);
      break;
    default:
      break;
  }
}

onmessage = (event) => {
  ready.then(() => handle(event.data));
};
