// The calling thread's last_message: the id of its most recent failure,
// which GFRDerror_string turns into text. Any subsystem that fails stores
// its message here; nothing clears it.
#ifndef GFRD_LAST_MESSAGE_H
#define GFRD_LAST_MESSAGE_H

#include <cstdint>

namespace gfrd {

// Stores id as the calling thread's message.
void store_message(uint32_t id);
// The calling thread's message: 0 before any failure, or without a slot.
uint32_t last_message();

} // namespace gfrd

#endif
