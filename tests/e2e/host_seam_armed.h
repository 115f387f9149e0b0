// The test builds' side of the host core's seam (host/system_seam.h): the
// n-th call of one kind fails, or every call from the n-th on.
//
// RFXHOST_FAULT=CALL:N[+][:ACTION] arms it when a program starts; a test
// in process arms it with armHostFault(). CALL is one of open, fstat,
// pread, mmap, map-slot, temp-file, write, iconv-open, worker-reopen,
// worker-records, alloc-proc, local-up; N counts the calls of that kind
// from 1 (with +, that call and every later one); ACTION is an errno name
// (default EIO) or `short` (the call goes on with half the bytes).
#pragma once

#include <string>

namespace rfxtest {

// Arms the seam as RFXHOST_FAULT would (an empty spec disarms it) and
// starts counting afresh. A spec that does not parse aborts, so that a
// mistyped test cannot pass by arming nothing.
void armHostFault(const std::string &spec);

// The calls of the armed kind made since it was armed.
long hostFaultCalls();

}  // namespace rfxtest
