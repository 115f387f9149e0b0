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
  let hitCount = 0;
  // The scroll position the page itself last set: a scroll event that finds
  // the scroll bar there moves nothing. (A flag for "the next event is
  // ours" goes wrong where none comes, the bar staying where it was, and
  // where the browser folds the page's move and the user's into one event.)
  let ownTop = null;
  // The search, export or sort the worker runs ({ task, id, ... }), and
  // one asked for while another kind ran, which starts when it ends. The
  // id tags what the worker sends of a task, so that nothing of one
  // stopped reaches the next.
  let running = null;
  let waiting = null;
  let taskId = 0;
  let reopening = null;    // what a code page change keeps: { record, column, search, sort }
  let openNote = '';       // what opening the file stopped, said once it is open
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

  // Opens the files `chosen`; `keep`, for the same ones read in the code
  // page the user has just chosen, is the place and the search and sort to
  // come back to.
  function open(chosen, keep = null) {
    if (!chosen.length) return;
    files = Array.from(chosen);
    // A file seen before opens in the code page it was last read in.
    const known = keep ? null : recall(fileKey(files[0].name));
    if (known && known.encoding && [...$('encoding').options].some((o) => o.value === known.encoding)) {
      $('encoding').value = known.encoding;
    }
    // Whatever runs is of the file shown: the worker stops it with the
    // file, and the status says so (a search or sort made again in the new
    // code page is not stopped).
    const again = (task) => keep && ((task.task === 'search' && keep.search) || (task.task === 'sort' && keep.sort));
    const stopped = [running, waiting].filter((task) => task && !again(task)).map(taskName);
    if (running && running.task === 'export') dropExport(running);
    openNote = stopped.length ? capitalised(stopped.join(' and ')) + (stopped.length > 1 ? ' were' : ' was') +
      ' stopped: ' + (keep ? 'the code page changed' : 'another file was opened') + '.' : '';
    running = waiting = null;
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
  // panel, the hits, the tasks' progress.
  function forgetFile() {
    cache = new Map();
    pending = new Set();
    viewId++;
    $('records').tBodies[0].textContent = '';
    $('records').tHead.rows[0].textContent = '';
    closePanel(false);
    $('hits-box').hidden = true;
    hitCount = 0;
    setBusy('search', false);
    setBusy('export', false);
    setBusy('sort', false);
  }

  function capitalised(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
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
    forgetFile();
    sortBy = filter = searched = null;
    if (description.error) {
      reopening = null;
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
    say(info.name + ' opened: ' + $('file-summary').textContent + '.' + (openNote ? ' ' + openNote : ''));
    openNote = '';
    remember();
    const keep = reopening;
    reopening = null;
    if (keep) {
      // The same file in another code page: back at the record the user
      // was on, with the columns shown, and the search and sort made again
      // in the new code page (each finds the record again in its view).
      shownColumns = keep.shown.filter((i) => i < info.columns.length);
      if (!shownColumns.length) shownColumns = info.columns.map((_, i) => i);
      $('records').tBodies[0].textContent = '';
      showHeader();
      showColumnChoice();
      column = shownColumns.includes(keep.column) ? keep.column : shownColumns[0];
      goTo(Math.min(keep.record, total - 1), column);
      if (keep.search) {
        $('search-column').value = String(keep.search.column);
        ask({ task: 'search', ...keep.search, keepRecord: keep.record });
      }
      if (keep.sort) ask({ task: 'sort', ...keep.sort, keepRecord: keep.record });
      return;
    }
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
    ask({ task: 'sort', column: col, descending });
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
    scroller.scrollTop = records * rowHeight <= MAX_SPACER ? first * rowHeight
      : Math.round(first / Math.max(1, maxFirst()) * scrollRange());
    // As the browser has it (it may round it or keep it in range).
    ownTop = scroller.scrollTop;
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
    showColumn();
    announce();
  }

  // Scrolls the table sideways as far as the current cell needs to be
  // seen whole, beside the row number column.
  function showColumn() {
    const row = $('records').tBodies[0].rows[current - first];
    const td = row && row.cells[shownColumns.indexOf(column) + 1];
    if (!td) return;
    const scroller = $('scroller');
    const box = scroller.getBoundingClientRect();
    const left = td.getBoundingClientRect().left - box.left - scroller.clientLeft + scroller.scrollLeft;
    const right = left + td.offsetWidth;
    const number = row.cells[0].offsetWidth;
    if (right > scroller.scrollLeft + scroller.clientWidth) scroller.scrollLeft = right - scroller.clientWidth;
    if (left - number < scroller.scrollLeft) scroller.scrollLeft = Math.max(0, left - number);
  }

  // Says where the keyboard is, once the record's cells are there: the
  // status is a live region, told only what the user asked for.
  function announce() {
    const shown = cache.get(current);
    announceWanted = !shown;
    if (!shown) return;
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
    $('panel-text').scrollTop = 0;
    $('panel-text').focus();
  }

  function closePanel(refocus = true) {
    if ($('panel').hidden) return;
    $('panel').hidden = true;
    $('panel-title').textContent = $('panel-text').textContent = '';
    delete $('panel-text').dataset.value;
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
    const holds = 'the file holds ' + total.toLocaleString('en') + (total === 1 ? ' record' : ' records');
    if (!asked) {
      say('Type a record number to go to: ' + holds + '.');
      return;
    }
    if (!Number.isInteger(n) || n < 1 || n > total) {
      say('There is no record ' + asked + ': ' + holds + '.');
      return;
    }
    if (filter || sortBy) {
      // Its row in the view: the worker looks it up.
      worker.postMessage({ type: 'locate', record: n - 1, view: viewId });
      return;
    }
    showRecordAt(n - 1);
  });

  // Puts row `row` of the view first on screen, as the current one.
  function showRecordAt(row) {
    anchor = null;
    current = row;
    scrollToFirst(current);
    showColumn();
    announce();
  }

  // Where the worker found `record` in the view; `quiet` when the page
  // asked itself (a code page change going back to its record).
  function located(record, position, view, quiet) {
    if (view !== viewId) return;
    if (position < 0) {
      if (!quiet) say('Record ' + (record + 1).toLocaleString('en') + ' is not among the records found.');
      return;
    }
    showRecordAt(position);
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

  // ---- the tasks: one search, export or sort runs, one of another kind waits

  // How the status names a task.
  function taskName(task) {
    if (task.task === 'search') return 'the search for “' + task.needle + '”';
    if (task.task === 'sort') {
      return task.column < 0 ? 'putting the records in their order'
        : 'the sort by ' + info.columns[task.column].name + (task.descending ? ', descending' : '');
    }
    return 'the export as ' + formatLabel(task.format);
  }

  function formatLabel(format) {
    const option = [...$('export-format').options].find((o) => o.value === format);
    return option ? option.textContent : format;
  }

  // Starts `task` now, or, while one of another kind runs, once it ends;
  // one of the same kind is replaced, and the status says so.
  function ask(task) {
    task.id = ++taskId;
    if (running && running.task !== task.task) {
      const replaced = waiting;
      if (replaced) setBusy(replaced.task, false);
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

  // Starts `task`; `after` when another has just ended, whose last words
  // in the status line are kept before this one's.
  function begin(task, after = false) {
    running = task;
    const tell = (text) => say(after ? $('status').textContent + ' ' + text : text);
    if (task.task === 'search') {
      hitCount = 0;
      searched = { needle: task.needle, column: task.column };
      showSearching('Searching for “' + task.needle + '”…');
      worker.postMessage({ type: 'search', id: task.id, needle: task.needle, column: task.column });
    } else if (task.task === 'sort') {
      setBusy('sort', true);
      if (!task.keepRecord) tell(capitalised(task.column < 0 ? 'putting the records in their order' : 'sorting by ' + info.columns[task.column].name) + '…');
      worker.postMessage({ type: 'sort', id: task.id, column: task.column, descending: task.descending });
    } else {
      setBusy('export', true);
      tell('Exporting as ' + formatLabel(task.format) + '…');
      if (task.target) startStream(task);
      // The export's bytes as blobs, by share (the worker's beginning and
      // rows, each helper's rows, the end: see worker.js).
      else task.parts = [];
      worker.postMessage({
        type: 'export', id: task.id, format: task.format, ordered: task.ordered, columns: task.columns,
        streamed: Boolean(task.target), ...task.range,
      });
    }
  }

  function showSearching(title) {
    $('hits-title').textContent = title;
    $('show-all').hidden = true;
    $('hits-box').hidden = false;
    setBusy('search', true);
  }

  function showWaiting(task) {
    if (task.task === 'search') showSearching('The search for “' + task.needle + '” waits for ' + taskName(running) + ' to end…');
    else setBusy(task.task, true);
  }

  // The running task is over (done, cancelled or failed): the waiting one starts.
  function ended() {
    running = null;
    const next = waiting;
    waiting = null;
    if (next) begin(next, true);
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

  function showHits(count) {
    hitCount += count;
    $('hits-title').textContent = 'Searching for “' + running.needle + '”… ' + hitCount.toLocaleString('en') + ' found';
  }

  function cancelTask(task) {
    if (waiting && waiting.task === task) {
      say(capitalised(taskName(waiting)) + ' was cancelled before it started.');
      waiting = null;
      setBusy(task, false);
      if (task === 'search') {
        if (filter) showFilter();
        else $('hits-box').hidden = true;
      }
      return;
    }
    if (isRunning(task)) worker.postMessage({ type: 'cancel', task });
  }

  $('search-cancel').addEventListener('click', () => cancelTask('search'));
  $('export-cancel').addEventListener('click', () => cancelTask('export'));
  $('sort-cancel').addEventListener('click', () => cancelTask('sort'));

  // Where the browser lets a page write a file the user chooses
  // (showSaveFilePicker), the export goes into it as it is made; elsewhere,
  // and where the browser refuses, it is a download. What is exported is
  // what the table shows: its view's records, in its order, and the
  // columns on screen (all of them: the file's own order, as rfxdump).
  $('export-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!info) return;
    const format = $('export-format').value;
    // Or only the rows selected (the current one when no range is), as
    // rfxdump --offset and -n choose them in a table in record order.
    const range = $('export-selected').checked
      ? { first: anchor ? Math.min(anchor.row, current) : current, count: anchor ? Math.abs(anchor.row - current) + 1 : 1 }
      : { first: 0, count: -1 };
    const task = {
      task: 'export', format, ordered: Boolean(filter || sortBy), range,
      columns: shownColumns.length === info.columns.length ? [] : shownColumns.slice(),
    };
    if (!window.showSaveFilePicker) {
      ask(task);
      return;
    }
    const shown = info;
    const extension = '.' + EXTENSIONS[format];
    window.showSaveFilePicker({
      suggestedName: baseName(info.name) + extension,
      types: [{ description: formatLabel(format), accept: { [TYPES[format]]: [extension] } }],
    }).then((target) => {
      if (info === shown) ask({ ...task, target });
      else say('Export cancelled: another file was opened.');
    }, (error) => {
      if (error.name === 'AbortError') say('Export cancelled: no file chosen.');
      else if (info === shown) ask(task);
    });
  });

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
        if (m.id === 'copy') {
          copyReceived(m.first, m.view, JSON.parse(m.rows));
          break;
        }
        received(m.first, m.view, JSON.parse(m.rows));
        if (announceWanted && cache.has(current)) announce();
        break;
      case 'hits':
        if (isRunning('search', m.id)) showHits(m.count);
        break;
      case 'view': {
        // A view a task made is the running one's; others come of the user's
        // own asking (the records shown in their order again).
        if (!info || (m.id !== undefined && !isRunning(m.filtered !== undefined ? 'search' : 'sort', m.id))) break;
        if (m.filtered !== undefined) filter = m.filtered ? searched : null;
        if (m.sort !== undefined) sortBy = m.sort;
        if (!filter) $('hits-box').hidden = true;
        newView(m.size);
        const back = running && running.id === m.id ? running.keepRecord : undefined;
        if (back !== undefined) worker.postMessage({ type: 'locate', record: back, view: viewId, quiet: true });
        break;
      }
      case 'located':
        located(m.record, m.position, m.view, m.quiet);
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
          break;
        }
        if (!isRunning(m.task, m.id)) break;
        addWarnings(m.warnings);
        if (m.task === 'export' && running.target) {
          // Busy until the file is closed.
          closeStream(running);
          break;
        }
        setBusy(m.task, false);
        if (m.task === 'search') {
          say($('hits-title').textContent + '.');
        } else if (m.task === 'sort') {
          if (!running.keepRecord) {
            say(sortBy ? 'Sorted by ' + info.columns[sortBy.column].name + (sortBy.descending ? ', descending.' : '.')
              : 'The records are in their order.');
          }
        } else {
          saveExport(running);
        }
        ended();
        break;
      case 'cancelled':
        if (!isRunning(m.task, m.id)) break;  // replaced, or of the file before
        setBusy(m.task, false);
        if (m.task === 'export') {
          dropExport(running);
          say('Export cancelled.');
        } else if (m.task === 'search') {
          say('Search cancelled.');
          $('hits-title').textContent = 'Search for “' + running.needle + '” cancelled: ' +
            hitCount.toLocaleString('en') + ' found so far';
        } else {
          say('Sort cancelled.');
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

  // A browser that keeps a form's state over a reload (Firefox) would keep
  // the file chosen, unopened, and take the same file chosen again as no
  // change.
  $('file').value = '';
  $('file').addEventListener('change', () => open($('file').files));
  // Another code page: the same file read again, at the same record, and
  // the search and sort shown (or asked for) made again.
  $('encoding').addEventListener('change', () => {
    if (!files.length) return;
    const latest = (kind) => [waiting, running].find((task) => task && task.task === kind);
    const search = latest('search') || (filter ? { ...filter } : null);
    const order = latest('sort') || (sortBy ? { ...sortBy } : null);
    const shown = cache.get(current);
    open(files, info ? {
      record: shown ? shown.record : current, column, shown: shownColumns.slice(),
      search: search ? { needle: search.needle, column: search.column } : null,
      sort: order && order.column >= 0 ? { column: order.column, descending: order.descending } : null,
    } : { record: 0, column: 0, shown: [], search: null, sort: null });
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
