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

  // The worker is given its own script too, from which it starts the
  // helpers a search of a large file is split among.
  const workerSource = new Blob([$('worker-source').textContent], { type: 'text/javascript' });
  const worker = new Worker(URL.createObjectURL(workerSource));
  worker.postMessage({ type: 'source', source: workerSource });

  let files = [];
  let info = null;
  // The table shows a view of the file: every record in record order, or
  // the records a search found, or either sorted by a column. Rows are
  // numbered by their place in the view (from 0); each shows its record's
  // own number.
  let total = 0;           // the file's records
  let records = 0;         // the view's rows
  let first = 0;           // the first row on screen, from 0
  let current = 0;         // the row the keyboard is on
  let column = 0;          // the column the keyboard is on
  let visible = 1;         // rows on screen
  let rowHeight = 28;
  let cache = new Map();   // row -> { record, cells }
  let viewId = 0;          // counts the views, so that rows of an old one are dropped
  let sortBy = null;       // { column, descending } the view is sorted by
  let filter = null;       // { needle, column } whose hits the view holds
  let searched = null;     // { needle, column } of the search running or last done
  // The columns on screen, by their indexes in the file, in order; each
  // column's width in pixels once the user has set it (else null).
  let shownColumns = [];
  let widths = [];
  let anchor = null;       // { row, column }: where a range of cells selected begins
  let pending = new Set(); // first records of fetches not yet answered
  let requestId = 0;
  let messages = { error: '', lines: [] };
  // The export's bytes as blobs, by share (the worker's beginning and rows,
  // each helper's rows, the end: see worker.js); null when no export runs.
  let exportParts = null;
  let exportId = 0;          // the running export's, on what the worker sends of it
  let exportFormat = '';
  let hitCount = 0;
  let scrolling = false;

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

  // ---- what the page remembers ---------------------------------------------
  //
  // Of each file (by its name and size): its code page and the widths its
  // columns were given; and the code page last chosen, for a file not seen
  // before. The record on screen is kept in the page's address
  // (#record=N), so that a reload, and the same file opened again, come
  // back to it.
  const STORE = 'rfxview:';
  function fileKey(name) {
    const file = files.find((f) => f.name === name) || files[0];
    return STORE + 'file:' + file.name + ':' + file.size;
  }
  function recall(key) {
    try {
      return JSON.parse(localStorage.getItem(key) || 'null');
    } catch (e) {
      return null;  // no storage here, or not ours
    }
  }
  function keep(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
    } catch (e) {
      // storage full or not allowed: the page works as before
    }
  }
  function remember() {
    if (!info) return;
    keep(STORE + 'encoding', $('encoding').value);
    keep(fileKey(info.name), { encoding: $('encoding').value, widths });
  }
  function recordInAddress() {
    const found = /^#record=(\d+)$/.exec(location.hash);
    return found ? Number(found[1]) : 0;
  }
  const lastEncoding = recall(STORE + 'encoding');
  if (lastEncoding && [...$('encoding').options].some((o) => o.value === lastEncoding)) $('encoding').value = lastEncoding;

  // Opens the files `chosen`; `again` when they are the same ones, read in
  // the code page the user has just chosen.
  function open(chosen, again = false) {
    if (!chosen.length) return;
    files = Array.from(chosen);
    // A file seen before opens in the code page it was last read in.
    const known = again ? null : recall(fileKey(files[0].name));
    if (known && known.encoding && [...$('encoding').options].some((o) => o.value === known.encoding)) {
      $('encoding').value = known.encoding;
    }
    info = null;
    delete $('about').dataset.read;
    messages = { error: '', lines: [] };
    showMessages();
    say('Opening ' + files[0].name + '…');
    worker.postMessage({ type: 'open', files, encoding: $('encoding').value });
  }

  // A view other than every record in order: rows fetched before it are
  // another view's.
  function newView(size) {
    viewId++;
    cache = new Map();
    pending = new Set();
    records = size;
    first = current = 0;
    layout();
    scrollToFirst(0);
    showHeader();
    showFilter();
  }

  // The summary line: the record count once it is known.
  function showSummary(counted) {
    $('file-summary').textContent = (counted ? total.toLocaleString('en') + (total === 1 ? ' record, ' : ' records, ')
      : 'counting the records…, ') +
      info.columns.length + (info.columns.length === 1 ? ' field' : ' fields') +
      ' (' + $('encoding').value + ')';
  }

  function opened(description, firstRows) {
    cache = new Map();
    pending = new Set();
    $('hits-box').hidden = true;
    viewId++;
    sortBy = filter = searched = null;
    setBusy('search', false);
    setBusy('export', false);
    setBusy('sort', false);
    exportParts = null;
    if (description.error) {
      messages.error = description.error;
      showMessages();
      $('main').hidden = true;
      say('');
      return;
    }
    info = description;
    shownColumns = info.columns.map((_, i) => i);
    const known = recall(fileKey(info.name));
    widths = known && Array.isArray(known.widths) ? known.widths.slice(0, info.columns.length) : [];
    anchor = null;
    // Until the worker has counted them, the table holds the first rows,
    // which came with the description.
    const rows = JSON.parse(firstRows);
    rows.forEach((cells, i) => cache.set(i, { record: i, cells }));
    total = records = rows.length;
    first = current = column = 0;
    $('main').hidden = false;
    $('file-name').textContent = info.name;
    showSummary(false);
    showSchema(info.schema);
    showHeader();
    showSearchColumns();
    showColumnChoice();
    addWarnings(info.warnings);
    layout();
    $('scroller').scrollTop = 0;
    render();
  }

  function counted(count) {
    if (!info) return;
    total = records = count.records;
    showSummary(true);
    showHeader();
    addWarnings(count.warnings);
    $('goto').max = String(Math.max(1, total));
    layout();
    render();
    say(info.name + ' opened: ' + $('file-summary').textContent + '.');
    remember();
    const back = recordInAddress();
    if (back >= 1 && back <= total) {
      current = back - 1;
      scrollToFirst(current);
      announce();
    }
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
    number.appendChild(sortButton('#', -1));
    number.style.width = 'calc(' + (String(total).length + 2) + 'ch + 1rem)';
    if (!sortBy) number.setAttribute('aria-sort', 'ascending');
    row.appendChild(number);
    for (const i of shownColumns) {
      const col = info.columns[i];
      const th = document.createElement('th');
      th.scope = 'col';
      th.appendChild(sortButton(col.name, i));
      th.appendChild(grip(col.name, i));
      if (sortBy && sortBy.column === i) th.setAttribute('aria-sort', sortBy.descending ? 'descending' : 'ascending');
      th.className = 'align-' + col.alignment;
      th.style.width = widths[i] ? widths[i] + 'px' : 'calc(' + columnWidth(col) + 'ch + 1rem)';
      th.dataset.column = String(i);
      row.appendChild(th);
    }
    $('records').setAttribute('aria-rowcount', String(records + 1));
    $('records').setAttribute('aria-colcount', String(info.columns.length + 1));
  }

  // The handle on a header's right edge that resizes its column: dragged,
  // or, focused, moved by the arrow keys (as a window splitter is).
  function grip(name, col) {
    const handle = document.createElement('span');
    handle.className = 'grip';
    handle.tabIndex = 0;
    handle.setAttribute('role', 'separator');
    handle.setAttribute('aria-orientation', 'vertical');
    handle.setAttribute('aria-label', 'Width of ' + name);
    handle.dataset.column = String(col);
    return handle;
  }

  const MIN_WIDTH = 24;
  function setWidth(col, px) {
    widths[col] = Math.max(MIN_WIDTH, Math.round(px));
    const th = $('records').tHead.querySelector('th[data-column="' + col + '"]');
    if (th) th.style.width = widths[col] + 'px';
    const handle = th && th.querySelector('.grip');
    if (handle) handle.setAttribute('aria-valuenow', String(widths[col]));
    remember();
  }

  $('records').tHead.addEventListener('pointerdown', (event) => {
    const handle = event.target.closest('.grip');
    if (!handle) return;
    event.preventDefault();
    const col = Number(handle.dataset.column);
    const start = event.clientX;
    const from = handle.parentElement.getBoundingClientRect().width;
    const move = (e) => setWidth(col, from + e.clientX - start);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });

  $('records').tHead.addEventListener('keydown', (event) => {
    const handle = event.target.closest('.grip');
    if (!handle || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    event.preventDefault();
    const col = Number(handle.dataset.column);
    const now = handle.parentElement.getBoundingClientRect().width;
    setWidth(col, now + (event.key === 'ArrowRight' ? 1 : -1) * (event.shiftKey ? 50 : 10));
  });

  // The list of columns to show, each with its box.
  function showColumnChoice() {
    const list = $('columns-list');
    list.textContent = '';
    info.columns.forEach((col, i) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = shownColumns.includes(i);
      box.dataset.column = String(i);
      label.append(box, ' ' + col.name);
      list.appendChild(label);
    });
  }

  // The list closes as a menu does, on a click elsewhere or Escape.
  document.addEventListener('click', (event) => {
    if (!event.target.closest('#columns-box')) $('columns-box').open = false;
  });
  $('columns-box').addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !$('columns-box').open) return;
    $('columns-box').open = false;
    $('columns-box').querySelector('summary').focus();
  });

  $('columns-list').addEventListener('change', (event) => {
    const col = Number(event.target.dataset.column);
    const chosen = new Set(shownColumns);
    if (event.target.checked) chosen.add(col);
    else if (chosen.size > 1) chosen.delete(col);
    else event.target.checked = true;  // one column at least stays
    shownColumns = info.columns.map((_, i) => i).filter((i) => chosen.has(i));
    if (!chosen.has(column)) column = shownColumns.find((i) => i > column) ?? shownColumns[shownColumns.length - 1];
    $('records').tBodies[0].textContent = '';
    showHeader();
    render();
  });

  // A header's button: a click sorts by its column, ascending, and again
  // descending; the row number column's puts the records back in order.
  function sortButton(name, col) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'sort';
    button.textContent = name;
    button.dataset.column = String(col);
    button.title = col < 0 ? 'Show the records in their order' : 'Sort by ' + name;
    return button;
  }

  function sort(col) {
    if (!info) return;
    const descending = col >= 0 && sortBy !== null && sortBy.column === col && !sortBy.descending;
    if (col < 0 && !sortBy) return;
    setBusy('sort', true);
    say(col < 0 ? 'Putting the records in their order…' : 'Sorting by ' + info.columns[col].name + '…');
    worker.postMessage({ type: 'sort', column: col, descending });
  }

  $('records').tHead.addEventListener('click', (event) => {
    const button = event.target.closest('button.sort');
    if (button) sort(Number(button.dataset.column));
  });

  // What the hits' box says of the view a search made.
  function showFilter() {
    if (!filter) return;
    $('hits-title').textContent = records.toLocaleString('en') + (records === 1 ? ' record holds' : ' records hold') +
      ' “' + filter.needle + '”';
    $('show-all').hidden = false;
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
    // At the end of the scroll bar, the last rows (whatever the rows' height
    // rounds to).
    if ($('scroller').scrollTop >= scrollRange() - 1) return maxFirst();
    if (records * rowHeight <= MAX_SPACER) return Math.min(maxFirst(), Math.floor($('scroller').scrollTop / rowHeight));
    return Math.round($('scroller').scrollTop / scrollRange() * maxFirst());
  }
  function scrollToFirst(row) {
    first = Math.max(0, Math.min(maxFirst(), row));
    const scroller = $('scroller');
    const before = scroller.scrollTop;
    scroller.scrollTop = records * rowHeight <= MAX_SPACER ? first * rowHeight
      : Math.round(first / Math.max(1, maxFirst()) * scrollRange());
    // The scroll event this move makes is not the user's; none comes when
    // the scroll bar stays where it was.
    scrolling = scroller.scrollTop !== before;
    render();
  }

  function fetchRows(from) {
    // In record order a screen before and after come at little cost (the
    // records lie side by side); in a sorted or filtered table each record
    // is a seek of its own, and the rows on screen come first.
    const scattered = Boolean(sortBy || filter);
    const start = scattered ? from : Math.max(0, from - visible);
    if (pending.has(start)) return;
    pending.add(start);
    worker.postMessage({ type: 'rows', id: ++requestId, view: viewId, first: start, count: scattered ? visible + 2 : visible * 3 });
  }

  function received(start, view, shown) {
    if (view !== viewId) return;
    pending.delete(start);
    shown.rows.forEach((cells, i) => cache.set(start + i, { record: shown.records[i], cells }));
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
      const shown = cache.get(record);
      const cells = shown && shown.cells;
      row.cells[0].textContent = shown ? String(shown.record + 1) : sortBy || filter ? '' : String(record + 1);
      if (!cells && missing < 0) missing = record;
      for (let place = 0; place < shownColumns.length; place++) {
        const c = shownColumns[place];
        const td = row.cells[place + 1];
        const value = cells ? (c < cells.length ? cells[c] : null) : undefined;
        showValue(td, value || '', filter && (filter.column < 0 || filter.column === c) &&
          info.columns[c].kind === 'text' ? filter.needle : '');
        td.className = 'align-' + info.columns[c].alignment +
          (value === null ? ' none' : value === '' ? ' blank' : '') +
          (record === current && c === column ? ' cell-current' : '') +
          (isSelected(record, place) ? ' selected' : '');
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

  // Writes `text` into `td`, each place that holds `needle` (ignoring
  // case, as the search does) marked.
  function showValue(td, text, needle) {
    const wanted = needle ? needle.toLowerCase() : '';
    const folded = wanted ? text.toLowerCase() : '';
    if (!wanted || folded.length !== text.length || !folded.includes(wanted)) {
      td.textContent = text;
      return;
    }
    td.textContent = '';
    let at = 0;
    for (let found = folded.indexOf(wanted); found >= 0; found = folded.indexOf(wanted, at)) {
      if (found > at) td.appendChild(document.createTextNode(text.slice(at, found)));
      const mark = document.createElement('mark');
      mark.textContent = text.slice(found, found + wanted.length);
      td.appendChild(mark);
      at = found + wanted.length;
    }
    if (at < text.length) td.appendChild(document.createTextNode(text.slice(at)));
  }

  function makeRow(body) {
    const row = body.insertRow();
    const number = document.createElement('th');
    number.scope = 'row';
    row.appendChild(number);
    shownColumns.forEach(() => row.insertCell());
    return row;
  }

  // Whether the cell of `row` in the column shown at `place` is in the
  // range selected (from the anchor to the current cell).
  function isSelected(row, place) {
    if (!anchor) return false;
    const from = shownColumns.indexOf(anchor.column);
    const to = shownColumns.indexOf(column);
    return row >= Math.min(anchor.row, current) && row <= Math.max(anchor.row, current) &&
      place >= Math.min(from, to) && place <= Math.max(from, to);
  }

  // The column shown `by` places from `col`, within the columns shown.
  function columnBeside(col, by) {
    const place = Math.max(0, Math.min(shownColumns.length - 1, shownColumns.indexOf(col) + by));
    return shownColumns[place];
  }

  // Moves the current cell; with `extend`, the range selected grows from
  // where it began (or from the cell the move starts from).
  function goTo(record, col, extend = false) {
    if (!info || !records) return;
    if (extend && !anchor) anchor = { row: current, column };
    if (!extend) anchor = null;
    current = Math.max(0, Math.min(records - 1, record));
    if (col !== undefined && shownColumns.includes(col)) column = col;
    if (current < first || current >= first + visible) scrollToFirst(current < first ? current : current - visible + 1);
    else render();
    announce();
  }

  function announce() {
    const shown = cache.get(current);
    const cells = shown && shown.cells;
    const col = info.columns[column];
    let value = '';
    if (cells) value = cells[column] === null ? 'no value' : cells[column] === '' ? 'empty text' : cells[column];
    if (value.length > 120) value = value.slice(0, 120) + '…';
    if (shown) history.replaceState(null, '', '#record=' + (shown.record + 1));
    const where = !filter && !sortBy ? (current + 1).toLocaleString('en') + ' of ' + records.toLocaleString('en')
      : (shown ? (shown.record + 1).toLocaleString('en') : '…') + ', row ' + (current + 1).toLocaleString('en') +
        ' of ' + records.toLocaleString('en') + (filter ? ' found' : '');
    say('Record ' + where +
      (col ? ', ' + col.name + ': ' + value : ''));
  }

  // ---- copying ------------------------------------------------------------

  // A range of more rows than this is not copied (the clipboard and the
  // spreadsheet that takes it have their limits too).
  const MOST_COPIED = 10000;
  let copying = null;      // the text the next copy event puts on the clipboard
  let copyWanted = null;   // rows fetched for a copy: { from, count, rows, places, view }

  // A cell as a spreadsheet reads it from TSV: quoted where it holds a tab,
  // a line break or a quote.
  function tsvCell(value) {
    if (value === null || value === undefined) return '';
    return /[\t\n\r"]/.test(value) ? '"' + value.replace(/"/g, '""') + '"' : value;
  }

  function tsvOf(rows, places) {
    return rows.map((cells) => places.map((c) => tsvCell(c < cells.length ? cells[c] : null)).join('\t') + '\n').join('');
  }

  document.addEventListener('copy', (event) => {
    if (copying === null) return;
    event.clipboardData.setData('text/plain', copying);
    event.preventDefault();
    copying = null;
  });

  // Puts `text` on the clipboard, through the copy the browser makes of the
  // user's key or click, or else its clipboard interface.
  function copyText(text, what) {
    copying = text;
    try {
      document.execCommand('copy');
    } catch (e) {
      // no copy command here
    }
    if (copying === null) {
      say('Copied ' + what + '.');
      return;
    }
    copying = null;
    if (!navigator.clipboard) {
      say('This browser does not let the page copy.');
      return;
    }
    navigator.clipboard.writeText(text).then(() => say('Copied ' + what + '.'),
      () => say('This browser did not let the page copy.'));
  }

  // Copies the current cell, or the range selected, as TSV.
  function copyCells() {
    const from = anchor ? Math.min(anchor.row, current) : current;
    const count = anchor ? Math.abs(anchor.row - current) + 1 : 1;
    const a = anchor ? shownColumns.indexOf(anchor.column) : shownColumns.indexOf(column);
    const b = shownColumns.indexOf(column);
    const places = shownColumns.slice(Math.min(a, b), Math.max(a, b) + 1);
    if (count > MOST_COPIED) {
      say('Select at most ' + MOST_COPIED.toLocaleString('en') + ' rows to copy.');
      return;
    }
    const rows = [];
    for (let r = from; r < from + count && cache.has(r); r++) rows.push(cache.get(r).cells);
    const what = count === 1 && places.length === 1 ? 'the cell'
      : count + (count === 1 ? ' row' : ' rows') + ' of ' + places.length + (places.length === 1 ? ' column' : ' columns');
    if (count === 1 && places.length === 1 && rows.length) {
      // One cell: its text as it is, as a spreadsheet copies one cell's.
      const value = rows[0][places[0]];
      copyText(value === null || value === undefined ? '' : value, what);
      return;
    }
    if (rows.length === count) {
      copyText(tsvOf(rows, places), what);
      return;
    }
    // Rows not at hand: fetched first.
    copyWanted = { from, count, rows: new Map(), places, view: viewId, what };
    say('Copying ' + what + '…');
    for (let at = from; at < from + count; at += 1000) {
      worker.postMessage({ type: 'rows', id: 'copy', view: viewId, first: at, count: Math.min(1000, from + count - at) });
    }
  }

  function copyReceived(start, view, shown) {
    const wanted = copyWanted;
    if (!wanted || view !== wanted.view) return;
    shown.rows.forEach((cells, i) => wanted.rows.set(start + i, cells));
    if (wanted.rows.size < wanted.count) return;
    copyWanted = null;
    const rows = [];
    for (let r = wanted.from; r < wanted.from + wanted.count; r++) rows.push(wanted.rows.get(r));
    copyText(tsvOf(rows, wanted.places), wanted.what);
  }

  $('panel-copy').addEventListener('click', () => {
    copyText($('panel-text').dataset.value || '', 'the text');
  });

  function showPanel(row, col) {
    const shown = cache.get(row);
    const cells = shown && shown.cells;
    if (!cells || !info.columns[col]) return;
    $('panel').hidden = false;
    $('panel-title').textContent = info.columns[col].name + ', record ' + (shown.record + 1).toLocaleString('en');
    $('panel-text').textContent = cells[col] === null ? '(no value)' : cells[col];
    $('panel-text').dataset.value = cells[col] === null ? '' : cells[col];
    $('panel-text').focus();
  }

  $('scroller').addEventListener('scroll', () => {
    if (scrolling) {
      scrolling = false;
      return;
    }
    const row = firstFromScroll();
    if (row !== first) {
      first = row;
      render();
    }
  });

  $('scroller').addEventListener('keydown', (event) => {
    if (!info) return;
    const keys = {
      ArrowDown: () => goTo(current + 1, undefined, event.shiftKey),
      ArrowUp: () => goTo(current - 1, undefined, event.shiftKey),
      PageDown: () => goTo(current + visible, undefined, event.shiftKey),
      PageUp: () => goTo(current - visible, undefined, event.shiftKey),
      Home: () => goTo(0, undefined, event.shiftKey),
      End: () => goTo(records - 1, undefined, event.shiftKey),
      ArrowRight: () => goTo(current, columnBeside(column, 1), event.shiftKey),
      ArrowLeft: () => goTo(current, columnBeside(column, -1), event.shiftKey),
      Enter: () => showPanel(current, column),
    };
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'c') {
      event.preventDefault();
      copyCells();
      return;
    }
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
    const col = shownColumns[td.cellIndex - 1];
    goTo(record, col, event.shiftKey);
    if (td.scrollWidth > td.clientWidth || event.detail > 1) showPanel(record, col);
  });

  $('panel-close').addEventListener('click', () => {
    $('panel').hidden = true;
    $('scroller').focus();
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
    const n = Number($('goto').value);
    if (!Number.isInteger(n) || n < 1 || n > total) {
      say('There is no record ' + $('goto').value + ': the file holds ' + total.toLocaleString('en') + '.');
      return;
    }
    if (filter || sortBy) {
      // Its row in the view: the worker looks it up.
      worker.postMessage({ type: 'locate', record: n - 1, view: viewId });
      return;
    }
    current = n - 1;
    scrollToFirst(current);
    announce();
  });

  function located(record, position, view) {
    if (view !== viewId) return;
    if (position < 0) {
      say('Record ' + (record + 1).toLocaleString('en') + ' is not among the records found.');
      return;
    }
    current = position;
    scrollToFirst(current);
    announce();
  }

  // The next (or, `back`, the previous) hit of the search the view holds.
  function nextHit(back) {
    if (!filter || !records) return;
    goTo(back ? (current > 0 ? current - 1 : records - 1) : (current + 1) % records);
  }

  $('needle').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !filter || $('needle').value !== filter.needle ||
        Number($('search-column').value) !== filter.column) return;
    // The words the view was found by: Enter goes on to the next hit.
    event.preventDefault();
    nextHit(event.shiftKey);
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'F3') return;
    event.preventDefault();
    nextHit(event.shiftKey);
  });

  $('show-all').addEventListener('click', () => {
    worker.postMessage({ type: 'unfilter' });
  });

  function setBusy(task, busy) {
    $(task + '-progress').hidden = !busy;
    $(task + '-cancel').hidden = !busy;
    if (!busy) $(task + '-progress').value = 0;
  }

  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const needle = $('needle').value;
    if (!info || !needle) return;
    hitCount = 0;
    searched = { needle, column: Number($('search-column').value) };
    $('hits-title').textContent = 'Searching…';
    $('show-all').hidden = true;
    $('hits-box').hidden = false;
    setBusy('export', false);
    setBusy('search', true);
    worker.postMessage({ type: 'search', needle, column: Number($('search-column').value) });
  });

  function showHits(count) {
    hitCount += count;
    $('hits-title').textContent = 'Searching… ' + hitCount.toLocaleString('en') + ' found';
  }

  $('search-cancel').addEventListener('click', () => worker.postMessage({ type: 'cancel', task: 'search' }));
  $('export-cancel').addEventListener('click', () => worker.postMessage({ type: 'cancel', task: 'export' }));
  $('sort-cancel').addEventListener('click', () => worker.postMessage({ type: 'cancel', task: 'sort' }));

  $('export-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!info) return;
    exportFormat = $('export-format').value;
    exportParts = [];
    setBusy('search', false);
    setBusy('export', true);
    say('Exporting as ' + exportFormat + '…');
    // What the table shows: its view's records, in its order, and the
    // columns on screen (all of them: the file's own order, as rfxdump);
    // or only the rows selected (the current one when no range is), as
    // rfxdump --offset and -n choose them in a table in record order.
    const columns = shownColumns.length === info.columns.length ? [] : shownColumns;
    const range = $('export-selected').checked
      ? { first: anchor ? Math.min(anchor.row, current) : current, count: anchor ? Math.abs(anchor.row - current) + 1 : 1 }
      : { first: 0, count: -1 };
    worker.postMessage({
      type: 'export', format: exportFormat, id: ++exportId, ordered: Boolean(filter || sortBy), columns, ...range,
    });
  });

  // rfxdump's name for the output of FILE: its base name without extension.
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) || 'data';
  }

  function saveExport() {
    const blob = new Blob(exportParts.flat(), { type: TYPES[exportFormat] });
    exportParts = null;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = baseName(info.name) + '.' + EXTENSIONS[exportFormat];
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
        if (m.id === 'copy') {
          copyReceived(m.first, m.view, JSON.parse(m.rows));
          break;
        }
        received(m.first, m.view, JSON.parse(m.rows));
        if (cache.has(current)) announce();
        break;
      case 'hits':
        showHits(m.count);
        break;
      case 'view':
        if (m.filtered !== undefined) filter = m.filtered ? searched : null;
        if (m.sort !== undefined) sortBy = m.sort;
        if (!filter) $('hits-box').hidden = true;
        newView(m.size);
        break;
      case 'located':
        located(m.record, m.position, m.view);
        break;
      case 'chunk': {
        if (!exportParts || m.id !== exportId) break;  // an export ended since
        for (let i = exportParts.length; i <= m.share; i++) exportParts.push([]);
        exportParts[m.share].push(m.bytes);
        break;
      }
      case 'progress':
        if (m.task !== 'check') $(m.task + '-progress').value = m.total ? m.read / m.total : 0;
        break;
      case 'done':
        addWarnings(m.warnings);
        if (m.task === 'check') {
          // Every record has been read once: the warnings are complete.
          $('about').dataset.read = 'whole';
        } else if (m.task === 'search') {
          setBusy('search', false);
          say($('hits-title').textContent + '.');
        } else if (m.task === 'sort') {
          setBusy('sort', false);
          say(sortBy ? 'Sorted by ' + info.columns[sortBy.column].name + (sortBy.descending ? ', descending.' : '.')
            : 'The records are in their order.');
        } else if (m.task === 'export' && exportParts && m.id === exportId) {
          setBusy('export', false);
          saveExport();
        }
        break;
      case 'cancelled':
        if (m.task === 'export' && m.id !== exportId) break;  // replaced by a newer export
        setBusy(m.task, false);
        if (m.task === 'export') exportParts = null;
        say(m.task === 'search' ? 'Search cancelled.' : 'Export cancelled.');
        if (m.task === 'search') $('hits-title').textContent = 'Search cancelled: ' + hitCount.toLocaleString('en') + ' found so far';
        break;
      case 'failed':
        if (m.task === 'export' && m.id !== undefined && m.id !== exportId) break;
        setBusy(m.task, false);
        if (m.task === 'export') exportParts = null;
        messages.error = m.message;
        showMessages();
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

  // A browser that keeps a form's state over a reload (Firefox) would keep
  // the file chosen, unopened, and take the same file chosen again as no
  // change.
  $('file').value = '';
  $('file').addEventListener('change', () => open($('file').files));
  $('encoding').addEventListener('change', () => open(files, true));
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
