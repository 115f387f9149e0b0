// The viewer's split of a read among its workers (web/shares.js), run with
// Node on the worker's own script: no browser needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { sharesOf, LEAST_SHARE_RECORDS } = require(process.env.RFX_SHARES || '../../web/shares.js');
const WHOLE = [{ first: 0, count: -1 }];

// The record each data block begins with, and the total, from its counts:
// where a share that begins at record `first` starts reading.
function blockStarts(counts) {
  const starts = [];
  let at = 0;
  for (const count of counts) {
    starts.push(at);
    at += count;
  }
  return { starts, total: at };
}

test('the shares of files as the data blocks hold their records', () => {
  const cases = [
    { name: 'no blocks known (counted by reading)', counts: [], workers: 2, want: WHOLE },
    { name: 'one block', counts: [300000], workers: 2, want: WHOLE },
    { name: 'one processor', counts: [100000, 100000], workers: 1, want: WHOLE },
    { name: 'too few records for two', counts: [40000, 40000], workers: 2, want: WHOLE },
    { name: 'two equal blocks', counts: [100000, 100000], workers: 2,
      want: [{ first: 0, count: 100000 }, { first: 100000, count: 100000 }] },
    { name: 'a last block of its own', counts: [60000, 60000, 100000], workers: 2,
      want: [{ first: 0, count: 120000 }, { first: 120000, count: 100000 }] },
    { name: 'the nearer boundary, not the first past the half', counts: [60000, 60000, 10], workers: 2,
      want: [{ first: 0, count: 60000 }, { first: 60000, count: 60010 }] },
    { name: 'empty blocks at the end make no empty share', counts: [100000, 100000, 0, 0], workers: 2,
      want: [{ first: 0, count: 100000 }, { first: 100000, count: 100000 }] },
    { name: 'empty blocks at the start', counts: [0, 0, 100000, 100000], workers: 2,
      want: [{ first: 0, count: 100000 }, { first: 100000, count: 100000 }] },
    { name: 'no share too small to be worth a worker', counts: [10, 10, 200000], workers: 2, want: WHOLE },
    { name: 'three workers', counts: [50000, 50000, 50000], workers: 3,
      want: [{ first: 0, count: 50000 }, { first: 50000, count: 50000 }, { first: 100000, count: 50000 }] },
    { name: 'more workers than the records are worth', counts: [50000, 50000, 50000], workers: 8,
      want: [{ first: 0, count: 50000 }, { first: 50000, count: 50000 }, { first: 100000, count: 50000 }] },
  ];
  for (const { name, counts, workers, want } of cases) assert.deepEqual(sharesOf(counts, workers), want, name);
});

// Files of random block counts (a generator of its own, the same every run):
// the shares read every record once, in order, each from the start of a
// data block, none empty or too small, never more than the workers.
test('shares read every record once, each from a block\'s first record', () => {
  let state = 28;
  const random = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 4294967296;
  };
  for (let run = 0; run < 2000; run++) {
    const blocks = Math.floor(random() * 12);
    const counts = Array.from({ length: blocks }, () => (random() < 0.2 ? 0 : Math.floor(random() * 150000)));
    const workers = 1 + Math.floor(random() * 4);
    const shares = sharesOf(counts, workers);
    const { starts, total } = blockStarts(counts);
    const what = JSON.stringify({ counts, workers, shares });
    if (shares.length === 1) {
      assert.deepEqual(shares, WHOLE, what);
      continue;
    }
    assert.ok(shares.length <= workers, what);
    let next = 0;
    for (const share of shares) {
      assert.equal(share.first, next, what);
      assert.ok(starts.includes(share.first), `${what}: share at record ${share.first} begins no block`);
      assert.ok(share.count >= LEAST_SHARE_RECORDS, what);
      next += share.count;
    }
    assert.equal(next, total, what);
  }
});
