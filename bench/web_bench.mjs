// Times the viewer page on a large table in headless Chromium, as a user
// meets it: the first rows after choosing the file, a go-to near the end, a
// search through every text, a CSV export (its bytes compared with
// rfxdump's, and timed against `rfxdump -f csv -j 1`), and the page's peak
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

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
});
let peak = 0;
let exportPeak = 0;  // since the export's click, of the renderer
let allPeak = 0;     // and of all the browser's processes
const sampler = setInterval(() => {
  const now = browserMegabytes(browser.process().pid);
  peak = Math.max(peak, now.renderer);
  exportPeak = Math.max(exportPeak, now.renderer);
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
