// Times the viewer page on a large table in headless Chromium, as a user
// meets it: the first rows after choosing the file, a go-to near the end, a
// search through every text, a CSV export (its bytes compared with
// rfxdump's, and timed against `rfxdump -f csv -j 1`), and the page's peak
// memory throughout and during the export (the proportional set size of
// its renderer process, in which the workers and their WebAssembly run),
// sampled every 50 ms.
//
// Usage: node web_bench.mjs PAGE TABLE RFXDUMP [RUNS]   (bench/web.sh runs it)
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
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
// its helpers, stay at a few tens of MB each and hold nothing of the page).
function rendererMegabytes(browserPid) {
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
  let largest = 0;
  for (const pid of parents.keys()) {
    if (!descends(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      // Proportional: pages shared with the browser's other processes count in part.
      largest = Math.max(largest, Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024);
    } catch {
      // a process that ended meanwhile
    }
  }
  return largest;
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
  exportPeak = 0;
  await page.click('#export-form button[type="submit"]');
  await done;
  figures.export = performance.now() - started;
  figures.exportPeak = exportPeak;
  await cdp.detach();
  figures.exportHash = sha256(path.join(downloads, name));
  fs.rmSync(path.join(downloads, name));
  await page.close();
  return figures;
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
});
let peak = 0;
let exportPeak = 0;  // since the export's click
const sampler = setInterval(() => {
  const now = rendererMegabytes(browser.process().pid);
  peak = Math.max(peak, now);
  exportPeak = Math.max(exportPeak, now);
}, 50);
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
} finally {
  clearInterval(sampler);
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
