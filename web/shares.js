// The split of a read of the whole file (a search, an export) among the
// viewer's workers, by the data blocks' record counts: plain arithmetic,
// with nothing of a browser, so that Node runs it in the tests as the worker
// runs it (assemble.cmake puts this script before worker.js).
'use strict';

// The fewest records a share may hold, below which starting a helper (its
// module, its reads of the file's head) costs more than its share's read.
const LEAST_SHARE_RECORDS = 50000;

// The shares of a read of a file whose data blocks hold `counts` records,
// among at most `workers` workers: runs of whole data blocks, in file order,
// each { first, count } (its first record from 0 and its records), cut at
// the block boundary nearest each share's equal part of the records. One
// share of every record ({ first: 0, count: -1 }: no split) where one worker
// reads, the blocks are not known, or the file is too small to be worth
// another worker. No share holds fewer than LEAST_SHARE_RECORDS (so none is
// empty), and there are never more than `workers`.
function sharesOf(counts, workers) {
  const total = counts.reduce((sum, count) => sum + count, 0);
  const wanted = Math.min(workers, counts.length, Math.floor(total / LEAST_SHARE_RECORDS));
  if (wanted < 2) return [{ first: 0, count: -1 }];
  const shares = [];
  let first = 0;
  let reached = 0;  // the records of the blocks so far
  counts.forEach((records) => {
    const target = total * (shares.length + 1) / wanted;
    // Cut before this block where that lands nearer the share's part than
    // after it would, the share and what is left after it each worth a
    // worker.
    if (shares.length < wanted - 1 && reached - first >= LEAST_SHARE_RECORDS &&
        total - reached >= LEAST_SHARE_RECORDS &&
        Math.abs(reached - target) <= Math.abs(reached + records - target)) {
      shares.push({ first, count: reached - first });
      first = reached;
    }
    reached += records;
  });
  shares.push({ first, count: total - first });
  return shares.length > 1 ? shares : [{ first: 0, count: -1 }];
}

if (typeof module !== 'undefined') module.exports = { sharesOf, LEAST_SHARE_RECORDS };
