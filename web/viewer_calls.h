// The calls the worker makes of the viewer's module (viewer.cpp, where each
// is described), declared for a native caller: the fuzz target and its
// replay in the test suite drive the page's C++ side through these alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rfxview {
// Declaring the names is enough here, because the calls pass these types only by pointer. A caller
// that sees just this header cannot look inside a Viewer or Task, nor create or destroy one except
// through the calls below.
class Viewer;
class Task;
}  // namespace rfxview

extern "C" {
// With C linkage the linker matches these functions by name alone. A parameter changed in the
// definition but not here can still link, and the native caller would then pass the wrong
// arguments.
rfxview::Viewer *rfxview_new();
void rfxview_delete(rfxview::Viewer *viewer);
const char *rfxview_open(rfxview::Viewer *viewer, const char *path, const char *encoding);
const char *rfxview_count(rfxview::Viewer *viewer);
// A double holds whole numbers exactly up to 2^53 (9007199254740992), so first can go far past the
// 2147483647 at which a 32-bit int stops.
const char *rfxview_rows(rfxview::Viewer *viewer, double first, int count);
rfxview::Task *rfxview_task(rfxview::Viewer *viewer, int kind, const char *argument, int column,
                            double first, double count, int share);
void rfxview_use_counts(rfxview::Viewer *viewer, const int *counts, int blocks);
const char *rfxview_step(rfxview::Task *task, int records);
std::size_t rfxview_step_size(rfxview::Task *task);
const char *rfxview_task_end(rfxview::Task *task);
int rfxview_task_done(rfxview::Task *task);
double rfxview_task_records(rfxview::Task *task);
const char *rfxview_result(rfxview::Viewer *viewer);
const char *rfxview_task_warnings(rfxview::Task *task);
const char *rfxview_task_counts(rfxview::Task *task);
void rfxview_task_add_counts(rfxview::Task *task, double records, double mismatched, double blocks,
                             double replaced);
void rfxview_task_delete(rfxview::Task *task);
rfxview::Task *rfxview_export_task(rfxview::Viewer *viewer, const char *format, const char *columns,
                                   double first, double count, int share, int ordered);
// Each hit is 32 bits wide, so none can exceed 4294967295, although count is a double.
double rfxview_set_filter(rfxview::Viewer *viewer, const std::uint32_t *hits, double count);
int rfxview_sort(rfxview::Viewer *viewer, int column, int descending);
double rfxview_view_position(rfxview::Viewer *viewer, double record);
double rfxview_view_size(rfxview::Viewer *viewer);
const char *rfxview_view_rows(rfxview::Viewer *viewer, double first, int count);
const unsigned char *rfxview_keys_part(rfxview::Task *task, int part);
// Both buffers are raw bytes and carry their own lengths, counted in bytes and not in entries.
void rfxview_keys_add(rfxview::Task *task, const unsigned char *entries, double entryBytes,
                      const unsigned char *rest, double restBytes);
void rfxview_keys_sort_share(rfxview::Task *task);
void rfxview_keys_end(rfxview::Task *task);
}
