// Fault injection shared by both platform implementations. In a release
// build every check answers false and compiles to nothing.
#ifndef GFRD_FAULTS_H
#define GFRD_FAULTS_H

#include "platform/platform.h"

namespace gfrd {

#ifdef GFRD_TESTING
// True when the call of this kind that is being made now is to fail.
bool plat_fault_due(fault_kind kind);
#else
inline bool plat_fault_due(fault_kind) { return false; }
#endif

} // namespace gfrd

#endif
