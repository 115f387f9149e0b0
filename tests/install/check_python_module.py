"""The installed reflexdb package, imported from an installed tree alone.

Run as: python3 -S -s check_python_module.py PREFIX SAMPLE, with PYTHONPATH
naming the tree's package folder and a current folder that holds nothing
(-S keeps site-packages off the path, so only the tree can provide reflexdb).
Checks that reflexdb comes from PREFIX, reads the sample, and loads the
filter of the same tree.
"""
import sys

import reflexdb

prefix, sample = sys.argv[1], sys.argv[2]
assert reflexdb.__file__.startswith(prefix), "imported from " + reflexdb.__file__
cols, rows = reflexdb.read(sample)
assert len(rows) == 12 and rows[0][0] == "Anna Berg", rows[:1]
with reflexdb.open(sample) as db:  # the filter stays loaded while it is open
    with open("/proc/self/maps") as maps:
        filters = {line.split()[-1] for line in maps if line.rstrip().endswith("libvs_rfx.so")}
    assert filters and all(f.startswith(prefix) for f in filters), filters
