// The filter interface's chief header: the instance record and the output
// routine IDs (from the public header), and the calls through the instance's
// routine table that every subsystem makes to reach the host.
#ifndef RFX_FILTER_FILTER_H
#define RFX_FILTER_FILTER_H

#include "vs_rfx.h"

namespace rfx {

// The routine bound to `id` (1 to 65) in the instance, cast to its own
// signature. Every entry always holds a callable routine: the host's or
// SODummy, which ignores whatever arguments it is called with.
template <typename Fn>
inline Fn bound_routine(const RfxProc *proc, int id) {
    return reinterpret_cast<Fn>(proc->soRoutines.routines[id - SO_ROUTINE_FIRST]);
}

inline VwWord send_break(RfxProc *proc, VwWord kind, VwWord position) {
    return bound_routine<SOBreakFn>(proc, SO_BREAK)(kind, position, proc->user1, proc->user2);
}

inline void send_data_cell(RfxProc *proc, const void *value) {
    bound_routine<SODataCellFn>(proc, SO_DATA_CELL)(value, proc->user1, proc->user2);
}

// Sends one piece of a text cell: the first piece through SOTextCell, every
// further piece of the same cell through SOTextCellMore.
inline void send_text_piece(RfxProc *proc, bool first, const char *chars, int count, bool more) {
    const int id = first ? SO_TEXT_CELL : SO_TEXT_CELL_MORE;
    bound_routine<SOTextCellFn>(proc, id)(chars, count, more ? 1 : 0, proc->user1, proc->user2);
}

inline void send_no_argument(RfxProc *proc, int id) {
    bound_routine<SOStartFieldsFn>(proc, id)(proc->user1, proc->user2);
}

inline void send_field_desc(RfxProc *proc, const FieldDescRecord *desc) {
    bound_routine<SOFieldDescFn>(proc, SO_FIELD_DESC)(desc, proc->user1, proc->user2);
}

inline void send_section_type(RfxProc *proc, VwWord type) {
    bound_routine<SOSectionTypeFn>(proc, SO_SECTION_TYPE)(type, proc->user1, proc->user2);
}

inline void send_date_base(RfxProc *proc, VwWord base) {
    bound_routine<SODateBaseFn>(proc, SO_DATE_BASE)(base, 0, proc->user1, proc->user2);
}

}  // namespace rfx

#endif  // RFX_FILTER_FILTER_H
