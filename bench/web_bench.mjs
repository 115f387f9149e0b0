// Times the viewer page on a large table in headless Chromium, as a user
// meets it: the first rows after choosing the file, a go-to near the end, a
// search through every text, a CSV export (its bytes compared with
// rfxdump's, and timed against `rfxdump -f csv -j 1`), sorts by a number
// and by a text column, a search with many hits and the scrolling of the
// table of them against the whole table's, and the page's peak
// memory throughout and during the export (the proportional set size of
// its renderer process, in which the workers and their WebAssembly run),
// sampled every 50 ms. Then the exports into a file chosen with
// showSaveFilePicker, CSV and HTML, which stream into it as they are made:
// the page served from 127.0.0.1 (a secure origin, unlike file://, whose
// origin-private file system the browser refuses), the picker answered
// with a file of that file system (written to disk as a chosen file is),
// and the memory of all the browser's processes together measured, with
// that of the download for comparison.
//
// Usage: node web_bench.mjs PAGE TABLE RFXDUMP [RUNS]   (bench/web.sh runs it)
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [pagePath, table, rfxdump, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 3);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rfxview-bench-'));
const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The proportional set size of the page's renderer process, in MB: the
// largest of the browser's renderers (the others, of its blank first tab and
// its helpers, stay at a few tens of MB each and hold nothing of the page);
// and that of all the browser's processes together.
function browserMegabytes(browserPid) {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(Number(pid), Number(/PPid:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]));
    } catch {
      // a process that ended meanwhile
    }
  }
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p)) if (p === browserPid) return true;
    return false;
  };
  let renderer = 0;
  let all = 0;
  for (const pid of parents.keys()) {
    if (!descends(pid)) continue;
    try {
      // Proportional: pages shared with the browser's other processes count in part.
      const megabytes = Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
      all += megabytes;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderer = Math.max(renderer, megabytes);
    } catch {
      // a process that ended meanwhile
    }
  }
  return { renderer, all };
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function timeRfxdump() {
  const out = path.join(work, 'rfxdump.csv');
  const started = process.hrtime.bigint();
  const run = spawnSync(rfxdump, ['-f', 'csv', '-j', '1', '-q', '-o', out, table]);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error('rfxdump failed: ' + run.stderr);
  return { seconds, hash: sha256(out) };
}

async function oneRun(browser, downloads) {
  const page = await browser.newPage();
  // The download, as browsers without showSaveFilePicker make it.
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true, writable: true });
  });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(pathToFileURL(pagePath).href);
  const input = await page.$('#file');
  const figures = {};

  // First rows: from choosing the file to record 1's cells on screen.
  let started = performance.now();
  await input.uploadFile(table);
  await page.waitForFunction(() => {
    const cell = document.querySelector('#records tbody td');
    return cell && cell.getAttribute('aria-busy') === 'false';
  }, { polling: 'raf', timeout: 60000 });
  figures.firstRows = performance.now() - started;
  figures.firstRowsPeak = peak;
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole', { polling: 50, timeout: 120000 });
  figures.readWhole = performance.now() - started;

  // Go to 2,999,999, timed in the page: submit to its cells drawn.
  figures.goTo = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    document.getElementById('goto').value = '2999999';
    document.getElementById('goto-form').requestSubmit();
    const check = () => {
      const row = document.querySelector('#records tr.current');
      if (row && row.cells[0].textContent === '2999999' && row.cells[1].getAttribute('aria-busy') === 'false') {
        resolve(performance.now() - t0);
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  }));

  // A search that reads every text and finds nothing.
  await page.type('#needle', 'no such words anywhere');
  started = performance.now();
  await page.click('#search-form button[type="submit"]');
  await page.waitForFunction(() => /hold/.test(document.getElementById('hits-title').textContent), { polling: 50, timeout: 120000 });
  figures.search = performance.now() - started;
  figures.searchPeak = peak;
  await showAll(page);

  // The CSV export, to the download folder.
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  let name = '';
  const done = new Promise((resolve) => {
    cdp.on('Browser.downloadWillBegin', (event) => { name = event.suggestedFilename; });
    cdp.on('Browser.downloadProgress', (event) => { if (event.state === 'completed') resolve(); });
  });
  started = performance.now();
  exportPeak = allPeak = 0;
  await page.click('#export-form button[type="submit"]');
  await done;
  figures.export = performance.now() - started;
  figures.exportPeak = exportPeak;
  figures.exportAllPeak = allPeak;
  await cdp.detach();
  figures.exportHash = sha256(path.join(downloads, name));
  fs.rmSync(path.join(downloads, name));

  // Sorts: by a number column, by a text column, from the click to the
  // first row's cells of the sorted table drawn (the keys read in the
  // worker, the index sorted); the renderer's peak over them.
  sortPeak = 0;
  figures.sortNumber = await sortBy(page, 'amount');
  figures.sortText = await sortBy(page, 'customer');
  figures.sortAgain = await sortBy(page, 'customer', 'descending');
  figures.sortPeak = sortPeak;
  await sortBy(page, '#');

  // A search with many hits, the table of them then scrolled: each jump
  // (to a place spread over the scroll bar) timed to its rows drawn, as on
  // the whole table.
  figures.scrollWhole = await scrollJumps(page);
  await page.$eval('#needle', (box) => { box.value = ''; });
  await page.type('#needle', manyHits);
  started = performance.now();
  await page.click('#search-form button[type="submit"]');
  await page.waitForFunction((words) => document.getElementById('hits-title').textContent.endsWith(`“${words}”`),
    { polling: 50, timeout: 120000 }, manyHits);
  figures.filter = performance.now() - started;
  figures.hits = Number((await page.$eval('#hits-title', (h) => h.textContent)).match(/^[\d,]+/)[0].replace(/,/g, ''));
  figures.scrollHits = await scrollJumps(page);
  figures.filterPeak = peak;
  await showAll(page);
  await page.close();
  return figures;
}

// The table exported as `format` into a file chosen with the picker (one of
// the origin-private file system), from the page at `url`: the time, the
// peak of all the browser's processes and of the renderer, and the file's
// SHA-256.
async function streamedExport(browser, url, format) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.evaluateOnNewDocument(() => {
    window.showSaveFilePicker = async (options) =>
      (await navigator.storage.getDirectory()).getFileHandle(options.suggestedName, { create: true });
  });
  await page.goto(url);
  await (await page.$('#file')).uploadFile(table);
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole', { polling: 50, timeout: 120000 });
  await page.select('#export-format', format);
  const started = performance.now();
  exportPeak = allPeak = 0;
  await page.click('#export-form button[type="submit"]');
  await page.waitForFunction(() => /^Exported /.test(document.getElementById('status').textContent), { polling: 50, timeout: 300000 });
  const figures = { seconds: (performance.now() - started) / 1000, all: allPeak, renderer: exportPeak };
  // Read back in slices, hashed in the page, then taken away.
  figures.hash = await page.evaluate(async (name) => {
    const dir = await navigator.storage.getDirectory();
    const file = await (await dir.getFileHandle(name)).getFile();
    const chunks = [];
    for (let at = 0; at < file.size; at += 64 << 20) {
      chunks.push(new Uint8Array(await crypto.subtle.digest('SHA-256', await file.slice(at, at + (64 << 20)).arrayBuffer())));
    }
    await dir.removeEntry(name);
    return { size: file.size, digests: chunks.map((d) => [...d].map((b) => b.toString(16).padStart(2, '0')).join('')) };
  }, path.basename(table).replace(/\.[^.]*$/, '') + '.' + format);
  await page.close();
  return figures;
}

// The SHA-256 of each 64 MB slice of what rfxdump -f FORMAT writes, and its size.
function rfxdumpSlices(format) {
  const out = path.join(work, 'rfxdump.' + format);
  const run = spawnSync(rfxdump, ['-f', format, '-q', '-o', out, table]);
  if (run.status !== 0) throw new Error('rfxdump failed: ' + run.stderr);
  const bytes = fs.readFileSync(out);
  fs.rmSync(out);
  const digests = [];
  for (let at = 0; at < bytes.length; at += 64 << 20) {
    digests.push(crypto.createHash('sha256').update(bytes.subarray(at, at + (64 << 20))).digest('hex'));
  }
  return { size: bytes.length, digests };
}

// A word in about 1.3 million of the table's records.
const manyHits = 'ber';

async function showAll(page) {
  await page.click('#show-all');
  await page.waitForFunction(() => document.getElementById('hits-box').hidden, { polling: 50 });
}

// Clicks the header of `name`, and times it to the sorted table drawn.
async function sortBy(page, name, direction = 'ascending') {
  const started = performance.now();
  await page.$$eval('#records thead button.sort', (buttons, wanted) => buttons.find((b) => b.textContent === wanted).click(), name);
  await page.waitForFunction((wanted, way) => {
    const th = document.querySelector('#records thead th[aria-sort]');
    const cell = document.querySelector('#records tbody td');
    return th && th.textContent === wanted && th.getAttribute('aria-sort') === way &&
      document.getElementById('sort-progress').hidden && cell && cell.getAttribute('aria-busy') === 'false';
  }, { polling: 'raf', timeout: 120000 }, name, direction);
  return performance.now() - started;
}

// Ten jumps of the scroll bar over the table, each timed in the page from
// the scroll to its rows' cells drawn: the median and the slowest.
async function scrollJumps(page) {
  const times = await page.evaluate(async () => {
    const scroller = document.getElementById('scroller');
    const out = [];
    for (const at of [0.5, 0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.4, 0.6, 1]) {
      const t0 = performance.now();
      scroller.scrollTop = at * (scroller.scrollHeight - scroller.clientHeight);
      await new Promise((resolve) => {
        const check = () => {
          const busy = document.querySelector('#records td[aria-busy="true"]');
          if (!busy && performance.now() - t0 > 20) resolve();
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      out.push(performance.now() - t0);
    }
    return out;
  });
  return { median: median(times), most: Math.max(...times) };
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
});
let peak = 0;
let exportPeak = 0;  // since the export's click, of the renderer
let allPeak = 0;     // and of all the browser's processes
let sortPeak = 0;    // since the first sort's click
const sampler = setInterval(() => {
  const now = browserMegabytes(browser.process().pid);
  peak = Math.max(peak, now.renderer);
  exportPeak = Math.max(exportPeak, now.renderer);
  sortPeak = Math.max(sortPeak, now.renderer);
  allPeak = Math.max(allPeak, now.all);
}, 50);
const server = http.createServer((request, response) => {
  if (request.url !== '/rfxview.html') {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  fs.createReadStream(pagePath).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
try {
  const results = [];
  const reference = [];
  for (let i = 0; i < runs; i++) {
    reference.push(timeRfxdump());
    results.push(await oneRun(browser, fs.mkdtempSync(path.join(work, 'downloads-'))));
  }
  const same = results.every((r) => r.exportHash === reference[0].hash);
  const dump = median(reference.map((r) => r.seconds * 1000));
  const exported = median(results.map((r) => r.export));
  const line = (label, ms, target) => console.log(`${label.padEnd(36)} ${ms.toFixed(0).padStart(7)} ms   (target ${target})`);
  console.log(`table: ${table} (${(fs.statSync(table).size / 1e6).toFixed(0)} MB), ${runs} runs, medians; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  line('first rows on screen', median(results.map((r) => r.firstRows)), '1000 ms');
  line('go to record 2,999,999', median(results.map((r) => r.goTo)), '100 ms');
  line('search through every text', median(results.map((r) => r.search)), '3000 ms');
  line('CSV export', exported, `3 x rfxdump = ${(3 * dump).toFixed(0)} ms`);
  line('rfxdump -f csv -j 1', dump, '-');
  line('every record read once (the check)', median(results.map((r) => r.readWhole)), '-');
  line('sort by a number column (amount)', median(results.map((r) => r.sortNumber)), '3000 ms');
  line('sort by a text column (customer)', median(results.map((r) => r.sortText)), '3000 ms');
  line('the same column again, descending', median(results.map((r) => r.sortAgain)), '-');
  line(`search "${manyHits}": the table of its hits`, median(results.map((r) => r.filter)), '-');
  console.log(`hits of "${manyHits}": ${results.map((r) => r.hits.toLocaleString('en')).join(', ')}`);
  console.log(`scroll jumps, median / slowest: whole table ${results.map((r) => `${r.scrollWhole.median.toFixed(0)} / ${r.scrollWhole.most.toFixed(0)} ms`).join(', ')}; ` +
    `table of hits ${results.map((r) => `${r.scrollHits.median.toFixed(0)} / ${r.scrollHits.most.toFixed(0)} ms`).join(', ')}`);
  console.log(`peak memory in the sorts: ${results.map((r) => `${r.sortPeak.toFixed(0)} MB`).join(', ')}; with the hits' table: ${results.map((r) => `${r.filterPeak.toFixed(0)} MB`).join(', ')}`);
  console.log(`peak memory: ${results.map((r) => `${r.firstRowsPeak.toFixed(0)} MB at the first rows, ${r.searchPeak.toFixed(0)} MB after the search, ${r.exportPeak.toFixed(0)} MB in the export`).join('; ')}`);
  console.log(`CSV export / rfxdump -j 1             ${(exported / dump).toFixed(2)}   (target 3); bytes ${same ? 'equal' : 'DIFFER'}`);
  console.log(`peak memory of the page's renderer    ${peak.toFixed(0)} MB   (target 300 MB)`);
  console.log(`CSV download: all the browser's processes at most ${results.map((r) => r.exportAllPeak.toFixed(0)).join(', ')} MB`);
  const url = `http://127.0.0.1:${server.address().port}/rfxview.html`;
  for (const format of ['csv', 'html']) {
    const want = rfxdumpSlices(format);
    const streamed = [];
    for (let i = 0; i < runs; i++) streamed.push(await streamedExport(browser, url, format));
    const equal = streamed.every((r) => r.hash.size === want.size && r.hash.digests.join() === want.digests.join());
    console.log(`${format.toUpperCase()} export into a chosen file (${(want.size / 1e6).toFixed(0)} MB): ` +
      `${median(streamed.map((r) => r.seconds)).toFixed(1)} s; all the browser's processes at most ` +
      `${streamed.map((r) => r.all.toFixed(0)).join(', ')} MB (target 600 MB), the renderer ` +
      `${streamed.map((r) => r.renderer.toFixed(0)).join(', ')} MB; bytes ${equal ? 'equal' : 'DIFFER'}`);
  }
} finally {
  server.close();
  clearInterval(sampler);
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
