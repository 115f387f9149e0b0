"""The installed reflexdb package, imported from an installed tree alone.

Run as: python3 -S -s check_python_module.py PREFIX SAMPLE [SYSTEM_FILTER_DIR],
with PYTHONPATH naming the tree's package folder and a current folder that
holds nothing (-S keeps site-packages off the path, so only the tree can
provide reflexdb). Checks that reflexdb comes from PREFIX, reads the sample,
and loads the filter of the same tree.

With SYSTEM_FILTER_DIR the tree is a system package unpacked under PREFIX
(a scratch root): the package must look in that absolute folder, the
system's, which in the scratch root lies under PREFIX, so the sample is read
with that filter given as filter=.
"""
import os
import sys

import reflexdb

prefix, sample = sys.argv[1], sys.argv[2]
system_filter_dir = sys.argv[3] if len(sys.argv) > 3 else None
assert reflexdb.__file__.startswith(prefix), "imported from " + reflexdb.__file__
options = {}
if system_filter_dir is not None:
    assert reflexdb._reflexdb.FILTER_DIR == system_filter_dir, reflexdb._reflexdb.FILTER_DIR
    options["filter"] = prefix + os.path.join(system_filter_dir, "libvs_rfx.so")
cols, rows = reflexdb.read(sample, **options)
assert len(rows) == 12 and rows[0][0] == "Anna Berg", rows[:1]
with reflexdb.open(sample, **options) as db:  # the filter stays loaded while it is open
    with open("/proc/self/maps") as maps:
        filters = {line.split()[-1] for line in maps if line.rstrip().endswith("libvs_rfx.so")}
    assert filters and all(f.startswith(prefix) for f in filters), filters
