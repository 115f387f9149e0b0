// Takes the README's picture of the viewer: the sample opened in the page,
// the records holding "an" sorted by balance, a memo shown whole, in
// headless Chromium. Usage: node screenshot.mjs PAGE SAMPLE OUT.png
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [pagePath, sample, out] = process.argv.slice(2);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rfxview-shot-'));
const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args, userDataDir: profile });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 760 });
  await page.goto(pathToFileURL(pagePath).href);
  await (await page.$('#file')).uploadFile(sample);
  await page.waitForFunction(() => document.getElementById('about').dataset.read === 'whole');
  await page.type('#needle', 'an');
  await page.click('#search-form button[type="submit"]');
  await page.waitForFunction(() => /hold/.test(document.getElementById('hits-title').textContent) &&
    document.getElementById('search-progress').hidden);
  // The records found, sorted by balance, descending.
  for (const way of ['ascending', 'descending']) {
    await page.$$eval('#records thead button.sort', (buttons) => buttons.find((b) => b.textContent === 'Balance').click());
    await page.waitForFunction((wanted) => document.querySelector('#records thead th[aria-sort]')?.getAttribute('aria-sort') === wanted &&
      document.getElementById('sort-progress').hidden && !document.querySelector('#records td[aria-busy="true"]'), {}, way);
  }
  await page.focus('#scroller');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
