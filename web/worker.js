// The viewer's worker: it holds the WebAssembly module (createRfxView, put
// before this script in the same worker, with shares.js), mounts the files the page hands it
// (WORKERFS: read in slices through FileReaderSync when the filter asks,
// never whole), and answers the page's messages. A search, an export and
// the check of the whole file read in slices, between which the worker
// answers what came meanwhile (rows to show, a cancel).
//
// A search or an export of a large file is split by its data blocks among
// helpers: the same script, started by this worker as workers of its own
// (named 'helper'), each with its own module and chunk cache over the same
// files, each reading one share of the records while this worker reads the
// first. Their hits reach the page in record order, their progress summed.
// An export's helper writes its records alone, as rows after the first;
// every worker hands each piece of an export to a Blob at once (kept by the
// browser, outside the page), and the page joins the parts in order: this
// worker's beginning and rows, each helper's rows, this worker's end.
'use strict';

let rfx = null;            // the module
let viewer = 0;            // the open file's viewer, 0 when none
let records = 0;
let foreground = null;     // a search or an export the user is waiting for
let check = null;          // the reading of every record for the warnings
let pumping = false;
let opened = null;         // { files, encoding, name }: what a helper opens
let blockCounts = [];      // the open file's data blocks' record counts, as count() found them
let source = null;         // this script, as the page gave it: what helpers run
const MOUNT = '/in';
const FIRST_ROWS = 64;     // sent with the description: more than a screen
const HELPER = self.name === 'helper';
// The workers a search is split among, this one with them (the fewest
// records a share may hold are shares.js's). Every buffer
// a worker reads the file into stays in the page's memory until that
// worker's collector runs, which it does only once some 64 MB of them have
// piled up: on the table in bench/ (208 MB) a third worker took the search
// from 3.4 s to 2.6 s but the page's peak from about 270 MB to over 300 MB,
// more than the page may take.
const MOST_SHARES = 2;
const EXPORT_STEP_BYTES = 1 << 20;
// An export the page writes into a file as it comes (see page.js) is read
// by this worker alone, in order, and stays at most this many bytes ahead
// of what the page has written: nothing of it piles up.
const STREAM_AHEAD_BYTES = 4 << 20;
// The tasks a read in shares is made for, by their kind (see rfxview_task).
const TASK_NAMES = { 1: 'search', 2: 'export', 3: 'sort' };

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
// recently used CACHE_CHUNKS of each file, 16 MB; 6 MB in a helper), and a read that goes on where
// a chunk still kept ended, forwards or backwards (the records of a data
// block are read from its end), fetches AHEAD chunks at once that way. Nothing else of a file
// is ever held: a large file is never read whole.
const CHUNK = 128 * 1024;
const CACHE_CHUNKS = HELPER ? 48 : 128;
const AHEAD = 16;
// A helper, which reads a share of the file, keeps fewer chunks, since
// every worker's memory is the page's. But the filter finds a data block by
// walking the chain of block headers from the first (a 2 MB block of the
// table in bench/ has one in every 16 chunks), which in a share far into
// the file would push out the chunks being read and be fetched again for
// every block. A helper therefore reads a small read that neither a chunk
// kept nor a page beside it leads to (a header, the first read of a run) as
// one PAGE, and keeps the last CACHE_PAGES of those apart from the chunks.
const PAGE = 4096;
const CACHE_PAGES = HELPER ? 1024 : 0;
const syncReader = new FileReaderSync();
const caches = new Map();  // file -> { chunks, pages }, for the files mounted

function fetchChunks(cache, file, first, count) {
  const start = first * CHUNK;
  const bytes = new Uint8Array(syncReader.readAsArrayBuffer(file.slice(start, Math.min(file.size, start + count * CHUNK))));
  for (let i = 0; i < count && i * CHUNK < bytes.length; i++) {
    cache.chunks.set(first + i, bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK)));
  }
  while (cache.chunks.size > CACHE_CHUNKS) cache.chunks.delete(cache.chunks.keys().next().value);
}

function cacheOf(file) {
  let cache = caches.get(file);
  if (!cache) {
    cache = { chunks: new Map(), pages: new Map() };
    caches.set(file, cache);
  }
  return cache;
}

// The entry `key` of `map`, made the most recently used (the Map keeps the
// order of insertion); undefined when it is not kept.
function touch(map, key) {
  const value = map.get(key);
  if (value) {
    map.delete(key);
    map.set(key, value);
  }
  return value;
}

// The page that holds the `length` bytes at `at` when a helper reads them
// as one (see PAGE), null when they are read through the chunks.
function pageOf(file, cache, at, length) {
  if (!CACHE_PAGES) return null;
  const index = Math.floor(at / PAGE);
  if (at + length > (index + 1) * PAGE) return null;
  const kept = touch(cache.pages, index);
  if (kept) return { start: index * PAGE, bytes: kept };
  const chunk = Math.floor(at / CHUNK);
  if (cache.chunks.has(chunk) || cache.chunks.has(chunk - 1) || cache.chunks.has(chunk + 1) ||
      cache.pages.has(index - 1) || cache.pages.has(index + 1)) return null;
  const bytes = new Uint8Array(syncReader.readAsArrayBuffer(file.slice(index * PAGE, (index + 1) * PAGE)));
  cache.pages.set(index, bytes);
  while (cache.pages.size > CACHE_PAGES) cache.pages.delete(cache.pages.keys().next().value);
  return { start: index * PAGE, bytes };
}

function chunkOf(file, index) {
  const cache = cacheOf(file);
  const chunk = touch(cache.chunks, index);
  if (chunk) return chunk;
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
  const page = end > position ? pageOf(file, cacheOf(file), position, end - position) : null;
  if (page) {
    buffer.set(page.bytes.subarray(position - page.start, end - page.start), offset);
    return end - position;
  }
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
  if (!task) return;
  if (task.handle) rfx._rfxview_task_delete(task.handle);
  task.handle = 0;
  if (task.shares) task.shares.forEach((share) => share.helper && share.helper.terminate());
}

function closeFile() {
  endTask(foreground);
  endTask(check);
  foreground = check = null;
  if (viewer) rfx._rfxview_delete(viewer);
  viewer = 0;
  opened = null;
  blockCounts = [];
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
      opened = { files, encoding, name: file.name };
      const first = rfx.UTF8ToString(rfx._rfxview_rows(viewer, 0, FIRST_ROWS));
      postMessage({ type: 'opened', info, first });
      const { blocks, ...counted } = JSON.parse(rfx.UTF8ToString(rfx._rfxview_count(viewer)));
      records = counted.records;
      blockCounts = blocks;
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

// A task of `kind` (see rfxview_task) over every record, or over the
// `count` records from `first` on.
// `share` is which part of a split read the task is (see rfxview_task).
// An export's `choice` ({ columns, ordered }) names the columns it writes
// and whether it writes the view's records in the view's order.
function startTask(kind, argument, column, name, first = 0, count = -1, share = 0, choice = null) {
  // A task's open walks the data blocks' headers from the first, which the
  // chunks kept from the last task's read (far into the file) would only
  // make dearer: each header beside a kept chunk fetches AHEAD more, which
  // push out the rest (344 reads and a second, where 94 and 0.1 s do).
  caches.clear();
  const handle = kind === 2
    ? withStrings([argument, choice ? choice.columns.join(',') : ''], (format, columns) =>
      rfx._rfxview_export_task(viewer, format, columns, first, count, share, choice && choice.ordered ? 1 : 0))
    : withStrings([argument], (text) => rfx._rfxview_task(viewer, kind, text, column, first, count, share));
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
  const before = task.read;
  task.slice = Math.max(500, Math.min(200000, Math.round(task.slice * factor)));
  task.read = rfx._rfxview_task_records(task.handle);
  if (task.shares) task.shares[0].read = task.read;
  if (task.name === 'export') {
    const size = rfx._rfxview_step_size(task.handle);
    // An export's slice makes about EXPORT_STEP_BYTES at most: the module
    // keeps the memory its largest slice's output took, in every worker.
    if (task.read > before) {
      const most = Math.round(EXPORT_STEP_BYTES / Math.max(1, size / (task.read - before)));
      task.slice = Math.max(500, Math.min(task.slice, most));
    }
    if (size && task.streamed) {
      // Handed over, not copied again, to be written and let go of at once.
      const bytes = rfx.HEAPU8.slice(pointer, pointer + size);
      task.unwritten += size;
      postMessage({ type: 'chunk', id: task.id, share: 0, bytes: bytes.buffer }, [bytes.buffer]);
    } else if (size) {
      // Straight from the module's memory into a Blob, which the browser
      // keeps outside the page: no copy of the export piles up in a
      // worker or in the page, waiting for its collector.
      const blob = new Blob([rfx.HEAPU8.subarray(pointer, pointer + size)]);
      if (HELPER) postMessage({ type: 'blob', blob });
      else postMessage({ type: 'chunk', id: task.id, share: 0, bytes: blob });
    }
  } else if (task.name === 'search') {
    const hits = JSON.parse(rfx.UTF8ToString(pointer)).hits;
    if (task.shares) {
      task.shares[0].hits.push(...hits);
      if (hits.length) sharesMoved(task);
    } else if (hits.length) {
      found(task, hits);
    }
  }
  return rfx._rfxview_task_done(task.handle) !== 0;
}

// Hits of the search `task`, in record order: kept for the view the search
// becomes, and told to the page.
function found(task, hits) {
  if (!HELPER) {
    if (!task.found) task.found = { records: new Uint32Array(1024), count: 0 };
    const kept = task.found;
    if (kept.count + hits.length > kept.records.length) {
      const grown = new Uint32Array(Math.max(kept.records.length * 2, kept.count + hits.length));
      grown.set(kept.records.subarray(0, kept.count));
      kept.records = grown;
    }
    kept.records.set(hits, kept.count);
    kept.count += hits.length;
  }
  // A helper hands its hits to the worker that started it; the page is
  // told only how many there are.
  postMessage(HELPER ? { type: 'hits', hits } : { type: 'hits', id: task.id, count: hits.length });
}

// The view after a search: only the records it found (none when it found
// none), in the order the view is sorted by.
function filterBy(task) {
  const kept = task.found || { records: new Uint32Array(0), count: 0 };
  const pointer = rfx._malloc(4 * Math.max(1, kept.count));
  rfx.HEAP32.set(kept.records.subarray(0, kept.count), pointer >> 2);
  const size = rfx._rfxview_set_filter(viewer, pointer, kept.count);
  rfx._free(pointer);
  task.found = null;
  postMessage({ type: 'view', id: task.id, size, filtered: true });
}

// The end of a sort's reading of its column's keys: the view sorted by them.
function sorted(task) {
  rfx._rfxview_sort(viewer, task.column, task.descending ? 1 : 0);
  postMessage({ type: 'view', id: task.id, size: rfx._rfxview_view_size(viewer), sort: { column: task.column, descending: task.descending } });
}

function finish(task) {
  if (task.shares) {
    // A sort's own share is sorted while the others are still read.
    if (task.name === 'sort') rfx._rfxview_keys_sort_share(task.handle);
    // This worker's share is read: the task ends with the others'.
    task.shares[0].counts = JSON.parse(rfx.UTF8ToString(rfx._rfxview_task_counts(task.handle)));
    if (task.name === 'export') {
      const pointer = rfx._rfxview_task_end(task.handle);
      task.end = new Blob([rfx.HEAPU8.subarray(pointer, pointer + rfx._rfxview_step_size(task.handle))]);
    }
    sharesMoved(task);
    return;
  }
  if (HELPER) {
    if (task.name === 'sort') {
      // The share's keys, sorted, for the worker that merges them all.
      rfx._rfxview_keys_sort_share(task.handle);
      const part = (which) => {
        const pointer = rfx._rfxview_keys_part(task.handle, which);
        return rfx.HEAPU8.slice(pointer, pointer + rfx._rfxview_step_size(task.handle)).buffer;
      };
      const entries = part(0);
      const rest = part(1);
      postMessage({ type: 'keys', entries, rest }, [entries, rest]);
    }
    const counts = JSON.parse(rfx.UTF8ToString(rfx._rfxview_task_counts(task.handle)));
    postMessage({ type: 'done', task: task.name, records: task.read, counts });
  } else {
    const warnings = JSON.parse(rfx.UTF8ToString(rfx._rfxview_task_warnings(task.handle)));
    if (task.name === 'search') filterBy(task);
    if (task.name === 'sort') sorted(task);
    postMessage({ type: 'done', task: task.name, id: task.id, records: task.read, warnings });
  }
  endTask(task);
}

// ---- a search or an export in shares ----------------------------------------

// A search (kind 1, for `argument` in `column`) or an export (kind 2, in
// the format `argument`) of every record, split into shares where sharesOf
// finds more than one; `id` tags what the page is sent of it. A streamed
// export (see STREAM_AHEAD_BYTES) is never split.
function startShared(kind, argument, column, id, choice = null, streamed = false) {
  const name = TASK_NAMES[kind];
  // Split (see shares.js) where the processors allow and a helper can be started.
  const workers = source && !streamed ? Math.min(MOST_SHARES, Math.max(1, navigator.hardwareConcurrency || 1)) : 1;
  const parts = sharesOf(blockCounts, workers);
  const split = parts.length > 1;
  const task = startTask(kind, argument, column, name, parts[0].first, parts[0].count, split ? 1 : 0, choice);
  if (task) Object.assign(task, { id, streamed, unwritten: 0 });
  if (!task || !split) return task;
  task.shares = parts.map((part) => ({ ...part, read: 0, hits: [], counts: null, helper: null }));
  task.front = 0;  // the first share whose hits or bytes have not all been sent
  const url = URL.createObjectURL(source);
  try {
    for (const share of task.shares.slice(1)) {
      share.helper = new Worker(url, { name: 'helper' });
      share.helper.onmessage = (event) => fromHelper(task, share, event.data);
      share.helper.onerror = (event) => {
        event.preventDefault();
        shareFailed(task, 'The viewer stopped: ' + (event.message || 'an error in a ' + name + ' worker'));
      };
      share.helper.postMessage({
        type: 'share', files: opened.files, encoding: opened.encoding, name: opened.name,
        counts: blockCounts, kind, argument, column, first: share.first, count: share.count, choice,
      });
    }
  } catch (e) {
    // No helper to be had here: this worker reads alone, from now on.
    endTask(task);
    source = null;
    const alone = startTask(kind, argument, column, name, 0, -1, 0, choice);
    if (alone) alone.id = id;
    return alone;
  } finally {
    URL.revokeObjectURL(url);
  }
  return task;
}

function fromHelper(task, share, message) {
  if (task !== foreground) return;
  switch (message.type) {
    case 'hits':
      share.hits.push(...message.hits);
      sharesMoved(task);
      break;
    case 'keys':
      share.keys = message;
      break;
    case 'blob':
      // Passed on at once, as a handle: the page places it by its share.
      postMessage({ type: 'chunk', id: task.id, share: task.shares.indexOf(share), bytes: message.blob });
      break;
    case 'progress':
      share.read = message.read;
      postProgress(task);
      break;
    case 'done':
      share.read = message.records;
      share.counts = message.counts;
      share.helper.terminate();
      share.helper = null;
      sharesMoved(task);
      break;
    case 'failed':
      shareFailed(task, message.message);
      break;
    default:
      break;
  }
}

function postProgress(task) {
  const read = task.shares.reduce((sum, share) => sum + share.read, 0);
  postMessage({ type: 'progress', task: task.name, id: task.id, read, total: records });
}

// Sends the hits that can go in record order (those of the shares before
// the first still read, and that share's so far), and ends the search once
// every share is read.
function sharesMoved(task) {
  const { shares } = task;
  while (task.front < shares.length) {
    const share = shares[task.front];
    if (share.hits.length) found(task, share.hits.splice(0));
    if (!share.counts) break;
    task.front++;
  }
  if (task.front < shares.length) return;
  let read = 0;
  for (const share of shares.slice(1)) {
    const { records: n, mismatched, blocks, replaced } = share.counts;
    rfx._rfxview_task_add_counts(task.handle, n, mismatched, blocks, replaced);
  }
  for (const share of shares) read += share.read;
  if (task.name === 'sort') {
    // Every share's keys, in record order, sorted as one.
    for (const share of shares.slice(1)) {
      const { entries, rest } = share.keys;
      const pointer = rfx._malloc(Math.max(1, entries.byteLength + rest.byteLength));
      rfx.HEAPU8.set(new Uint8Array(entries), pointer);
      rfx.HEAPU8.set(new Uint8Array(rest), pointer + entries.byteLength);
      rfx._rfxview_keys_add(task.handle, pointer, entries.byteLength, pointer + entries.byteLength, rest.byteLength);
      rfx._free(pointer);
      share.keys = null;
    }
    rfx._rfxview_keys_end(task.handle);
    sorted(task);
  }
  const warnings = JSON.parse(rfx.UTF8ToString(rfx._rfxview_task_warnings(task.handle)));
  if (task.name === 'search') filterBy(task);
  if (task.end) {
    // The format's end, after every share's rows.
    postMessage({ type: 'chunk', id: task.id, share: shares.length, bytes: task.end });
  }
  postMessage({ type: 'done', task: task.name, id: task.id, records: read, warnings });
  endTask(task);
  if (foreground === task) foreground = null;
  schedule();
}

function shareFailed(task, message) {
  if (task !== foreground) return;
  endTask(task);
  foreground = null;
  postMessage({ type: 'failed', task: task.name, id: task.id, message });
  schedule();
}

// A helper's share: the file opened again (its description only), the
// block counts taken from the worker that started it, and the records of
// the share searched or exported in slices as any task is; its messages go
// to that worker.
function readShare(message) {
  const name = TASK_NAMES[message.kind];
  rfx.FS.mount(rfx.FS.filesystems.WORKERFS, { files: message.files }, MOUNT);
  viewer = rfx._rfxview_new();
  const info = JSON.parse(withStrings([MOUNT + '/' + message.name, message.encoding],
    (path, name) => rfx.UTF8ToString(rfx._rfxview_open(viewer, path, name))));
  if (info.error) {
    postMessage({ type: 'failed', task: name, message: info.error });
    return;
  }
  const counts = rfx._malloc(4 * Math.max(1, message.counts.length));
  rfx.HEAP32.set(message.counts, counts >> 2);
  rfx._rfxview_use_counts(viewer, counts, message.counts.length);
  rfx._free(counts);
  foreground = startTask(message.kind, message.argument, message.column, name, message.first, message.count, 2, message.choice);
  schedule();
}

// Runs slices until no task is left, yielding to the page's messages after
// each (a message port answers sooner than a timer).
const channel = new MessageChannel();
channel.port1.onmessage = pump;
// A search whose own share is read waits for its helpers' shares; the
// check waits with it.
// A streamed export waits for the page's writes.
function runnable(task) {
  return task && !(task.shares && task.shares[0].counts) && !(task.streamed && task.unwritten > STREAM_AHEAD_BYTES);
}

function schedule() {
  if (!pumping && (runnable(foreground) || (!foreground && check))) {
    pumping = true;
    channel.port2.postMessage(0);
  }
}

function pump() {
  pumping = false;
  const task = foreground || check;
  if (!runnable(task)) return;
  if (!stepTask(task)) {
    if (task.shares) postProgress(task);
    else postMessage({ type: 'progress', task: task.name, id: task.id, read: task.read, total: task.total || records });
  } else {
    finish(task);
    if (!task.shares) {
      if (task === foreground) foreground = null;
      else check = null;
    }
  }
  schedule();
}

// A sort by `column`: at once where its keys are kept, else once a task
// has read them.
function startSort(column, descending, id) {
  if (rfx._rfxview_sort(viewer, column, descending ? 1 : 0)) {
    postMessage({ type: 'view', id, size: rfx._rfxview_view_size(viewer), sort: column < 0 ? null : { column, descending } });
    postMessage({ type: 'done', task: 'sort', id, warnings: [] });
    return null;
  }
  // Read in shares, as a search is.
  const task = startShared(3, '', column, id);
  if (task) Object.assign(task, { column, descending });
  return task;
}

// An export of what the table shows: the columns on screen, and, where a
// filter or a sort is set or a range is asked for, the view's records in
// its order (read by this worker alone); otherwise every record, split
// among workers as any export.
function startExport(message) {
  const choice = { columns: message.columns || [], ordered: message.ordered || message.count >= 0 };
  const streamed = Boolean(message.streamed);
  if (!choice.ordered) return startShared(2, message.format, -1, message.id, choice, streamed);
  const task = startTask(2, message.format, -1, 'export', message.first || 0, message.count ?? -1, 0, choice);
  if (task) {
    Object.assign(task, { id: message.id, streamed, unwritten: 0 });
    const size = rfx._rfxview_view_size(viewer);
    const from = Math.min(size, message.first || 0);
    task.total = message.count >= 0 ? Math.min(message.count, size - from) : size - from;
  }
  return task;
}

function cancel(name) {
  if (foreground && foreground.name === name) {
    const { id } = foreground;
    endTask(foreground);
    foreground = null;
    postMessage({ type: 'cancelled', task: name, id });
    if (name === 'sort') {
      // The keys of the sort before were let go for this one's: the
      // records go back to their order.
      rfx._rfxview_sort(viewer, -1, 0);
      postMessage({ type: 'view', id, size: rfx._rfxview_view_size(viewer), sort: null });
    }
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
        type: 'rows', id: message.id, view: message.view, first: message.first,
        rows: rfx.UTF8ToString(rfx._rfxview_view_rows(viewer, message.first, message.count)),
      });
      break;
    case 'search':
    case 'export':
    case 'sort':
      if (!viewer) break;
      cancel(foreground ? foreground.name : '');
      if (message.type === 'search') foreground = startShared(1, message.needle, message.column, message.id);
      else if (message.type === 'export') foreground = startExport(message);
      else foreground = startSort(message.column, message.descending, message.id);
      schedule();
      break;
    case 'unfilter':
      if (!viewer) break;
      postMessage({ type: 'view', size: rfx._rfxview_set_filter(viewer, 0, -1), filtered: false });
      break;
    case 'locate':
      if (!viewer) break;
      postMessage({
        type: 'located', view: message.view, record: message.record, quiet: message.quiet,
        position: rfx._rfxview_view_position(viewer, message.record),
      });
      break;
    case 'cancel':
      cancel(message.task);
      break;
    case 'written':
      if (foreground && foreground.id === message.id) {
        foreground.unwritten -= message.bytes;
        schedule();
      }
      break;
    case 'source':
      source = message.source;
      break;
    case 'share':
      if (HELPER) readShare(message);
      break;
    default:
      break;
  }
}

onmessage = (event) => {
  ready.then(() => handle(event.data));
};
