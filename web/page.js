// The viewer's page: it starts the worker from the script kept in this page,
// hands it the files the user chooses, and shows what it answers: the
// file's description, the records in a table of which only the rows on
// screen exist (fetched by record number), search hits, exports as
// downloads, and rfxdump's messages and warnings.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const EXTENSIONS = { csv: 'csv', tsv: 'tsv', jsonl: 'jsonl', json: 'json', sql: 'sql', html: 'html' };
  const TYPES = {
    csv: 'text/csv', tsv: 'text/tab-separated-values', jsonl: 'application/jsonl',
    json: 'application/json', sql: 'application/sql', html: 'text/html',
  };
  // The tallest scroll area browsers draw reliably; a longer table scrolls
  // in proportion.
  const MAX_SPACER = 8000000;
  const CACHE_ROWS = 4000;
  const SHOWN_HITS = 1000;

  // The worker is given its own script too, from which it starts the
  // helpers a search of a large file is split among.
  const workerSource = new Blob([$('worker-source').textContent], { type: 'text/javascript' });
  const worker = new Worker(URL.createObjectURL(workerSource));
  worker.postMessage({ type: 'source', source: workerSource });

  let files = [];
  let info = null;
  let records = 0;
  let first = 0;           // the first record on screen, from 0
  let current = 0;         // the record the keyboard is on
  let column = 0;          // the column the keyboard is on
  let visible = 1;         // rows on screen
  let rowHeight = 28;
  let cache = new Map();   // record -> cells
  let pending = new Set(); // first records of fetches not yet answered
  let requestId = 0;
  let messages = { error: '', lines: [] };
  let hitCount = 0;
  // The search or export the worker runs ({ task, id, needle, column,
  // format }), and one asked for while the other kind ran, which starts
  // when it ends. The id tags what the worker sends of a task, so that
  // nothing of one stopped reaches the next.
  let running = null;
  let waiting = null;
  let taskId = 0;
  let searched = null;     // the search whose hits are shown: { needle, column }
  let reopening = null;    // what a code page change keeps: { record, column, first, search }
  let openNote = '';       // what opening the file stopped, said once it is open
  // The scroll position the page itself last set: the scroll event it
  // causes moves nothing (a go-to that did not move the view causes none).
  let ownTop = null;
  let announceWanted = false;  // a move's announcement waits for its record's cells

  // ---- messages -------------------------------------------------------

  function showMessages() {
    const box = $('messages');
    const lines = messages.error ? [messages.error] : [];
    for (const line of messages.lines) lines.push('rfxdump: warning: ' + line);
    box.textContent = lines.join('\n');
    box.hidden = lines.length === 0;
    box.classList.toggle('warnings', !messages.error);
  }

  function addWarnings(lines) {
    for (const line of lines) if (!messages.lines.includes(line)) messages.lines.push(line);
    showMessages();
  }

  function say(text) {
    $('status').textContent = text;
  }

  // ---- opening ----------------------------------------------------------

  // Opens `chosen` (a FileList or files); `keep`, for the same files in
  // another code page, is the position and search to come back to.
  function open(chosen, keep = null) {
    if (!chosen.length) return;
    files = Array.from(chosen);
    // Whatever runs is of the file shown: the worker stops it with the file.
    // (A search made again in the new code page is not stopped.)
    const stopped = [running, waiting].filter((task) => task && !(keep && keep.search && task.task === 'search'))
      .map(taskName);
    if (running && running.task === 'export') dropExport(running);
    openNote = stopped.length ? capitalised(stopped.join(' and ')) + (stopped.length > 1 ? ' were' : ' was') +
      ' stopped: ' + (keep ? 'the code page changed' : 'another file was opened') + '.' : '';
    running = waiting = null;
    if (!keep) searched = null;
    reopening = keep;
    info = null;
    announceWanted = false;
    delete $('about').dataset.read;
    messages = { error: '', lines: [] };
    showMessages();
    forgetFile();
    say('Opening ' + files[0].name + '…' + (openNote ? ' ' + openNote : ''));
    worker.postMessage({ type: 'open', files, encoding: $('encoding').value });
  }

  // Takes away everything shown of the file before: its rows, the side
  // panel, the hits, the tasks' progress, an export's parts.
  function forgetFile() {
    cache = new Map();
    pending = new Set();
    $('records').tBodies[0].textContent = '';
    $('records').tHead.rows[0].textContent = '';
    closePanel(false);
    $('hits-box').hidden = true;
    $('hits').textContent = '';
    hitCount = 0;
    setBusy('search', false);
    setBusy('export', false);
  }

  function capitalised(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  // The summary line: the record count once it is known.
  function showSummary(counted) {
    $('file-summary').textContent = (counted ? records.toLocaleString('en') + (records === 1 ? ' record, ' : ' records, ')
      : 'counting the records…, ') +
      info.columns.length + (info.columns.length === 1 ? ' field' : ' fields') +
      ' (' + $('encoding').value + ')';
  }

  function opened(description, firstRows) {
    forgetFile();
    if (description.error) {
      reopening = null;
      messages.error = description.error;
      showMessages();
      $('main').hidden = true;
      say('');
      return;
    }
    info = description;
    // Until the worker has counted them, the table holds the first rows,
    // which came with the description.
    const rows = JSON.parse(firstRows);
    rows.forEach((cells, i) => cache.set(i, cells));
    records = rows.length;
    first = current = column = 0;
    $('main').hidden = false;
    $('file-name').textContent = info.name;
    showSummary(false);
    showSchema(info.schema);
    showHeader();
    showSearchColumns();
    addWarnings(info.warnings);
    layout();
    $('scroller').scrollTop = 0;
    render();
  }

  function counted(count) {
    if (!info) return;
    records = count.records;
    showSummary(true);
    showHeader();
    addWarnings(count.warnings);
    $('goto').max = String(Math.max(1, records));
    layout();
    render();
    const keep = reopening;
    reopening = null;
    if (keep && records) {
      // The same file in another code page: back where the user was, and
      // the search made again in the new code page.
      current = Math.min(keep.record, records - 1);
      column = keep.column;
      scrollToFirst(keep.first);
      showColumn();
      if (keep.search) {
        $('search-column').value = String(keep.search.column);
        ask({ task: 'search', ...keep.search });
      }
    }
    say(info.name + ' opened: ' + $('file-summary').textContent + '.' + (openNote ? ' ' + openNote : '') +
      (keep && records ? ' Record ' + (current + 1).toLocaleString('en') + ' is the current one.' : ''));
    openNote = '';
  }

  function showSchema(schema) {
    const head = $('schema').tHead;
    const body = $('schema').tBodies[0];
    head.textContent = body.textContent = '';
    if (!schema.length) return;
    const keys = Object.keys(schema[0]);
    const headRow = head.insertRow();
    for (const key of keys) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = key;
      headRow.appendChild(th);
    }
    for (const field of schema) {
      const row = body.insertRow();
      for (const key of keys) row.insertCell().textContent = field[key] === null ? '' : String(field[key]);
    }
  }

  // Each column as wide as its field description says, widened to fit its
  // name, as rfxdump's table has it (within reason on a screen).
  function columnWidth(col) {
    return Math.min(60, Math.max(col.width, [...col.name].length, 3));
  }

  function showHeader() {
    const row = $('records').tHead.rows[0];
    row.textContent = '';
    const number = document.createElement('th');
    number.scope = 'col';
    number.textContent = '#';
    number.style.width = (String(records).length + 2) + 'ch';
    row.appendChild(number);
    info.columns.forEach((col, i) => {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = col.name;
      th.className = 'align-' + col.alignment;
      th.style.width = 'calc(' + columnWidth(col) + 'ch + 1rem)';
      th.dataset.column = String(i);
      row.appendChild(th);
    });
    $('records').setAttribute('aria-rowcount', String(records + 1));
    $('records').setAttribute('aria-colcount', String(info.columns.length + 1));
  }

  function showSearchColumns() {
    const select = $('search-column');
    select.textContent = '';
    select.add(new Option('any text column', '-1'));
    info.columns.forEach((col, i) => {
      if (col.kind === 'text') select.add(new Option(col.name, String(i)));
    });
  }

  // ---- the table --------------------------------------------------------

  function layout() {
    const scroller = $('scroller');
    const head = $('records').tHead.rows[0].getBoundingClientRect().height || rowHeight;
    visible = Math.max(1, Math.floor((scroller.clientHeight - head) / rowHeight));
    const full = records * rowHeight;
    const height = Math.min(full, MAX_SPACER);
    const table = visible * rowHeight + head;
    $('spacer').style.height = Math.max(0, height + head - table) + 'px';
  }

  // The scroll position of the first record `row`, and back.
  function maxFirst() {
    return Math.max(0, records - visible);
  }
  function scrollRange() {
    const scroller = $('scroller');
    return Math.max(1, scroller.scrollHeight - scroller.clientHeight);
  }
  function firstFromScroll() {
    if (records * rowHeight <= MAX_SPACER) return Math.min(maxFirst(), Math.floor($('scroller').scrollTop / rowHeight));
    return Math.round($('scroller').scrollTop / scrollRange() * maxFirst());
  }
  function scrollToFirst(row) {
    first = Math.max(0, Math.min(maxFirst(), row));
    const scroller = $('scroller');
    scroller.scrollTop = records * rowHeight <= MAX_SPACER ? first * rowHeight
      : Math.round(first / Math.max(1, maxFirst()) * scrollRange());
    // As the browser has it (it may round it or keep it in range).
    ownTop = scroller.scrollTop;
    render();
  }

  // Scrolls the table sideways as far as the current cell needs to be
  // seen whole, beside the row number column.
  function showColumn() {
    const row = $('records').tBodies[0].rows[current - first];
    const td = row && row.cells[column + 1];
    if (!td) return;
    const scroller = $('scroller');
    const box = scroller.getBoundingClientRect();
    const left = td.getBoundingClientRect().left - box.left - scroller.clientLeft + scroller.scrollLeft;
    const right = left + td.offsetWidth;
    const number = row.cells[0].offsetWidth;
    if (right > scroller.scrollLeft + scroller.clientWidth) scroller.scrollLeft = right - scroller.clientWidth;
    if (left - number < scroller.scrollLeft) scroller.scrollLeft = Math.max(0, left - number);
  }

  function fetchRows(from) {
    const start = Math.max(0, from - visible);
    if (pending.has(start)) return;
    pending.add(start);
    worker.postMessage({ type: 'rows', id: ++requestId, first: start, count: visible * 3 });
  }

  function received(start, rows) {
    pending.delete(start);
    rows.forEach((cells, i) => cache.set(start + i, cells));
    if (cache.size > CACHE_ROWS) {
      for (const key of cache.keys()) {
        if (cache.size <= CACHE_ROWS / 2) break;
        if (key < first - visible * 3 || key > first + visible * 4) cache.delete(key);
      }
    }
    render();
  }

  function render() {
    if (!info) return;
    const body = $('records').tBodies[0];
    const count = Math.min(visible, records - first);
    while (body.rows.length > count) body.deleteRow(-1);
    let missing = -1;
    for (let i = 0; i < count; i++) {
      const record = first + i;
      const row = body.rows[i] || makeRow(body);
      row.setAttribute('aria-rowindex', String(record + 2));
      row.classList.toggle('current', record === current);
      row.cells[0].textContent = String(record + 1);
      const cells = cache.get(record);
      if (!cells && missing < 0) missing = record;
      for (let c = 0; c < info.columns.length; c++) {
        const td = row.cells[c + 1];
        const value = cells ? (c < cells.length ? cells[c] : null) : undefined;
        td.textContent = value || '';
        td.className = 'align-' + info.columns[c].alignment +
          (value === null ? ' none' : value === '' ? ' blank' : '') +
          (record === current && c === column ? ' cell-current' : '');
        if (value === null) td.title = 'no value';
        else if (value === '') td.title = 'empty text';
        else td.removeAttribute('title');
        td.setAttribute('aria-busy', value === undefined ? 'true' : 'false');
      }
    }
    if (missing >= 0) fetchRows(missing);
    // The rows' height is the browser's to decide: measured once there is one.
    const drawn = body.rows.length ? body.rows[0].getBoundingClientRect().height : 0;
    if (drawn && Math.abs(drawn - rowHeight) > 0.5) {
      rowHeight = drawn;
      layout();
      render();
    }
  }

  function makeRow(body) {
    const row = body.insertRow();
    const number = document.createElement('th');
    number.scope = 'row';
    row.appendChild(number);
    info.columns.forEach(() => row.insertCell());
    return row;
  }

  function goTo(record, col) {
    if (!info || !records) return;
    current = Math.max(0, Math.min(records - 1, record));
    if (col !== undefined) column = Math.max(0, Math.min(info.columns.length - 1, col));
    if (current < first || current >= first + visible) scrollToFirst(current < first ? current : current - visible + 1);
    else render();
    showColumn();
    announce();
  }

  // Says where the keyboard is, once the record's cells are there: the
  // status is a live region, told only what the user asked for.
  function announce() {
    const cells = cache.get(current);
    announceWanted = !cells;
    if (!cells) return;
    const col = info.columns[column];
    let value = cells[column] === null ? 'no value' : cells[column] === '' ? 'empty text' : cells[column] || '';
    if (value.length > 120) value = value.slice(0, 120) + '…';
    say('Record ' + (current + 1).toLocaleString('en') + ' of ' + records.toLocaleString('en') +
      (col ? ', ' + col.name + ': ' + value : ''));
  }

  function showPanel(record, col) {
    const cells = cache.get(record);
    if (!cells || !info.columns[col]) return;
    $('panel').hidden = false;
    $('panel-title').textContent = info.columns[col].name + ', record ' + (record + 1).toLocaleString('en');
    $('panel-text').textContent = cells[col] === null ? '(no value)' : cells[col];
    $('panel-text').scrollTop = 0;
    $('panel-text').focus();
  }

  function closePanel(refocus = true) {
    if ($('panel').hidden) return;
    $('panel').hidden = true;
    $('panel-title').textContent = $('panel-text').textContent = '';
    if (refocus) $('scroller').focus();
  }

  $('scroller').addEventListener('scroll', () => {
    const scroller = $('scroller');
    if (ownTop !== null && Math.abs(scroller.scrollTop - ownTop) < 1) return;
    ownTop = null;
    const row = firstFromScroll();
    if (row !== first) {
      first = row;
      render();
    }
  });

  $('scroller').addEventListener('keydown', (event) => {
    if (!info) return;
    const keys = {
      ArrowDown: () => goTo(current + 1),
      ArrowUp: () => goTo(current - 1),
      PageDown: () => goTo(current + visible),
      PageUp: () => goTo(current - visible),
      Home: () => goTo(0),
      End: () => goTo(records - 1),
      ArrowRight: () => goTo(current, column + 1),
      ArrowLeft: () => goTo(current, column - 1),
      Enter: () => showPanel(current, column),
    };
    const action = keys[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });

  $('records').addEventListener('click', (event) => {
    const td = event.target.closest('td');
    if (!td) return;
    const row = td.parentElement;
    const record = Number(row.getAttribute('aria-rowindex')) - 2;
    const col = td.cellIndex - 1;
    goTo(record, col);
    if (td.scrollWidth > td.clientWidth || event.detail > 1) showPanel(record, col);
  });

  $('panel-close').addEventListener('click', () => closePanel());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('panel').hidden) {
      event.preventDefault();
      closePanel();
    }
  });

  window.addEventListener('resize', () => {
    if (!info) return;
    layout();
    first = Math.min(first, maxFirst());
    render();
  });

  // ---- go to, search, export ----------------------------------------------

  $('goto-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!info) return;
    const asked = $('goto').value.trim();
    const n = Number(asked);
    const holds = 'the file holds ' + records.toLocaleString('en') + (records === 1 ? ' record' : ' records');
    if (!asked) {
      say('Type a record number to go to: ' + holds + '.');
      return;
    }
    if (!Number.isInteger(n) || n < 1 || n > records) {
      say('There is no record ' + asked + ': ' + holds + '.');
      return;
    }
    current = n - 1;
    scrollToFirst(current);
    showColumn();
    announce();
  });

  function setBusy(task, busy) {
    $(task + '-progress').hidden = !busy;
    $(task + '-cancel').hidden = !busy;
    if (!busy) $(task + '-progress').value = 0;
  }

  // ---- the tasks: one search or export runs, one of the other kind waits --

  // How the status names a task.
  function taskName(task) {
    return task.task === 'search' ? 'the search for “' + task.needle + '”'
      : 'the export as ' + formatLabel(task.format);
  }

  function formatLabel(format) {
    const option = [...$('export-format').options].find((o) => o.value === format);
    return option ? option.textContent : format;
  }

  // Starts `task` now, or, while one of the other kind runs, once it ends;
  // one of the same kind is replaced, and the status says so.
  function ask(task) {
    task.id = ++taskId;
    if (running && running.task !== task.task) {
      const replaced = waiting;
      waiting = task;
      showWaiting(task);
      say(capitalised(taskName(task)) + ' starts once ' + taskName(running) + ' ends' +
        (replaced ? ', in place of ' + taskName(replaced) : '') + '.');
      return;
    }
    if (running) {
      say(capitalised(taskName(running)) + ' was stopped: ' + taskName(task) + ' replaces it.');
      if (running.task === 'export') dropExport(running);
    }
    begin(task);
  }

  function begin(task) {
    running = task;
    if (task.task === 'search') {
      searched = { needle: task.needle, column: task.column };
      showSearching('Searching for “' + task.needle + '”…');
      worker.postMessage({ type: 'search', id: task.id, needle: task.needle, column: task.column });
    } else {
      setBusy('export', true);
      if (!waiting) say('Exporting as ' + formatLabel(task.format) + '…');
      if (task.target) startStream(task);
      // The export's bytes as blobs, by share (the worker's beginning and
      // rows, each helper's rows, the end: see worker.js).
      else task.parts = [];
      worker.postMessage({ type: 'export', id: task.id, format: task.format, streamed: Boolean(task.target) });
    }
  }

  function showSearching(title) {
    hitCount = 0;
    $('hits').textContent = '';
    $('hits-title').textContent = title;
    $('hits-box').hidden = false;
    setBusy('search', true);
  }

  function showWaiting(task) {
    if (task.task === 'search') showSearching('The search for “' + task.needle + '” waits for the export to end…');
    else setBusy('export', true);
  }

  // The running task is over (done, cancelled or failed): the waiting one starts.
  function ended() {
    running = null;
    const next = waiting;
    waiting = null;
    if (next) begin(next);
  }

  function isRunning(task, id) {
    return running !== null && running.task === task && (id === undefined || running.id === id);
  }

  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const needle = $('needle').value;
    // No words, no search: the hits shown stay.
    if (!info || !needle) return;
    ask({ task: 'search', needle, column: Number($('search-column').value) });
  });

  function cancelTask(task) {
    if (waiting && waiting.task === task) {
      say(capitalised(taskName(waiting)) + ' was cancelled before it started.');
      waiting = null;
      setBusy(task, false);
      if (task === 'search') {
        searched = null;
        $('hits-title').textContent = 'Search cancelled before it started';
      }
      return;
    }
    if (isRunning(task)) worker.postMessage({ type: 'cancel', task });
  }

  function showHits(hits) {
    for (const record of hits) {
      hitCount++;
      if (hitCount > SHOWN_HITS) continue;
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = (record + 1).toLocaleString('en');
      button.setAttribute('aria-label', 'Record ' + (record + 1));
      button.addEventListener('click', () => {
        current = record;
        scrollToFirst(record);
        showColumn();
        announce();
        $('scroller').focus();
      });
      item.appendChild(button);
      $('hits').appendChild(item);
    }
  }

  $('search-cancel').addEventListener('click', () => cancelTask('search'));
  $('export-cancel').addEventListener('click', () => cancelTask('export'));

  // Where the browser lets a page write a file the user chooses
  // (showSaveFilePicker), the export goes into it as it is made; elsewhere,
  // and where the browser refuses, it is a download.
  $('export-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!info) return;
    const format = $('export-format').value;
    if (!window.showSaveFilePicker) {
      ask({ task: 'export', format });
      return;
    }
    const shown = info;
    const extension = '.' + EXTENSIONS[format];
    window.showSaveFilePicker({
      suggestedName: baseName(info.name) + extension,
      types: [{ description: formatLabel(format), accept: { [TYPES[format]]: [extension] } }],
    }).then((target) => {
      if (info === shown) ask({ task: 'export', format, target });
      else say('Export cancelled: another file was opened.');
    }, (error) => {
      if (error.name === 'AbortError') say('Export cancelled: no file chosen.');
      else if (info === shown) ask({ task: 'export', format });
    });
  });

  // ---- an export into a chosen file -------------------------------------------
  //
  // Each piece is written as it comes, in order, and acknowledged to the
  // worker, which stays at most a few pieces ahead, so that nothing of the
  // export piles up anywhere. The browser writes into a copy of the file
  // and puts it in place only when it is closed: an export stopped or
  // failed leaves the file as it was.

  function startStream(task) {
    task.size = 0;
    task.writing = Promise.resolve();
    streamStep(task, () => task.target.createWritable().then((writable) => { task.writable = writable; }));
  }

  // Runs `step` after the steps before, unless the export was stopped; a
  // step that fails stops the export with the reason.
  function streamStep(task, step) {
    task.writing = task.writing.then(() => (task.stopped ? undefined : step())).catch((error) => {
      if (task.stopped) return;
      dropExport(task);
      if (!isRunning('export', task.id)) return;
      worker.postMessage({ type: 'cancel', task: 'export' });
      messages.error = 'rfxdump: cannot write \'' + task.target.name + '\': ' + (error.message || error.name);
      showMessages();
      setBusy('export', false);
      ended();
    });
  }

  function streamChunk(task, bytes) {
    streamStep(task, () => task.writable.write(bytes).then(() => {
      task.size += bytes.byteLength;
      worker.postMessage({ type: 'written', id: task.id, bytes: bytes.byteLength });
    }));
  }

  function closeStream(task) {
    streamStep(task, () => task.writable.close().then(() => {
      task.stopped = true;
      say('Exported ' + task.target.name + ' (' + task.size.toLocaleString('en') + ' bytes).');
      if (isRunning('export', task.id)) {
        setBusy('export', false);
        ended();
      }
    }));
  }

  // Lets go of what an export that is stopped holds: its blobs, or its
  // file's copy (abort leaves the chosen file as it was).
  function dropExport(task) {
    task.parts = null;
    if (!task.target || task.stopped) return;
    task.stopped = true;
    task.writing.then(() => task.writable && task.writable.abort()).catch(() => {});
  }

  // rfxdump's name for the output of FILE: its base name without extension.
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) || 'data';
  }

  function saveExport(task) {
    const blob = new Blob(task.parts.flat(), { type: TYPES[task.format] });
    task.parts = null;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = baseName(info.name) + '.' + EXTENSIONS[task.format];
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('Exported ' + link.download + ' (' + blob.size.toLocaleString('en') + ' bytes).');
  }

  // ---- the worker's answers -----------------------------------------------

  worker.onmessage = (event) => {
    const m = event.data;
    switch (m.type) {
      case 'opened':
        opened(m.info, m.first);
        break;
      case 'counted':
        counted(m.counted);
        break;
      case 'rows':
        if (!info) break;
        received(m.first, JSON.parse(m.rows));
        if (announceWanted && cache.has(current)) announce();
        break;
      case 'hits':
        if (isRunning('search', m.id)) showHits(m.hits);
        break;
      case 'chunk': {
        if (!isRunning('export', m.id)) break;  // of an export stopped since
        if (running.target) {
          streamChunk(running, m.bytes);
          break;
        }
        const { parts } = running;
        for (let i = parts.length; i <= m.share; i++) parts.push([]);
        parts[m.share].push(m.bytes);
        break;
      }
      case 'progress':
        if (isRunning(m.task, m.id)) $(m.task + '-progress').value = m.total ? m.read / m.total : 0;
        break;
      case 'done':
        if (!info) break;  // of the file before
        if (m.task === 'check') {
          addWarnings(m.warnings);
          // Every record has been read once: the warnings are complete.
          $('about').dataset.read = 'whole';
        } else if (isRunning(m.task, m.id)) {
          addWarnings(m.warnings);
          if (m.task === 'export' && running.target) {
            // Busy until the file is closed.
            closeStream(running);
            break;
          }
          setBusy(m.task, false);
          if (m.task === 'search') {
            $('hits-title').textContent = hitCount.toLocaleString('en') + (hitCount === 1 ? ' record holds' : ' records hold') +
              ' “' + running.needle + '”' + (hitCount > SHOWN_HITS ? ' (the first ' + SHOWN_HITS + ' listed)' : '');
            say($('hits-title').textContent + '.');
          } else {
            saveExport(running);
          }
          ended();
        }
        break;
      case 'cancelled':
        if (!isRunning(m.task, m.id)) break;  // replaced, or of the file before
        setBusy(m.task, false);
        if (m.task === 'export') {
          dropExport(running);
          say('Export cancelled.');
        } else {
          searched = null;
          say('Search cancelled.');
          $('hits-title').textContent = 'Search for “' + running.needle + '” cancelled: ' +
            hitCount.toLocaleString('en') + ' found so far';
        }
        ended();
        break;
      case 'failed':
        if (m.task === 'check' ? !info : !isRunning(m.task, m.id)) break;
        messages.error = m.message;
        showMessages();
        if (m.task !== 'check') {
          setBusy(m.task, false);
          if (m.task === 'export') dropExport(running);
          ended();
        }
        break;
      default:
        break;
    }
  };
  worker.onerror = (event) => {
    messages.error = 'The viewer stopped: ' + (event.message || 'an error in its worker');
    showMessages();
  };

  // ---- choosing a file ----------------------------------------------------

  $('file').addEventListener('change', () => open($('file').files));
  // Another code page: the same file read again, at the same place, and
  // the search shown made again.
  $('encoding').addEventListener('change', () => {
    if (!files.length) return;
    const search = (running && running.task === 'search') || (waiting && waiting.task === 'search')
      ? [running, waiting].find((task) => task && task.task === 'search') : searched;
    open(files, info ? {
      record: current, column, first,
      search: search ? { needle: search.needle, column: search.column } : null,
    } : null);
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    open(event.dataTransfer.files);
  });
})();
