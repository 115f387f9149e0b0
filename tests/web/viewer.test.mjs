// The viewer page in a real browser, headless, driven by puppeteer-core, with
// the page opened from disk (file://): Chromium (over CDP) or Firefox (over
// WebDriver BiDi), as RFX_BROWSER says. What it shows, finds and exports is
// compared with what rfxdump writes for the same file.
//
// Environment (set by tests/web.cmake): RFXVIEW_PAGE, RFXDUMP, RFX_FIXTURE,
// RFX_SAMPLE, RFX_BROWSER (chromium, the default, or firefox), CHROMIUM or
// FIREFOX (the browser's program), and RFX_BENCH_DB (make_bench_db, for the
// file of a million records; that test is skipped without it).
import { after, before, describe, test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const env = process.env;
// The types the page gives its exports, which Firefox is told to save.
const TYPES = ['text/csv', 'text/tab-separated-values', 'application/jsonl', 'application/json',
  'application/sql', 'text/html'];
const firefox = env.RFX_BROWSER === 'firefox';

// Each test has a timeout of its own, far above the few seconds it needs, so
// that a hang fails that test, named, rather than the whole file at ctest's
// limit.
const kTestTimeoutMs = 60_000;
function test(name, options, fn) {
  if (typeof options === 'function') return nodeTest(name, { timeout: kTestTimeoutMs }, options);
  return nodeTest(name, { timeout: kTestTimeoutMs, ...options }, fn);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rfxview-test-'));
// Where Firefox saves every download (its preferences name one folder for
// the whole run).
const firefoxDownloads = path.join(work, 'firefox-downloads');
let browser;

// ---- files and rfxdump ------------------------------------------------------

function fixture(name, kind = name) {
  const file = path.join(work, name);
  if (!fs.existsSync(file)) execFileSync(env.RFX_FIXTURE, [kind, file, '-']);
  return file;
}

// rfxdump run in the file's folder on its bare name, so that its messages
// name the file as the page does.
function rfxdump(file, args) {
  const run = spawnSync(env.RFXDUMP, [...args, path.basename(file)], { cwd: path.dirname(file) });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
}

// The SHA-256 of `bytes`, or of what rfxdump `args` writes for `file` (to
// a file beside it, so that a large output is never held whole).
function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function rfxdumpSha256(file, args) {
  const out = file + '.out';
  const run = spawnSync(env.RFXDUMP, [...args, '-o', out, path.basename(file)], { cwd: path.dirname(file) });
  assert.equal(run.status, 0, run.stderr.toString());
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(out, 'r');
  const buffer = Buffer.alloc(1 << 20);
  for (let n; (n = fs.readSync(fd, buffer)) > 0;) hash.update(buffer.subarray(0, n));
  fs.closeSync(fd);
  fs.rmSync(out);
  return hash.digest('hex');
}

function stderrLines(text) {
  return text.split('\n').filter((line) => line.startsWith('rfxdump:'));
}

// RFC 4180, as rfxdump writes it.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(cell);
      cell = '';
    } else if (c === '\n') {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
    } else {
      cell += c;
    }
  }
  return rows;
}

// ---- the page -----------------------------------------------------------------

const kViewport = { width: 1280, height: 900 };

// Firefox's tabs are used again rather than closed. Under load, Firefox's
// remote agent can wait for ever on a tab being torn down while it sends the
// session's settings to every window (a new tab, a viewport), and every later
// navigation then waits too. A tab closed by a test is kept for the next one:
// its listeners taken off, the page's stored settings (code page, column
// widths) cleared and its viewport put back, and the next test loads the page
// into it afresh, a new document.
const idleTabs = [];

// A tab of kViewport, one kept for reuse when `reusable` and there is one;
// a reusable tab's close() hands it back instead of closing it.
async function newTab(reusable) {
  if (reusable && idleTabs.length) {
    const page = idleTabs.pop();
    // Brought to the front as a new tab would be: a tab behind another is
    // not painted, and the page's rows, fetched as they scroll into view,
    // would never come.
    await page.bringToFront();
    return page;
  }
  const page = await browser.newPage();
  await page.setViewport(kViewport);
  if (reusable) keepForReuse(page);
  return page;
}

function keepForReuse(page) {
  const listeners = [];
  const on = page.on.bind(page);
  page.on = (event, handler) => {
    listeners.push([event, handler]);
    return on(event, handler);
  };
  const close = page.close.bind(page);
  page.close = async () => {
    for (const [event, handler] of listeners.splice(0)) page.off(event, handler);
    try {
      await page.evaluate(() => {
        localStorage.clear();
        sessionStorage.clear();
      });
      const viewport = page.viewport();
      if (viewport?.width !== kViewport.width || viewport?.height !== kViewport.height) {
        await page.setViewport(kViewport);
      }
    } catch (error) {
      // A tab that cannot be reset is not used again.
      await close();
      return;
    }
    idleTabs.push(page);
  };
}

// The page at `url` (by default from disk), noting every console error,
// script error, failed request and request that leaves the page's origin;
// `prepare(page)`, when given, is called before it loads.
async function openPage(url = pathToFileURL(env.RFXVIEW_PAGE).href, prepare = null) {
  // A page with something prepared before it loads gets a tab of its own.
  const page = await newTab(firefox && !prepare);
  // Chromium's exports are taken as downloads, as browsers without
  // showSaveFilePicker make them; 'an export into a chosen file' gives the
  // page a picker of its own.
  if (!firefox) {
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true, writable: true });
    });
  }
  if (prepare) await prepare(page);
  const origin = new URL(url).origin;
  page.problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(message.text());
  });
  page.on('pageerror', (error) => page.problems.push(error.message));
  page.on('requestfailed', (request) => page.problems.push('request failed: ' + request.url()));
  page.on('request', (request) => {
    const asked = request.url();
    if (!/^(file|blob|data):/.test(asked) && !(origin !== 'null' && asked.startsWith(origin + '/'))) {
      page.problems.push('network request: ' + asked);
    }
  });
  await page.goto(url);
  return page;
}

// Opens `files` in a fresh page and waits until the file is shown (and,
// unless it fails, read whole for the warnings) or its message is.
async function view(...files) {
  return viewFrom(pathToFileURL(env.RFXVIEW_PAGE).href, ...files);
}

async function viewFrom(url, ...files) {
  const page = await openPage(url);
  await (await page.$('#file')).uploadFile(...files);
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole' ||
    (document.getElementById('main').hidden && !document.getElementById('messages').hidden),
  { timeout: 60000 });
  return page;
}

function banner(page) {
  return page.$eval('#messages', (box) => (box.hidden ? [] : box.textContent.split('\n')));
}

// The rows on screen once they have arrived: [number, cells...], each cell
// { text, kind } with kind 'none' (no value), 'blank' (empty text) or ''.
async function shownRows(page) {
  await page.waitForFunction(() => !document.querySelector('#records td[aria-busy="true"]'));
  return page.$$eval('#records tbody tr', (rows) => rows.map((row) => ({
    number: Number(row.cells[0].textContent),
    cells: [...row.cells].slice(1).map((td) => ({
      text: td.textContent,
      kind: td.classList.contains('none') ? 'none' : td.classList.contains('blank') ? 'blank' : '',
    })),
  })));
}

async function header(page) {
  return page.$$eval('#records thead th', (cells) => cells.slice(1).map((th) => th.textContent));
}

// The records' cells as rfxdump -f csv writes them, from record `offset` on.
function csvRows(file, offset = 0, limit = -1) {
  const args = ['-f', 'csv', '-q', '--offset', String(offset)];
  if (limit >= 0) args.push('-n', String(limit));
  return parseCsv(rfxdump(file, args).stdout.toString());
}

function assertRowsMatchCsv(rows, csv, firstNumber) {
  rows.forEach((row, i) => {
    assert.equal(row.number, firstNumber + i);
    assert.deepEqual(row.cells.map((cell) => cell.text), csv[i + 1], `record ${row.number}`);
  });
}

// The bytes of the download that exporting as `format` gives.
async function exportAs(page, format, folder, trigger = () => clickExport(page, format)) {
  if (firefox) return firefoxExport(page, format, trigger);
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const done = new Promise((resolve, reject) => {
    cdp.on('Browser.downloadWillBegin', (event) => { done.name = event.suggestedFilename; });
    cdp.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') resolve();
      if (event.state === 'canceled') reject(new Error('download cancelled'));
    });
  });
  await trigger();
  await done;
  await cdp.detach();
  // Taken away, so that the next download of the same name is not renamed.
  const file = path.join(folder, done.name);
  const bytes = fs.readFileSync(file);
  fs.rmSync(file);
  return bytes;
}

async function clickExport(page, format) {
  await page.select('#export-format', format);
  await page.click('#export-form button[type="submit"]');
}

// Firefox saves into its download folder with no question asked (see the
// preferences at launch), writing a `.part` file beside the download and
// renaming it when done. The page says the name and size of what it handed
// over; the download is complete once a file of that name and size is there
// and no `.part` is. It is taken away after, so that the next export of the
// same name is not renamed.
async function firefoxExport(page, format, trigger = () => clickExport(page, format)) {
  await watchStatus(page);
  const before = (await saidLines(page)).length;
  await trigger();
  await page.waitForFunction((before) => window.said.slice(before).some((line) => /^Exported /.test(line)), { timeout: 60000 }, before);
  const said = (await saidLines(page)).slice(before).find((line) => /^Exported /.test(line))
    .match(/^Exported (.+?) \(([\d,]+) bytes\)\./);
  assert.ok(said, 'the page names its export');
  const file = path.join(firefoxDownloads, said[1]);
  const size = Number(said[2].replaceAll(',', ''));
  for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
    const written = fs.existsSync(file) && fs.statSync(file).size === size &&
      !fs.readdirSync(firefoxDownloads).some((name) => name.endsWith('.part'));
    if (written) {
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return bytes;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no download ${file} of ${size} bytes`);
}

// What the status line (a live region) says from now on, each change in
// window.said: what a screen reader would read out.
async function watchStatus(page) {
  await page.evaluate(() => {
    if (window.said) return;
    window.said = [];
    const status = document.getElementById('status');
    new MutationObserver(() => window.said.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
}

function saidLines(page) {
  return page.evaluate(() => window.said);
}

// Opens `files` in a page already showing another, as a user choosing the
// next file, read in `encoding` (chosen once it is open, since the page
// opens a file it has seen in the code page it was read in last), and
// waits until it is read whole (or its message shows).
async function openNext(page, encoding, ...files) {
  await page.$eval('#encoding', (select, encoding) => { select.value = encoding; }, encoding);
  // Emptied, so that choosing the same file again is a change.
  await page.$eval('#file', (input) => { input.value = ''; });
  await (await page.$('#file')).uploadFile(...files);
  const name = path.basename(files[0]);
  await waitOpened(page, name);
  if (await page.$eval('#main', (main) => main.hidden)) return;
  if (await page.$eval('#encoding', (select) => select.value) !== encoding) {
    await page.select('#encoding', encoding);
    await waitOpened(page, name, encoding);
  }
}

// Waits until the file `name` is read whole, in `encoding` if given, or
// the page shows its message.
async function waitOpened(page, name, encoding = '') {
  await page.waitForFunction((name, encoding) => {
    const main = document.getElementById('main');
    if (main.hidden) return !document.getElementById('messages').hidden;
    return document.getElementById('about').dataset.read === 'whole' &&
      document.getElementById('file-name').textContent === name &&
      document.getElementById('file-summary').textContent.endsWith('(' + (encoding || document.getElementById('encoding').value) + ')');
  }, { timeout: 60000 }, name, encoding);
}

// Puts `words` in the search box and searches; the numbers of the records
// found, as the table of them shows them (a small file's: all on screen).
async function search(page, words, column = -1) {
  await page.$eval('#needle', (input, words) => { input.value = words; }, words);
  await page.select('#search-column', String(column));
  await page.click('#search-form button[type="submit"]');
  await searchDone(page, words);
  return foundRecords(page);
}

// Waits for the search for `words` to end and its table to show.
async function searchDone(page, words) {
  await page.waitForFunction((words) => document.getElementById('hits-title').textContent.endsWith(` “${words}”`) &&
    document.getElementById('search-progress').hidden, {}, words);
}

async function foundRecords(page) {
  return (await shownRows(page)).map((row) => row.number);
}

// The records (from 1) whose texts hold `needle` ignoring case, in any text
// column, as rfxdump -f jsonl -e ENCODING writes them.
function hitsOf(file, needle, encoding = 'CP437') {
  const lines = rfxdump(file, ['-f', 'jsonl', '-e', encoding]).stdout.toString().trim().split('\n');
  const kinds = JSON.parse(rfxdump(file, ['--schema', '-f', 'json', '-e', encoding]).stdout.toString())
    .map((field) => field.kind);
  const want = [];
  lines.forEach((line, i) => {
    const values = Object.values(JSON.parse(line));
    if (values.some((value, c) => kinds[c] === 'text' && typeof value === 'string' &&
      value.toLowerCase().includes(needle.toLowerCase()))) want.push(i + 1);
  });
  return want;
}

// Searches for `needle` in `column` (-1: any text column) and waits for
// the table of the records found: their rows on screen.
async function searchFor(target, needle, column) {
  await target.$eval('#needle', (input) => { input.value = ''; });
  await target.type('#needle', needle);
  await target.select('#search-column', String(column));
  await target.click('#search-form button[type="submit"]');
  await searchDone(target, needle);
  return shownRows(target);
}

// Puts every record back in the table after a search.
async function showAll(target) {
  await target.click('#show-all');
  await target.waitForFunction(() => document.getElementById('hits-box').hidden);
}

// ---- the tests ------------------------------------------------------------------

before(async () => {
  const userDataDir = fs.mkdtempSync(path.join(work, 'profile-'));
  if (firefox) {
    fs.mkdirSync(firefoxDownloads);
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: env.FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      userDataDir,
      extraPrefsFirefox: {
        // puppeteer's profile lets a file:// page reach other files' origins;
        // a user's Firefox does not, and the page must work there.
        'security.fileuri.strict_origin_policy': true,
        // Downloads go to one folder, with no dialog, whatever their type.
        'browser.download.dir': firefoxDownloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': TYPES.join(','),
        'browser.download.alwaysOpenPanel': false,
      },
    });
    return;
  }
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--no-default-browser-check'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    userDataDir,
  });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

describe('the sample', () => {
  let page;
  before(async () => { page = await view(env.RFX_SAMPLE); });
  after(async () => { await page.close(); });

  test('opens from disk with no console error and nothing fetched', async () => {
    assert.deepEqual(page.problems, []);
    assert.equal(await page.$eval('#file-name', (h) => h.textContent), 'sample.rfx');
    assert.match(await page.$eval('#file-summary', (p) => p.textContent), /^12 records, 6 fields/);
    assert.deepEqual(await banner(page), []);
  });

  test('shows the table rfxdump -f csv writes, cell for cell, empty cells apart from empty texts', async () => {
    const csv = csvRows(env.RFX_SAMPLE);
    assert.deepEqual(await header(page), csv[0]);
    const rows = await shownRows(page);
    assert.equal(rows.length, 12);
    assertRowsMatchCsv(rows, csv, 1);
    // JSON tells what CSV cannot: null for a missing value, "" for an empty text.
    const jsonl = rfxdump(env.RFX_SAMPLE, ['-f', 'jsonl']).stdout.toString().trim().split('\n').map((l) => JSON.parse(l));
    rows.forEach((row, i) => {
      Object.values(jsonl[i]).forEach((value, c) => {
        const want = value === null ? 'none' : value === '' ? 'blank' : '';
        assert.equal(row.cells[c].kind, want, `record ${i + 1}, column ${c + 1}`);
      });
    });
  });

  test('shows the field descriptions rfxdump --schema gives', async () => {
    const schema = JSON.parse(rfxdump(env.RFX_SAMPLE, ['--schema', '-f', 'json']).stdout.toString());
    const shown = await page.$$eval('#schema tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(shown, schema.map((field) => Object.values(field).map(String)));
  });

  // A search leaves the table holding only the records it found.
  test('finds exactly the records whose texts hold the words, ignoring case, and shows only them', async () => {
    const jsonl = rfxdump(env.RFX_SAMPLE, ['-f', 'jsonl']).stdout.toString().trim().split('\n').map((l) => JSON.parse(l));
    const info = JSON.parse(rfxdump(env.RFX_SAMPLE, ['--schema', '-f', 'json']).stdout.toString());
    const textColumns = info.map((field, i) => (field.kind === 'text' ? i : -1)).filter((i) => i >= 0);
    const cases = [
      { needle: 'AN', column: -1 },
      { needle: 'münchen', column: 1 },
      { needle: 'É', column: -1 },
      { needle: '┌──┐', column: -1 },
      { needle: 'nowhere at all', column: -1 },
    ];
    const csv = csvRows(env.RFX_SAMPLE);
    for (const { needle, column } of cases) {
      const want = [];
      jsonl.forEach((record, i) => {
        const values = Object.values(record);
        const columns = column >= 0 ? [column] : textColumns;
        if (columns.some((c) => typeof values[c] === 'string' && values[c].toLowerCase().includes(needle.toLowerCase()))) {
          want.push(i + 1);
        }
      });
      const rows = await searchFor(page, needle, column);
      assert.deepEqual(rows.map((row) => row.number), want, `"${needle}" in column ${column}`);
      rows.forEach((row) => assert.deepEqual(row.cells.map((cell) => cell.text), csv[row.number]));
      assert.equal(await page.$eval('#hits-title', (h) => h.textContent),
        `${want.length} ${want.length === 1 ? 'record holds' : 'records hold'} “${needle}”`);
    }
    await showAll(page);
    assert.deepEqual((await shownRows(page)).map((row) => row.number), csv.slice(1).map((_, i) => i + 1));
  });

  test('marks the words found in their cells, and Enter, Shift+Enter and F3 go from hit to hit', async () => {
    await searchFor(page, 'an', -1);
    // Each place that holds the words, in any case, and only there.
    const marked = await page.$$eval('#records tbody tr', (rows) => rows.map((row) =>
      [...row.querySelectorAll('mark')].map((mark) => [mark.parentElement.cellIndex, mark.textContent])));
    const rows = await shownRows(page);
    rows.forEach((row, i) => {
      const want = [];
      row.cells.forEach((cell, c) => {
        for (const found of cell.text.matchAll(/an/gi)) want.push([c + 1, found[0]]);
      });
      assert.deepEqual(marked[i], want, `record ${row.number}`);
    });
    assert.ok(marked.flat().some(([, text]) => text === 'An'), 'a hit in another case is marked');
    const current = () => page.$eval('#records tr.current th', (th) => Number(th.textContent));
    const numbers = rows.map((row) => row.number);
    await page.focus('#needle');
    await page.keyboard.press('Enter');
    assert.equal(await current(), numbers[1]);
    await page.keyboard.press('Enter');
    assert.equal(await current(), numbers[2]);
    await page.keyboard.down('Shift');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Shift');
    assert.equal(await current(), numbers[1]);
    await page.focus('#scroller');
    await page.keyboard.press('F3');
    assert.equal(await current(), numbers[2]);
    await page.keyboard.down('Shift');
    await page.keyboard.press('F3');
    await page.keyboard.press('F3');
    await page.keyboard.press('F3');
    await page.keyboard.up('Shift');
    assert.equal(await current(), numbers[numbers.length - 1], 'from the first hit back to the last');
    // New words in the box: Enter searches for them.
    await page.$eval('#needle', (input) => { input.value = ''; });
    await page.type('#needle', 'vip');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /holds? “vip”$/.test(document.getElementById('hits-title').textContent));
    assert.deepEqual((await shownRows(page)).map((row) => row.number), [7]);
    await showAll(page);
  });

  test('the records found are exported, and sorted, as the table shows them', async () => {
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const lines = rfxdump(env.RFX_SAMPLE, ['-f', 'jsonl']).stdout.toString().split('\n');
    const found = (await searchFor(page, 'an', -1)).map((row) => row.number);
    assert.equal((await exportAs(page, 'jsonl', folder)).toString(), found.map((n) => lines[n - 1] + '\n').join(''));
    // Sorted by balance, descending: the found records alone, in that order.
    await clickHeader(page, 'Balance');
    await clickHeader(page, 'Balance', 'descending');
    const balances = JSON.parse(rfxdump(env.RFX_SAMPLE, ['-f', 'json']).stdout.toString()).map((r) => r.Balance);
    const sorted = found.filter((n) => balances[n - 1] !== null).sort((a, b) => balances[b - 1] - balances[a - 1])
      .concat(found.filter((n) => balances[n - 1] === null));
    assert.deepEqual((await shownRows(page)).map((row) => row.number), sorted);
    assert.equal((await exportAs(page, 'jsonl', folder)).toString(), sorted.map((n) => lines[n - 1] + '\n').join(''));
    // All records again, still sorted.
    await showAll(page);
    assert.equal((await shownRows(page)).length, 12);
    assert.equal(await page.$eval('#records thead th[aria-sort]', (th) => th.textContent), 'Balance');
    await clickHeader(page, '#');
    assert.deepEqual(page.problems, []);
  });

  test('exports each format byte for byte as rfxdump -f FORMAT', async () => {
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    for (const format of ['csv', 'tsv', 'jsonl', 'json', 'sql', 'html']) {
      const bytes = await exportAs(page, format, folder);
      const want = rfxdump(env.RFX_SAMPLE, ['-f', format]).stdout;
      assert.ok(bytes.equals(want), `${format}: ${bytes.length} bytes, rfxdump wrote ${want.length}`);
    }
    assert.deepEqual(page.problems, []);
  });

  test('cuts the texts rfxdump\'s table cuts, and a click on one shows it whole', async () => {
    // rfxdump's table cuts a value longer than its column with "…"; the page
    // draws each column as wide and so cuts the same cells.
    const table = rfxdump(env.RFX_SAMPLE, []).stdout.toString().split('\n').slice(2, -1)
      .map((line) => line.split(/ \|(?: |$)/).map((cell) => cell.trimEnd().endsWith('…')));
    const cut = await page.$$eval('#records tbody tr', (rows) => rows.map((row) =>
      [...row.cells].slice(1).map((td) => td.scrollWidth > td.clientWidth)));
    assert.deepEqual(cut, table);
    assert.ok(table.flat().includes(true));
    const csv = csvRows(env.RFX_SAMPLE);
    await page.click('#records tbody tr:nth-child(1) td:nth-child(7)');
    assert.equal(await page.$eval('#panel', (panel) => panel.hidden), true, 'a text shown whole is not opened');
    await page.click('#records tbody tr:nth-child(2) td:nth-child(7)');
    assert.equal(await page.$eval('#panel', (panel) => panel.hidden), false);
    assert.equal(await page.$eval('#panel-text', (pre) => pre.textContent), csv[2][5]);
    await page.click('#panel-close');
  });

  test('the keyboard moves through the records and shows a whole text', async () => {
    await page.focus('#scroller');
    await page.keyboard.press('End');
    assert.match(await page.$eval('#status', (s) => s.textContent), /^Record 12 of 12/);
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    const csv = csvRows(env.RFX_SAMPLE);
    assert.equal(await page.$eval('#panel-text', (pre) => pre.textContent), csv[2][5]);
    assert.equal(await page.$eval('#panel-title', (h) => h.textContent), 'Notes, record 2');
  });
});

test('a file dropped on the page opens as one chosen', async () => {
  const page = await openPage();
  // The drop a user makes, with the file's bytes in a DataTransfer (a test
  // cannot drag from the desktop).
  await page.evaluate((name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], name));
    document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, 'dropped.rfx', fs.readFileSync(env.RFX_SAMPLE).toString('base64'));
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole');
  assert.equal(await page.$eval('#file-name', (h) => h.textContent), 'dropped.rfx');
  assert.equal(await page.$eval('body', (body) => body.classList.contains('dragging')), false);
  assertRowsMatchCsv(await shownRows(page), csvRows(env.RFX_SAMPLE), 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('served by a static web server, the page works as from disk', async () => {
  const server = http.createServer((request, response) => {
    if (request.url !== '/rfxview.html') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    fs.createReadStream(env.RFXVIEW_PAGE).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const page = await viewFrom(`http://127.0.0.1:${server.address().port}/rfxview.html`, env.RFX_SAMPLE);
    assertRowsMatchCsv(await shownRows(page), csvRows(env.RFX_SAMPLE), 1);
    assert.deepEqual(page.problems, []);
    await page.close();
  } finally {
    server.close();
  }
});

describe('files rfxdump has something to say about', () => {
  // Each shows rfxdump's message or warnings, and what records there are.
  const cases = [
    { name: 'not a database', make: () => { const f = path.join(work, 'picture.png'); fs.writeFileSync(f, Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex')); return f; } },
    { name: 'an empty file', make: () => { const f = path.join(work, 'empty.rfx'); fs.writeFileSync(f, ''); return f; } },
    { name: 'a damaged file', make: () => fixture('truncated.rfx', 'truncated') },
    { name: 'a missing memo', make: () => fixture('lostmemo.rfx', 'lostmemo') },
    { name: '260 fields', make: () => fixture('wide.rfx', 'wide') },
    { name: '120 data blocks', make: () => fixture('blocks.rfx', 'blocks') },
    { name: 'uneven data blocks', make: () => fixture('uneven.rfx', 'uneven') },
    // A download that stopped 100 bytes early: rfxdump fails it, and the
    // page says the same line.
    { name: 'a file cut short', said: /^rfxdump: warning: 'cut\.rfx' is cut short /, make: () => { const f = path.join(work, 'cut.rfx'); const whole = fs.readFileSync(fixture('mixed.rfx', 'mixed')); fs.writeFileSync(f, whole.subarray(0, whole.length - 100)); return f; } },
  ];
  for (const { name, said, make } of cases) {
    test(name, async () => {
      const file = make();
      const page = await view(file);
      const run = rfxdump(file, ['-f', 'csv']);
      const shown = await banner(page);
      assert.deepEqual(shown, stderrLines(run.stderr));
      if (said) assert.ok(shown.some((line) => said.test(line)), shown.join('\n'));
      if (run.status === 0) {
        const csv = parseCsv(run.stdout.toString());
        assert.deepEqual(await header(page), csv[0]);
        const rows = await shownRows(page);
        assertRowsMatchCsv(rows, csv.slice(0, rows.length + 1), 1);
        assert.equal(rows.length, Math.min(csv.length - 1, rows.length));
      }
      assert.deepEqual(page.problems, []);
      await page.close();
    });
  }

  test('replaced values are said once an export has met them', async () => {
    const file = fixture('numbers.rfx', 'numbers');
    const page = await view(file);
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const bytes = await exportAs(page, 'json', folder);
    const run = rfxdump(file, ['-f', 'json']);
    assert.ok(bytes.equals(run.stdout));
    const replaced = stderrLines(run.stderr).filter((line) => /cannot hold/.test(line));
    assert.equal(replaced.length, 1);
    const shown = await banner(page);
    assert.ok(shown.includes(replaced[0]), shown.join('\n'));
    await page.close();
  });
});

// A file large enough to be exported in two shares, with values JSON
// cannot hold in both: the page says the count rfxdump says, the sum of
// what each worker replaced.
test('replaced values met by both workers of a split export are said as rfxdump says them', async () => {
  const file = fixture('infinities.rfx', 'infinities:160000');
  const page = await view(file);
  const created = [];
  page.on('workercreated', (worker) => created.push(worker.url()));
  const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
  const bytes = await exportAs(page, 'json', folder);
  assert.equal(sha256(bytes), rfxdumpSha256(file, ['-f', 'json']), `${bytes.length} bytes`);
  const run = rfxdump(file, ['-f', 'json', '-o', os.devNull]);
  const processors = await page.evaluate(() => navigator.hardwareConcurrency);
  assert.equal(created.length > 0, processors > 1, 'the export was split among workers');
  const replaced = stderrLines(run.stderr).filter((line) => /cannot hold/.test(line));
  assert.equal(replaced.length, 1);
  assert.match(replaced[0], /: 80 values /);
  const shown = await banner(page);
  assert.ok(shown.includes(replaced[0]), shown.join('\n'));
  assert.deepEqual(page.problems, []);
  await page.close();
});

// ---- one file after another ------------------------------------------------------

// What the page shows of `file` read in `encoding` is all of it, nothing
// of a file before: the header, every row's cells (as many as the header's),
// rfxdump's warnings, no side panel, no hits.
async function assertShowsOnly(page, file, encoding) {
  const run = rfxdump(file, ['-f', 'csv', '-e', encoding]);
  assert.deepEqual(await banner(page), stderrLines(run.stderr));
  const csv = parseCsv(run.stdout.toString());
  assert.deepEqual(await header(page), csv[0]);
  const rows = await shownRows(page);
  assert.ok(rows.length > 0);
  assertRowsMatchCsv(rows, csv, 1);
  const widths = await page.$$eval('#records tr', (trs) => trs.map((tr) => tr.cells.length));
  assert.deepEqual(widths, widths.map(() => csv[0].length + 1), 'cells in each row');
  assert.equal(await page.$eval('#panel', (panel) => panel.hidden), true, 'no side panel');
  assert.equal(await page.$eval('#hits-box', (box) => box.hidden), true, 'no hits');
  assert.equal(await page.$eval('#search-cancel', (button) => button.hidden), true);
  assert.equal(await page.$eval('#export-cancel', (button) => button.hidden), true);
}

// The cells in each row of the records' table, as the accessibility tree
// has them (Chromium's; Firefox's is not reachable from the tests).
async function accessibleRowWidths(page) {
  const tree = await page.accessibility.snapshot({ root: await page.$('#records'), interestingOnly: false });
  const widths = [];
  (function walk(node) {
    if (node.role === 'row') {
      widths.push((node.children || []).filter((child) => /cell|header/i.test(child.role)).length);
      return;
    }
    for (const child of node.children || []) walk(child);
  })(tree);
  return widths;
}

describe('a second file keeps nothing of the first', () => {
  // Each file opened in the page that showed the one before, with what the
  // user left of it: a search's hits, a whole text in the side panel.
  test('the sample, 260 fields, the sample again: rows, panel, hits, banner and exports are the new file\'s', async () => {
    const wide = fixture('wide.rfx', 'wide');
    const page = await view(env.RFX_SAMPLE);
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    for (const file of [wide, env.RFX_SAMPLE]) {
      await page.focus('#scroller');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('#panel', (panel) => panel.hidden), false);
      await search(page, 'a');
      await openNext(page, 'CP437', file);
      await assertShowsOnly(page, file, 'CP437');
      const bytes = await exportAs(page, 'csv', folder);
      assert.ok(bytes.equals(rfxdump(file, ['-f', 'csv']).stdout), path.basename(file));
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('three fields in CP437, then two in CP866: no third cell left in any row', async () => {
    const three = fixture('cp437.rfx', 'cp437');
    const two = fixture('cp866.rfx', 'cp866');
    const page = await view(three);
    await assertShowsOnly(page, three, 'CP437');
    await page.select('#encoding', 'CP866');
    await waitOpened(page, 'cp437.rfx', 'CP866');
    await openNext(page, 'CP866', two);
    await assertShowsOnly(page, two, 'CP866');
    if (!firefox) {
      const widths = await accessibleRowWidths(page);
      assert.deepEqual(widths, [3, 3, 3], 'cells of each row in the accessibility tree');
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

// ---- every export as rfxdump writes it --------------------------------------------

// A small generator of its own, so that the damaged files are the same on
// every run.
function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Copies of `file` with a few runs of its bytes overwritten at random.
function damagedCopies(file, count, seed) {
  const random = seededRandom(seed);
  const data = fs.readFileSync(file);
  return Array.from({ length: count }, (_, n) => {
    const damaged = Buffer.from(data);
    for (let runs = 1 + Math.floor(random() * 3); runs > 0; runs--) {
      const at = Math.floor(random() * damaged.length);
      const length = 1 + Math.floor(random() * 16);
      for (let i = at; i < Math.min(damaged.length, at + length); i++) damaged[i] = Math.floor(random() * 256);
    }
    const copy = path.join(work, `damaged-${path.basename(file, '.rfx')}-${n}.rfx`);
    fs.writeFileSync(copy, damaged);
    return copy;
  });
}

const kDownloadsPerPage = firefox ? Infinity : 10;
const FORMATS = ['csv', 'tsv', 'jsonl', 'json', 'sql', 'html'];
const CODE_PAGES = ['CP437', 'CP850', 'CP852', 'CP865', 'CP866', 'CP1252', 'ISO-8859-1', 'raw'];

// NUL in a text is written as each format of rfxdump writes it (JSON's
// \u0000, SQL's char(0), U+FFFD counted in a warning elsewhere); every
// export is rfxdump's bytes, and rfxdump's warnings for it are in the
// banner. The texts fixture (NUL and bytes above 0x7F at every place) in
// four code pages, and odd and damaged files in one each, every code page
// met, one after another
// in a page, a new one before Chromium's limit of the downloads a page may
// start unasked (ten).
test('every export of odd and damaged files, in every code page, is rfxdump\'s with its warnings', { timeout: 180_000 }, async () => {
  const texts = fixture('texts.rfx', 'texts');
  // The decoder's two ways (a code page's table, raw bytes) and three tables.
  const runs = ['CP437', 'CP866', 'CP1252', 'raw'].map((encoding) => ({ file: texts, encoding }));
  const odd = [fixture('numbers.rfx', 'numbers'), fixture('lostmemo.rfx', 'lostmemo'),
    ...damagedCopies(texts, 2, 26), ...damagedCopies(fixture('mixed.rfx', 'mixed'), 5, 27)];
  odd.forEach((file, i) => runs.push({ file, encoding: CODE_PAGES[i % CODE_PAGES.length] }));
  let page = null;
  let downloads = 0;
  const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
  for (const { file, encoding } of runs) {
    const what = `${path.basename(file)} in ${encoding}`;
    if (!page || downloads + FORMATS.length > kDownloadsPerPage) {
      if (page) await page.close();
      page = await openPage();
      downloads = 0;
    }
    await openNext(page, encoding, file);
    const csv = rfxdump(file, ['-f', 'csv', '-e', encoding]);
    const shown = await banner(page);
    if (csv.status !== 0) {
      assert.deepEqual(shown, stderrLines(csv.stderr), what);
      continue;
    }
    assert.deepEqual(shown, stderrLines(csv.stderr), what);
    for (const format of FORMATS) {
      const bytes = await exportAs(page, format, folder);
      downloads++;
      const want = rfxdump(file, ['-f', format, '-e', encoding]);
      assert.ok(bytes.equals(want.stdout), `${what} as ${format}: ${bytes.length} bytes, rfxdump wrote ${want.stdout.length}`);
      const warned = await banner(page);
      for (const line of stderrLines(want.stderr)) assert.ok(warned.includes(line), `${what} as ${format}: ${line}`);
    }
    if (file === texts && encoding === 'CP437') {
      // The file is one whose exports show it: NUL held as JSON and SQL hold it.
      assert.match(rfxdump(file, ['-f', 'json']).stdout.toString(), /\\u0000/);
      assert.match(rfxdump(file, ['-f', 'sql']).stdout.toString(), /char\(0\)/);
      assert.ok(shown.some((line) => /cannot hold replaced \(U\+FFFD for a NUL\)/.test(line)), shown.join('\n'));
    }
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// ---- the keyboard, scrolling, a narrow window ---------------------------------------

// The rectangle of `selector`'s element and of what shows it (the window,
// or the box that scrolls it).
function rectOf(page, selector) {
  return page.$eval(selector, (element) => {
    const { left, right, top, bottom } = element.getBoundingClientRect();
    return { left, right, top, bottom };
  });
}

describe('the keyboard', () => {
  test('ArrowRight past the columns on screen scrolls the table to the current cell, ArrowLeft back', async () => {
    const page = await view(fixture('wide.rfx', 'wide'));
    await page.focus('#scroller');
    await page.keyboard.press('Home');
    const inView = async () => {
      const cell = await rectOf(page, '#records td.cell-current');
      const box = await page.$eval('#scroller', (s) => {
        const r = s.getBoundingClientRect();
        return { left: r.left + s.clientLeft, right: r.left + s.clientLeft + s.clientWidth };
      });
      const number = await page.$eval('#records tbody tr.current th', (th) => th.getBoundingClientRect().width);
      return cell.left >= box.left + number - 1 && cell.right <= box.right + 1;
    };
    for (const [key, times] of [['ArrowRight', 60], ['ArrowRight', 189], ['ArrowLeft', 100], ['ArrowLeft', 149]]) {
      for (let i = 0; i < times; i++) await page.keyboard.press(key);
      assert.ok(await inView(), `after ${times} × ${key}: ${await page.$eval('#status', (s) => s.textContent)}`);
    }
    assert.equal(await page.$eval('#scroller', (s) => s.scrollLeft), 0);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('Escape closes the side panel; a long memo scrolls under its title and Close', async () => {
    const page = await view(fixture('escapedmemos.rfx', 'escapedmemos'));
    await page.focus('#scroller');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#panel', (panel) => panel.hidden), false);
    const memo = JSON.parse(rfxdump(fixture('escapedmemos.rfx', 'escapedmemos'), ['-f', 'jsonl', '-n', '1']).stdout.toString()).Memo;
    assert.equal(await page.$eval('#panel-text', (pre) => pre.textContent), memo);
    // Down to the memo's end, however the panel scrolls.
    await page.evaluate(() => {
      for (const id of ['panel', 'panel-text']) document.getElementById(id).scrollTop = 1e9;
    });
    assert.ok(await page.$eval('#panel-text', (pre) => pre.scrollTop > 0), 'the text scrolls');
    const panel = await rectOf(page, '#panel');
    for (const selector of ['#panel-title', '#panel-close']) {
      const rect = await rectOf(page, selector);
      assert.ok(rect.top >= panel.top && rect.bottom <= panel.bottom && rect.top >= 0, `${selector} in view`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#panel', (p) => p.hidden), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scroller');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

// A go-to that leaves the view where it is (the record is on screen
// already) moves nothing, and the next scroll moves the rows as ever.
test('after a go-to that does not move the view, scrolling moves the rows', async () => {
  const file = fixture('many.rfx', 'many');
  const page = await view(file);
  for (let i = 0; i < 2; i++) {
    await page.$eval('#goto', (input) => { input.value = '150'; });
    await page.click('#goto-form button');
  }
  await page.waitForFunction(() => document.querySelector('#records tbody th').textContent === '150');
  // A wheel's step down: ten rows.
  await page.$eval('#scroller', (s) => { s.scrollTop += 10 * document.querySelector('#records tbody tr').offsetHeight; });
  await page.waitForFunction(() => document.querySelector('#records tbody th').textContent === '160', { timeout: 5000 });
  const rows = await shownRows(page);
  assertRowsMatchCsv(rows, csvRows(file, 159, rows.length), 160);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// 360 px is a phone's width; 512 px, a window of 1024 px zoomed to 200%.
describe('a narrow window', () => {
  for (const viewport of [{ width: 360, height: 740 }, { width: 512, height: 384 }]) {
    test(`every control is within ${viewport.width} px`, async () => {
      const page = await view(env.RFX_SAMPLE);
      await page.setViewport(viewport);
      await page.click('#records tbody tr:nth-child(2) td:nth-child(7)');
      assert.equal(await page.$eval('#panel', (p) => p.hidden), false);
      // (The table's own, its headers, scroll with it.)
      const outside = await page.evaluate(() => [...document.querySelectorAll('button, input, select, label.button, summary')]
        .filter((control) => control.id !== 'file' && control.getClientRects().length && !control.closest('#scroller'))
        .map((control) => ({ control, rect: control.getBoundingClientRect() }))
        .filter(({ rect }) => rect.left < 0 || rect.right > window.innerWidth)
        .map(({ control, rect }) => `${control.id || control.textContent}: ${rect.left}..${rect.right}`));
      assert.deepEqual(outside, [], `controls outside the window of ${viewport.width} px`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'no page wider than the window');
      // And they work there: a search.
      assert.deepEqual(await search(page, 'VIP'), [7]);
      assert.deepEqual(page.problems, []);
      await page.close();
    });
  }
});

// The sample in a page of its own, what its status line says watched, for
// the tests of a group.
function watchedSample() {
  const sample = {};
  before(async () => {
    sample.page = await view(env.RFX_SAMPLE);
    await watchStatus(sample.page);
  });
  after(async () => { await sample.page.close(); });
  return sample;
}

// ---- tasks that meet -----------------------------------------------------------------

describe('tasks that meet', () => {
  const sample = watchedSample();

  async function said() {
    const lines = await saidLines(sample.page);
    await sample.page.evaluate(() => { window.said.length = 0; });
    return lines;
  }

  // An export asked for and, in the same moment, a task of another kind
  // (`second`: a search for VIP, or a sort by Balance), which waits for it:
  // the download is whole, in record order.
  async function exportThen(page, second) {
    await said();
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const bytes = await exportAs(page, 'csv', folder, () => page.evaluate((second) => {
      document.getElementById('export-format').value = 'csv';
      document.getElementById('export-form').requestSubmit();
      if (second === 'search') {
        document.getElementById('needle').value = 'VIP';
        document.getElementById('search-column').value = '-1';
        document.getElementById('search-form').requestSubmit();
      } else {
        [...document.querySelectorAll('#records thead button.sort')].find((b) => b.textContent === 'Balance').click();
      }
    }, second));
    assert.ok(bytes.equals(rfxdump(env.RFX_SAMPLE, ['-f', 'csv']).stdout));
  }

  test('a search asked for during an export waits for it: the download is whole, then the hits come', async () => {
    const { page } = sample;
    await exportThen(page, 'search');
    await searchDone(page, 'VIP');
    assert.deepEqual(await foundRecords(page), hitsOf(env.RFX_SAMPLE, 'VIP'));
    const lines = await said();
    assert.ok(lines.includes('The search for “VIP” starts once the export as CSV ends.'), lines.join('\n'));
    await showAll(page);
  });

  test('a sort asked for during an export waits for it: the download is in record order, then the table is sorted', async () => {
    const { page } = sample;
    await exportThen(page, 'sort');
    await page.waitForFunction(() => {
      const th = document.querySelector('#records thead th[aria-sort]');
      return th && th.textContent === 'Balance' && document.getElementById('sort-progress').hidden;
    });
    const lines = await said();
    assert.ok(lines.includes('The sort by Balance starts once the export as CSV ends.'), lines.join('\n'));
    // The export's end is said, not written over by the sort's start.
    assert.ok(lines.some((line) => /^Exported sample\.csv \([\d,]+ bytes\)\. Sorting by Balance…$/.test(line)), lines.join('\n'));
    await clickHeader(page, '#');
  });

  test('a search that replaces a running one says so, and the new one\'s progress, Cancel and title are its own', async () => {
    const { page } = sample;
    await said();
    // Every state the hits' title and the search's Cancel pass through.
    await page.evaluate(() => {
      window.seen = [];
      const note = () => window.seen.push({ title: document.getElementById('hits-title').textContent,
        cancel: !document.getElementById('search-cancel').hidden });
      new MutationObserver(note).observe(document.getElementById('hits-box'), { subtree: true, childList: true, characterData: true });
      new MutationObserver(note).observe(document.getElementById('search-cancel'), { attributes: true });
      document.getElementById('needle').value = 'an';
      document.getElementById('search-form').requestSubmit();
      document.getElementById('needle').value = 'VIP';
      document.getElementById('search-form').requestSubmit();
      // What the box holds now is not what was searched.
      document.getElementById('needle').value = 'something else';
    });
    await searchDone(page, 'VIP');
    const want = hitsOf(env.RFX_SAMPLE, 'VIP');
    assert.equal(await page.$eval('#hits-title', (h) => h.textContent), `${want.length} record${want.length === 1 ? ' holds' : 's hold'} “VIP”`);
    assert.deepEqual(await foundRecords(page), want);
    const seen = await page.evaluate(() => window.seen);
    assert.ok(!seen.some((state) => /cancelled/i.test(state.title)), JSON.stringify(seen));
    const firstHidden = seen.find((state) => !state.cancel);
    assert.match(firstHidden.title, /holds? “VIP”/, 'Cancel stays until the new search ends');
    const lines = await said();
    assert.ok(lines.includes('The search for “an” was stopped: the search for “VIP” replaces it.'), lines.join('\n'));
    await showAll(page);
  });

  test('opening another file during an export says the export was stopped', async () => {
    const { page } = sample;
    const other = path.join(work, 'other.rfx');
    fs.copyFileSync(env.RFX_SAMPLE, other);
    await said();
    await page.evaluate((name, base64) => {
      document.getElementById('export-format').value = 'json';
      document.getElementById('export-form').requestSubmit();
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], name));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, 'other.rfx', fs.readFileSync(other).toString('base64'));
    await waitOpened(page, 'other.rfx', 'CP437');
    const lines = await said();
    assert.ok(lines.some((line) => line.includes('The export as JSON was stopped: another file was opened.')), lines.join('\n'));
    assert.equal(await page.$eval('#export-cancel', (b) => b.hidden), true);
    // What is exported next is the new file's alone.
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const bytes = await exportAs(page, 'sql', folder);
    assert.ok(bytes.equals(rfxdump(other, ['-f', 'sql']).stdout), 'the new file\'s table');
    if (!firefox) assert.deepEqual(fs.readdirSync(folder), [], 'no other download');
    assert.deepEqual(page.problems, []);
  });
});

// ---- the smaller things ---------------------------------------------------------------

describe('go to, search and the status line', () => {
  const sample = watchedSample();

  test('go to says what is wrong with what was typed', async () => {
    const { page } = sample;
    const cases = [
      { typed: '', said: 'Type a record number to go to: the file holds 12 records.' },
      { typed: '0', said: 'There is no record 0: the file holds 12 records.' },
      { typed: '13', said: 'There is no record 13: the file holds 12 records.' },
      { typed: '2.5', said: 'There is no record 2.5: the file holds 12 records.' },
      { typed: '7', said: /^Record 7 of 12, Name: / },
    ];
    for (const { typed, said } of cases) {
      await page.$eval('#goto', (input, typed) => { input.value = typed; }, typed);
      await page.click('#goto-form button');
      const text = await page.$eval('#status', (s) => s.textContent);
      if (typeof said === 'string') assert.equal(text, said, `"${typed}"`);
      else assert.match(text, said, `"${typed}"`);
    }
  });

  test('an empty search does nothing and leaves the hits shown', async () => {
    const { page } = sample;
    const hits = await search(page, 'VIP');
    const title = await page.$eval('#hits-title', (h) => h.textContent);
    await page.evaluate(() => { window.said.length = 0; });
    await page.$eval('#needle', (input) => { input.value = ''; });
    await page.click('#search-form button[type="submit"]');
    assert.deepEqual(await foundRecords(page), hits);
    assert.equal(await page.$eval('#hits-title', (h) => h.textContent), title);
    assert.deepEqual(await saidLines(page), []);
    await showAll(page);
  });

  // The sample's ü is byte 0x81, which CP866 reads as Б.
  test('another code page keeps the record and searches again', async () => {
    const { page } = sample;
    await page.$eval('#goto', (input) => { input.value = '9'; });
    await page.click('#goto-form button');
    await page.select('#encoding', 'CP866');
    await waitOpened(page, 'sample.rfx', 'CP866');
    assert.equal(await page.$eval('#records tr.current th', (th) => th.textContent), '9');
    assertRowsMatchCsv(await shownRows(page), parseCsv(rfxdump(env.RFX_SAMPLE, ['-f', 'csv', '-e', 'CP866']).stdout.toString()), 1);
    // The table of a search's hits is made again in the code page chosen.
    await page.select('#encoding', 'CP437');
    await waitOpened(page, 'sample.rfx', 'CP437');
    assert.deepEqual(await search(page, 'ü'), hitsOf(env.RFX_SAMPLE, 'ü'));
    assert.ok(hitsOf(env.RFX_SAMPLE, 'ü').length > 0);
    await page.select('#encoding', 'CP866');
    await waitOpened(page, 'sample.rfx', 'CP866');
    await searchDone(page, 'ü');
    const want = hitsOf(env.RFX_SAMPLE, 'ü', 'CP866');
    assert.equal(await page.$eval('#hits-title', (h) => h.textContent), `${want.length} records hold “ü”`);
    assert.deepEqual(await foundRecords(page), want);
    await page.select('#encoding', 'CP437');
    await waitOpened(page, 'sample.rfx', 'CP437');
    await searchDone(page, 'ü');
    await showAll(page);
  });

  test('the status line tells what the user asked for, not each fetch of rows', async () => {
    const file = fixture('many.rfx', 'many');
    const many = await view(file);
    await watchStatus(many);
    for (const top of [5000, 200000, 100, 400000]) {
      await many.$eval('#scroller', (s, top) => { s.scrollTop = top; }, top);
      await shownRows(many);
    }
    assert.deepEqual(await saidLines(many), [], 'scrolling says nothing');
    await many.focus('#scroller');
    await many.keyboard.press('ArrowDown');
    await many.waitForFunction(() => window.said.length > 0);
    await shownRows(many);
    const csv = csvRows(file, 1, 1);
    assert.deepEqual(await saidLines(many), [`Record 2 of 20,000, ${csv[0][0]}: ${csv[1][0]}`]);
    await many.close();
  });
});

// ---- an export into a chosen file ------------------------------------------------------

// Where the browser has showSaveFilePicker (Chromium), an export goes into
// the file the user chose as it is made. The picker here is the test's: it
// answers as window.answer says ('file', 'cancel': the user closed it,
// 'full': every write fails, 'hold': writes wait for window.release()) and
// records the calls the page makes and the bytes it writes.
function withPicker(page) {
  return page.evaluateOnNewDocument(() => {
    window.answer = 'file';
    window.picked = { calls: [], chunks: [] };
    let held = null;
    window.release = () => held && held();
    window.showSaveFilePicker = async (options) => {
      picked.calls.push('pick ' + options.suggestedName);
      if (answer === 'cancel') throw new DOMException('The user aborted a request.', 'AbortError');
      return {
        name: options.suggestedName,
        createWritable: async () => {
          picked.calls.push('open');
          return {
            write: async (data) => {
              if (answer === 'full') throw new DOMException('There is not enough space on the disk.', 'QuotaExceededError');
              if (answer === 'hold') await new Promise((resolve) => { held = resolve; });
              picked.chunks.push(new Uint8Array(data instanceof Blob ? await data.arrayBuffer() : data.slice(0)));
              if (picked.calls[picked.calls.length - 1] !== 'write') picked.calls.push('write');
            },
            close: async () => { picked.calls.push('close'); },
            abort: async () => { picked.calls.push('abort'); },
          };
        },
      };
    };
  });
}

// What the page wrote into the chosen file, and the calls it made (runs of
// writes as one), taken away for the next export.
async function takePicked(page) {
  const { calls, base64 } = await page.evaluate(() => {
    const { calls, chunks } = window.picked;
    window.picked = { calls: [], chunks: [] };
    let text = '';
    for (const chunk of chunks) for (let i = 0; i < chunk.length; i += 0x8000) text += String.fromCharCode(...chunk.subarray(i, i + 0x8000));
    return { calls, base64: btoa(text) };
  });
  return { calls, bytes: Buffer.from(base64, 'base64') };
}

describe('an export into a chosen file', { skip: firefox && 'Firefox has no showSaveFilePicker' }, () => {
  async function chosen(file) {
    const page = await openPage(undefined, withPicker);
    await openNext(page, 'CP437', file);
    await watchStatus(page);
    return page;
  }
  const exported = (page) => page.waitForFunction(() => window.said.some((line) => /^Exported /.test(line)));

  test('each format goes into the file chosen, byte for byte rfxdump\'s, with its warnings', async () => {
    const file = fixture('infinities.rfx', 'infinities:160000');
    for (const [target, formats] of [[env.RFX_SAMPLE, FORMATS], [file, ['json']]]) {
      const page = await chosen(target);
      for (const format of formats) {
        await page.evaluate(() => { window.said.length = 0; });
        await clickExport(page, format);
        await exported(page);
        const run = rfxdump(target, ['-f', format, '-o', os.devNull]);
        const { calls, bytes } = await takePicked(page);
        const name = path.basename(target, '.rfx') + '.' + format;
        assert.deepEqual(calls, [`pick ${name}`, 'open', 'write', 'close'], format);
        assert.equal(sha256(bytes), rfxdumpSha256(target, ['-f', format]), `${format}: ${bytes.length} bytes`);
        assert.ok((await saidLines(page)).includes(`Exported ${name} (${bytes.length.toLocaleString('en')} bytes).`));
        const shown = await banner(page);
        for (const line of stderrLines(run.stderr)) assert.ok(shown.includes(line), line);
      }
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  });

  test('no file chosen, a file that cannot be written, a cancel midway: the file is left as it was', async () => {
    const file = fixture('bulk.rfx', 'bulk:100000');
    const page = await chosen(file);
    await page.evaluate(() => { window.answer = 'cancel'; });
    await clickExport(page, 'csv');
    await page.waitForFunction(() => window.said.includes('Export cancelled: no file chosen.'));
    assert.deepEqual((await takePicked(page)).calls, ['pick bulk.csv']);
    assert.equal(await page.$eval('#export-cancel', (b) => b.hidden), true);

    await page.evaluate(() => { window.answer = 'full'; });
    await clickExport(page, 'csv');
    await page.waitForFunction(() => /cannot write/.test(document.getElementById('messages').textContent));
    assert.equal((await banner(page))[0], "rfxdump: cannot write 'bulk.csv': There is not enough space on the disk.");
    assert.deepEqual((await takePicked(page)).calls, ['pick bulk.csv', 'open', 'abort']);
    assert.equal(await page.$eval('#export-cancel', (b) => b.hidden), true);

    // Writes held: the worker waits for them, so the export is still
    // running when it is cancelled.
    await page.evaluate(() => { window.answer = 'hold'; });
    await clickExport(page, 'csv');
    await page.waitForFunction(() => !document.getElementById('export-cancel').hidden);
    await page.click('#export-cancel');
    await page.waitForFunction(() => window.said.includes('Export cancelled.'));
    await page.evaluate(() => window.release());
    await page.waitForFunction(() => window.picked.calls.includes('abort'));
    const { calls } = await takePicked(page);
    assert.deepEqual(calls.filter((call) => call !== 'write'), ['pick bulk.csv', 'open', 'abort']);

    // And the next export is whole.
    await page.evaluate(() => { window.answer = 'file'; window.said.length = 0; });
    await clickExport(page, 'tsv');
    await exported(page);
    assert.equal(sha256((await takePicked(page)).bytes), rfxdumpSha256(file, ['-f', 'tsv']));
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe('a million records', { skip: !env.RFX_BENCH_DB && 'no make_bench_db' }, () => {
  let page;
  let file;
  before(async () => {
    file = path.join(work, 'million.rfx');
    execFileSync(env.RFX_BENCH_DB, ['--records', '1000000', '-o', file]);
    page = await view(file);
  });
  after(async () => { await page.close(); });

  test('go to record 999,999 shows it as rfxdump --offset does', async () => {
    await page.type('#goto', '999999');
    await page.click('#goto-form button');
    const rows = await shownRows(page);
    assert.equal(await page.$eval('#records tr.current th', (th) => th.textContent), '999999');
    assert.ok(rows.some((row) => row.number === 999999));
    assertRowsMatchCsv(rows, csvRows(file, rows[0].number - 1, rows.length), rows[0].number);
  });

  // The records (numbered from 1) whose texts in `column` (-1: any text
  // column) hold `needle`, ignoring case, as rfxdump -f jsonl writes them.
  let lines = null;
  function wantedHits(needle, column) {
    lines ??= spawnSync(env.RFXDUMP, ['-f', 'jsonl', file], { maxBuffer: 1 << 30 }).stdout.toString().split('\n');
    const want = [];
    lines.forEach((line, i) => {
      if (!line.toLowerCase().includes(needle.toLowerCase())) return;
      const values = Object.values(JSON.parse(line));
      const columns = column >= 0 ? [column] : [0, 4, 5];
      if (columns.some((c) => typeof values[c] === 'string' && values[c].toLowerCase().includes(needle.toLowerCase()))) {
        want.push(i + 1);
      }
    });
    return want;
  }

  // The records a search finds, as the table of them exports them (JSON
  // lines), after which the table shows every record again.
  async function searchHits(target, needle, column) {
    await searchFor(target, needle, column);
    const bytes = await exportAs(target, 'jsonl', fs.mkdtempSync(path.join(work, 'downloads-')));
    await showAll(target);
    return bytes.toString();
  }

  // What rfxdump -f jsonl writes for the records `numbers` (from 1).
  function jsonlOf(numbers) {
    return numbers.map((n) => lines[n - 1] + '\n').join('');
  }

  // A customer's name, one of 1,500 drawn over the whole file, in another case.
  const needle = 'fAFAIS, aNULTE';

  // The search of a file this large is split between workers by its data
  // blocks (31 of them here): the name has hits in every worker's share,
  // and they must come in record order, as one worker finds them.
  test('a search split among workers finds exactly the records rfxdump -f jsonl holds the text in, in order', async () => {
    const created = [];
    page.on('workercreated', (worker) => created.push(worker.url()));
    for (const column of [0, -1]) {
      const want = wantedHits(needle, column);
      created.length = 0;
      await searchFor(page, needle, column);
      assert.ok(want.length > 100 && want[0] < 250000 && want[want.length - 1] > 750000, 'hits all over the file');
      assert.equal(await page.$eval('#hits-title', (h) => h.textContent),
        `${want.length} records hold “${needle}”`);
      assert.deepEqual((await shownRows(page)).map((row) => row.number), want.slice(0, (await shownRows(page)).length));
      // Scrolled to its end, the table of hits shows the last of them.
      await page.$eval('#scroller', (s) => { s.scrollTop = s.scrollHeight; });
      await page.waitForFunction((last) => [...document.querySelectorAll('#records tbody th')].some((th) => th.textContent === last),
        {}, String(want[want.length - 1]));
      const end = (await shownRows(page)).map((row) => row.number);
      assert.deepEqual(end, want.slice(want.length - end.length));
      assert.equal(await searchHits(page, needle, column), jsonlOf(want), `column ${column}`);
      // One worker alone where the machine has one processor.
      const processors = await page.evaluate(() => navigator.hardwareConcurrency);
      assert.equal(created.length > 0, processors > 1, 'the search was split among workers');
    }
    // Once it is done, only the page's own worker is left.
    assert.equal(page.workers().length, 1);
  });

  // The export is split as the search is: the page's worker writes the
  // format's beginning, its share's rows and the end, the helper its rows
  // as rows after the first (JSON's commas, SQL's statements), and the page
  // joins them in order. Each format's download has rfxdump's bytes.
  test('an export split among workers is byte for byte rfxdump -f FORMAT, in every format', async () => {
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const processors = await page.evaluate(() => navigator.hardwareConcurrency);
    const created = [];
    page.on('workercreated', (worker) => created.push(worker.url()));
    for (const format of ['csv', 'tsv', 'jsonl', 'json', 'sql', 'html']) {
      created.length = 0;
      const bytes = await exportAs(page, format, folder);
      assert.equal(sha256(bytes), rfxdumpSha256(file, ['-f', format]), `${format}: ${bytes.length} bytes`);
      assert.equal(created.length > 0, processors > 1, `${format}: the export was split among workers`);
      fs.rmSync(folder, { recursive: true, force: true });
      fs.mkdirSync(folder);
    }
    assert.equal(page.workers().length, 1);
    assert.deepEqual(page.problems, []);
  });

  // Cancelling ends the helper with the page's worker; an export started
  // while another runs replaces it, and nothing of the first (its helper's
  // blobs, its cancel) reaches the second's download.
  test('a cancelled split export stops every worker; one started over a running one has its own bytes alone', async () => {
    const progress = () => page.waitForFunction(() => Number(document.getElementById('export-progress').value) > 0.05);
    await clickExport(page, 'csv');
    await progress();
    await page.click('#export-cancel');
    await page.waitForFunction(() => /^Export cancelled/.test(document.getElementById('status').textContent));
    for (let i = 0; i < 50 && page.workers().length > 1; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(page.workers().length, 1);

    await clickExport(page, 'tsv');
    await progress();
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const bytes = await exportAs(page, 'jsonl', folder);
    assert.equal(sha256(bytes), rfxdumpSha256(file, ['-f', 'jsonl']), `${bytes.length} bytes`);
    if (!firefox) assert.deepEqual(fs.readdirSync(folder), [], 'no other download than the one taken');
    assert.deepEqual(page.problems, []);
  });

  // Only Chromium's DevTools can set the processor count a worker sees.
  test('with one processor, one worker searches and exports what rfxdump writes', {
    skip: firefox && 'Firefox gives no way to set the processor count a worker sees',
  }, async () => {
    // The processor count the page's worker sees, set on it as it starts.
    const single = await openPage(undefined, (target) => target.on('workercreated', (worker) => {
      worker.client.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: 1 }).catch(() => {});
    }));
    try {
      await (await single.$('#file')).uploadFile(file);
      await single.waitForFunction(() => document.getElementById('about').dataset.read === 'whole', { timeout: 60000 });
      const created = [];
      single.on('workercreated', (worker) => created.push(worker.url()));
      assert.equal(await searchHits(single, needle, 0), jsonlOf(wantedHits(needle, 0)));
      const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
      const bytes = await exportAs(single, 'json', folder);
      assert.equal(sha256(bytes), rfxdumpSha256(file, ['-f', 'json']), `${bytes.length} bytes`);
      assert.deepEqual(created, [], 'no helper started');
      assert.deepEqual(single.problems, []);
    } finally {
      await single.close();
    }
  });

  test('a cancelled split search stops every worker, and the next search runs', async () => {
    await page.$eval('#needle', (input) => { input.value = ''; });
    await page.type('#needle', 'nowhere at all');
    await page.select('#search-column', '-1');
    await page.click('#search-form button[type="submit"]');
    await page.waitForFunction(() => Number(document.getElementById('search-progress').value) > 0);
    await page.click('#search-cancel');
    await page.waitForFunction(() => /cancelled/.test(document.getElementById('hits-title').textContent));
    for (let i = 0; i < 50 && page.workers().length > 1; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(page.workers().length, 1);
    await page.$eval('#needle', (input) => { input.value = ''; });
    await searchFor(page, 'Zenelwari, Norrisan', 0);
    await page.$eval('#goto', (input) => { input.value = ''; });
    await page.type('#goto', '500002');
    await page.click('#goto-form button');
    await page.waitForFunction(() => /^Record 500,002, row [\d,]+ of [\d,]+ found/.test(document.getElementById('status').textContent));
    await showAll(page);
    assert.deepEqual(page.problems, []);
  });

  // The sort of a file this large reads its column in two workers, each
  // sorting its share, and merges them: the table's first and last rows
  // are those of a sort of rfxdump's values, ties in record order.
  test('a sort split among workers orders every record as one sort of rfxdump -f jsonl\'s values', async () => {
    lines ??= spawnSync(env.RFXDUMP, ['-f', 'jsonl', file], { maxBuffer: 1 << 30 }).stdout.toString().split('\n');
    const values = lines.filter((line) => line).map((line) => JSON.parse(line));
    const cases = [
      { column: 'amount', direction: 'descending', key: (v) => v.amount, less: (a, b) => a > b },
      { column: 'customer', direction: 'ascending', key: (v) => (v.customer ? v.customer.toLowerCase() : null), less: (a, b) => a < b },
    ];
    const processors = await page.evaluate(() => navigator.hardwareConcurrency);
    const created = [];
    page.on('workercreated', (worker) => created.push(worker.url()));
    for (const { column, direction, key, less } of cases) {
      created.length = 0;
      const keys = values.map(key);
      const order = keys.map((_, i) => i).sort((a, b) => {
        const ka = keys[a], kb = keys[b];
        if (ka === null || kb === null) return ka === kb ? a - b : ka === null ? 1 : -1;
        return less(ka, kb) ? -1 : less(kb, ka) ? 1 : a - b;
      }).map((i) => i + 1);
      await clickHeader(page, column);
      assert.equal(created.length > 0, processors > 1, `${column}: the keys were read by two workers`);
      if (direction === 'descending') await clickHeader(page, column, direction);
      const top = (await shownRows(page)).map((row) => row.number);
      assert.deepEqual(top, order.slice(0, top.length), `${column}: the first rows`);
      await page.$eval('#scroller', (s) => { s.scrollTop = s.scrollHeight; });
      await page.waitForFunction((last) => [...document.querySelectorAll('#records tbody th')].some((th) => th.textContent === last),
        {}, String(order[order.length - 1]));
      const end = (await shownRows(page)).map((row) => row.number);
      assert.deepEqual(end, order.slice(order.length - end.length), `${column}: the last rows`);
    }
    await clickHeader(page, '#');
    assert.equal(page.workers().length, 1);
    assert.deepEqual(page.problems, []);
  });

  test('scrolling to the end shows the last records', async () => {
    await page.$eval('#scroller', (s) => { s.scrollTop = 0; });
    await page.waitForFunction(() => document.querySelector('#records tbody th').textContent === '1');
    await page.$eval('#scroller', (s) => { s.scrollTop = s.scrollHeight; });
    await page.waitForFunction(() => {
      const numbers = [...document.querySelectorAll('#records tbody th')];
      return numbers.length && numbers[numbers.length - 1].textContent === '1000000';
    });
    const rows = await shownRows(page);
    const firstShown = rows[0].number;
    assert.ok(rows.some((row) => row.number === 999999));
    assertRowsMatchCsv(rows, csvRows(file, firstShown - 1, rows.length), firstShown);
    assert.deepEqual(page.problems, []);
  });
});

// ---- views: sorted, filtered ----------------------------------------------------

// Clicks the header of `name` (the row number column's for '#') and waits
// until the table is sorted by it that way (`direction`).
async function clickHeader(page, name, direction = 'ascending') {
  await page.$$eval('#records thead button.sort', (buttons, wanted) => {
    buttons.find((b) => b.textContent === wanted).click();
  }, name);
  await page.waitForFunction((wanted, way) => {
    const th = document.querySelector('#records thead th[aria-sort]');
    return th && th.textContent === wanted && th.getAttribute('aria-sort') === way &&
      document.getElementById('sort-progress').hidden;
  }, {}, name, direction);
}

// The record numbers of the rows on screen (from 1), as the row number
// column shows them.
async function shownNumbers(page) {
  return (await shownRows(page)).map((row) => row.number);
}

describe('sorting by a column', () => {
  let page;
  let file;
  let csv;
  before(async () => {
    file = fixture('sortable.rfx', 'sortable');
    csv = csvRows(file);
    page = await view(file);
  });
  after(async () => { await page.close(); });

  // The records (from 1) in the order each sort must show them: numbers,
  // dates and integers by value, texts by their CP437 characters ignoring
  // case (é before Ü before ü-r, which their bytes would put the other way),
  // empty cells last either way, ties in record order either way.
  const cases = [
    { column: 'Name', order: [11, 1, 4, 2, 13, 10, 9, 6, 3, 8, 5, 7, 12] },
    { column: 'Name', descending: true, order: [5, 8, 3, 6, 9, 10, 13, 2, 1, 4, 11, 7, 12] },
    { column: 'Amount', order: [9, 3, 13, 5, 10, 7, 2, 8, 11, 1, 12, 4, 6] },
    { column: 'Amount', descending: true, order: [4, 12, 1, 11, 2, 8, 7, 10, 5, 3, 13, 9, 6] },
    { column: 'Day', order: [13, 6, 11, 9, 2, 5, 4, 12, 1, 7, 8, 10, 3] },
    { column: 'Count', order: [11, 3, 9, 4, 12, 8, 13, 2, 6, 7, 1, 10, 5] },
  ];
  for (const { column, descending, order } of cases) {
    test(`by ${column}${descending ? ', descending' : ''}, each row with its record's own number and cells`, async () => {
      await clickHeader(page, column);
      if (descending) await clickHeader(page, column, 'descending');
      const rows = await shownRows(page);
      assert.deepEqual(rows.map((row) => row.number), order);
      rows.forEach((row) => assert.deepEqual(row.cells.map((cell) => cell.text), csv[row.number], `record ${row.number}`));
      await clickHeader(page, '#');
      assert.deepEqual(await shownNumbers(page), order.slice().sort((a, b) => a - b));
    });
  }

  test('a file whose data blocks are chained out of file order is sorted and its rows fetched by record', async () => {
    const uneven = fixture('uneven.rfx', 'uneven');
    const other = await view(uneven);
    try {
      const unevenCsv = csvRows(uneven);
      const items = unevenCsv.slice(1).map((row) => row[0].toLowerCase());
      const byItem = items.map((_, i) => i).sort((a, b) => (items[a] < items[b] ? -1 : items[a] > items[b] ? 1 : a - b))
        .map((i) => i + 1);
      assert.notDeepEqual(byItem, byItem.slice().sort((a, b) => a - b), 'texts that sort otherwise than their records');
      for (const { column, direction, order } of [
        { column: 'Count', direction: 'descending', order: items.map((_, i) => items.length - i) },
        { column: 'Item', direction: 'ascending', order: byItem },
      ]) {
        await clickHeader(other, column);
        if (direction === 'descending') await clickHeader(other, column, direction);
        const rows = await shownRows(other);
        assert.deepEqual(rows.map((row) => row.number), order, column);
        rows.forEach((row) => assert.deepEqual(row.cells.map((cell) => cell.text), unevenCsv[row.number], `record ${row.number}`));
      }
      assert.deepEqual(other.problems, []);
    } finally {
      await other.close();
    }
  });

  test('a sorted table is exported in its order, as rfxdump writes each record', async () => {
    await clickHeader(page, 'Amount');
    await clickHeader(page, 'Amount', 'descending');
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    const lines = rfxdump(file, ['-f', 'csv']).stdout.toString().split('\n');
    const order = cases[3].order;
    assert.equal((await exportAs(page, 'csv', folder)).toString(),
      [lines[0], ...order.map((n) => lines[n])].join('\n') + '\n');
    // JSON's commas come as in rfxdump's own output of these records.
    const json = JSON.parse((await exportAs(page, 'json', folder)).toString());
    const records = JSON.parse(rfxdump(file, ['-f', 'json']).stdout.toString());
    assert.deepEqual(json, order.map((n) => records[n - 1]));
    assert.deepEqual(page.problems, []);
    await clickHeader(page, '#');
  });

  test('go to a record finds its row in the sorted table', async () => {
    await clickHeader(page, 'Name');
    await page.$eval('#goto', (input) => { input.value = ''; });
    await page.type('#goto', '8');
    await page.click('#goto-form button');
    await page.waitForFunction(() => /^Record 8,/.test(document.getElementById('status').textContent));
    assert.equal(await page.$eval('#records tr.current th', (th) => th.textContent), '8');
    assert.match(await page.$eval('#status', (s) => s.textContent), /^Record 8, row 10 of 13/);
    await clickHeader(page, '#');
  });
});

// ---- columns, copying, what the page remembers ---------------------------------

// What the page puts on the clipboard by the copies made while `action`
// runs, as the copy events carry it.
async function copiedBy(page, action) {
  await page.evaluate(() => {
    window.copiedTexts = [];
    if (!window.copyWatched) {
      window.copyWatched = true;
      document.addEventListener('copy', (event) => window.copiedTexts.push(event.clipboardData.getData('text/plain')));
    }
  });
  await action();
  await page.waitForFunction(() => window.copiedTexts.length > 0);
  return page.evaluate(() => window.copiedTexts);
}

async function pressWith(page, modifier, key) {
  await page.keyboard.down(modifier);
  await page.keyboard.press(key);
  await page.keyboard.up(modifier);
}

// Shows or hides the column `name` through its box in the list of columns.
async function toggleColumn(page, name) {
  await page.$eval('#columns-box', (box) => { box.open = true; });
  await page.$$eval('#columns-list label', (labels, wanted) => {
    labels.find((label) => label.textContent.trim() === wanted).querySelector('input').click();
  }, name);
  await page.$eval('#columns-box', (box) => { box.open = false; });
}

describe('columns and copying on the sample', () => {
  let page;
  let csv;
  before(async () => {
    page = await view(env.RFX_SAMPLE);
    csv = csvRows(env.RFX_SAMPLE);
  });
  after(async () => {
    // The widths set here are not the next test's.
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  test('columns hidden and shown again; an export writes those on screen, as rfxdump -c does', async () => {
    await toggleColumn(page, 'City');
    await toggleColumn(page, 'Visits');
    assert.deepEqual(await header(page), ['Name', 'Born', 'Balance', 'Notes']);
    const rows = await shownRows(page);
    rows.forEach((row, i) => assert.deepEqual(row.cells.map((c) => c.text), [0, 2, 3, 5].map((c) => csv[i + 1][c])));
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    for (const format of ['csv', 'json', 'sql']) {
      const bytes = await exportAs(page, format, folder);
      const want = rfxdump(env.RFX_SAMPLE, ['-f', format, '-c', 'Name,Born,Balance,Notes']).stdout;
      assert.ok(bytes.equals(want), `${format}: ${bytes.toString()}`);
    }
    // Found and sorted as well: the same columns of those records, in that order.
    await searchFor(page, 'an', -1);
    await clickHeader(page, 'Name');
    const numbers = (await shownRows(page)).map((row) => row.number);
    const lines = rfxdump(env.RFX_SAMPLE, ['-f', 'tsv', '-c', 'Name,Born,Balance,Notes']).stdout.toString().split('\n');
    assert.equal((await exportAs(page, 'tsv', folder)).toString(), [lines[0], ...numbers.map((n) => lines[n])].join('\n') + '\n');
    await clickHeader(page, '#');
    await showAll(page);
    await toggleColumn(page, 'City');
    await toggleColumn(page, 'Visits');
    assert.deepEqual(await header(page), csv[0]);
    assertRowsMatchCsv(await shownRows(page), csv, 1);
  });

  test('only the rows selected are exported, as rfxdump --offset and -n write them', async () => {
    const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
    await page.click('#records tbody tr:nth-child(3) td:nth-child(2)');
    await page.keyboard.down('Shift');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.up('Shift');
    await page.click('#export-selected');
    for (const format of ['csv', 'json']) {
      const bytes = await exportAs(page, format, folder);
      const want = rfxdump(env.RFX_SAMPLE, ['-f', format, '--offset', '2', '-n', '5']).stdout;
      assert.ok(bytes.equals(want), `${format}: ${bytes.toString()}`);
    }
    // With a column hidden: as rfxdump -c with the same range.
    await toggleColumn(page, 'Born');
    const bytes = await exportAs(page, 'sql', folder);
    const want = rfxdump(env.RFX_SAMPLE, ['-f', 'sql', '--offset', '2', '-n', '5', '-c', 'Name,City,Balance,Visits,Notes']).stdout;
    assert.ok(bytes.equals(want), bytes.toString());
    await toggleColumn(page, 'Born');
    await page.click('#export-selected');
  });

  test('a column is resized by dragging its edge and by the arrow keys on it', async () => {
    const width = () => page.$eval('#records thead th[data-column="1"]', (th) => th.getBoundingClientRect().width);
    const before = await width();
    const grip = await page.$('#records thead th[data-column="1"] .grip');
    const box = await grip.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    assert.ok(Math.abs(await width() - (before + 60)) <= 2, `${before} -> ${await width()}`);
    await grip.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.ok(Math.abs(await width() - (before + 40)) <= 2, `${before} -> ${await width()}`);
    // The cells below follow their header.
    assert.ok(Math.abs(await page.$eval('#records tbody tr td:nth-child(3)', (td) => td.getBoundingClientRect().width) - await width()) <= 1);
  });

  test('Ctrl+C copies the current cell, or the range selected, as TSV; the side panel copies its text', async () => {
    await page.click('#records tbody tr:nth-child(2) td:nth-child(2)');
    assert.deepEqual(await copiedBy(page, () => pressWith(page, 'Control', 'c')), [csv[2][0]]);
    // From record 2's Name to record 4's Balance: a quote in a cell is
    // quoted as a spreadsheet reads it.
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.up('Shift');
    const want = [2, 3, 4].map((r) => csv[r].slice(0, 4).join('\t') + '\n').join('');
    assert.deepEqual(await copiedBy(page, () => pressWith(page, 'Control', 'c')), [want]);
    assert.equal(await page.$$eval('#records td.selected', (cells) => cells.length), 12);
    await page.click('#records tbody tr:nth-child(12) td:nth-child(6)');
    await page.keyboard.down('Shift');
    await page.click('#records tbody tr:nth-child(12) td:nth-child(7)');
    await page.keyboard.up('Shift');
    assert.deepEqual(await copiedBy(page, () => pressWith(page, 'Control', 'c')), [`${csv[12][4]}\t"${csv[12][5].replace(/"/g, '""')}"\n`]);
    // The memo in the side panel, whole.
    await page.focus('#scroller');
    await page.keyboard.press('ArrowUp');
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#panel-title', (h) => h.textContent), 'Notes, record 1');
    await page.click('#records tbody tr:nth-child(2) td:nth-child(7)');
    assert.deepEqual(await copiedBy(page, () => page.click('#panel-copy')), [csv[2][5]]);
    await page.click('#panel-close');
    assert.deepEqual(page.problems, []);
  });
});

test('the row numbers and the header stay in place as a wide table scrolls either way', async () => {
  const page = await view(fixture('wide.rfx', 'wide'));
  const scroller = await page.$eval('#scroller', (s) => s.getBoundingClientRect().toJSON());
  await page.$eval('#scroller', (s) => { s.scrollLeft = 3000; s.scrollTop = 200; });
  await page.waitForFunction(() => !document.querySelector('#records td[aria-busy="true"]'));
  const number = await page.$eval('#records tbody th', (th) => th.getBoundingClientRect().toJSON());
  const corner = await page.$eval('#records thead th', (th) => th.getBoundingClientRect().toJSON());
  assert.ok(Math.abs(number.left - scroller.left) <= 2, `row number at ${number.left}, scroller at ${scroller.left}`);
  assert.ok(Math.abs(corner.top - scroller.top) <= 2, `header at ${corner.top}, scroller at ${scroller.top}`);
  // What is at the row numbers' place is a row number, not a cell scrolled under it.
  const atNumber = await page.evaluate((x, y) => document.elementFromPoint(x, y).closest('th').scope, number.left + 5, number.top + 5);
  assert.equal(atNumber, 'row');
  await page.close();
});

test('the page remembers a file\'s code page and column widths, and the record in view in its address', async () => {
  const page = await view(env.RFX_SAMPLE);
  await page.select('#encoding', 'CP850');
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole' &&
    /\(CP850\)/.test(document.getElementById('file-summary').textContent));
  await page.focus('#records thead th[data-column="2"] .grip');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  const width = await page.$eval('#records thead th[data-column="2"]', (th) => th.getBoundingClientRect().width);
  await page.$eval('#goto', (input) => { input.value = ''; });
  await page.type('#goto', '9');
  await page.click('#goto-form button');
  await page.waitForFunction(() => location.hash === '#record=9');
  // Reloaded, the same file chosen again.
  await page.reload();
  assert.equal(await page.$eval('#encoding', (select) => select.value), 'CP850');
  await (await page.$('#file')).uploadFile(env.RFX_SAMPLE);
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole');
  assert.match(await page.$eval('#file-summary', (p) => p.textContent), /\(CP850\)/);
  await page.waitForFunction(() => document.querySelector('#records tr.current th')?.textContent === '9');
  assert.equal(await page.$eval('#records thead th[data-column="2"]', (th) => th.getBoundingClientRect().width), width);
  // Another file (here: of another size) has widths of its own.
  const other = fixture('plain.rfx', 'plain');
  await (await page.$('#file')).uploadFile(other);
  await page.waitForFunction(() => document.getElementById('file-name').textContent === 'plain.rfx' &&
    document.getElementById('about').dataset.read === 'whole');
  assert.equal(await page.$eval('#records thead th[data-column="2"]', (th) => th.style.width.endsWith('px')), false);
  assert.deepEqual(page.problems, []);
  await page.evaluate(() => localStorage.clear());
  await page.close();
});
