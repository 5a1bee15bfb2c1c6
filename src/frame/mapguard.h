// Guarded mappings of files another process may shorten meanwhile. A read of a mapped page
// past a file's new end raises SIGBUS, whose default ends the process. While a mapping is
// guarded, a SIGBUS handler (installed when the first guard is taken, the previous action
// restored when the last is released) maps a page of zeros over the faulting page of a
// guarded mapping, marks the mapping and lets the read go on: the call reads zeros, and its
// caller, back on the calling thread, sees the mark and ends the call in an error. A fault
// anywhere else goes to the previous action. Any thread may fault; only the calling thread
// takes and releases guards (with every other thread of the call joined).
#ifndef QUORVEL_FRAME_MAPGUARD_H
#define QUORVEL_FRAME_MAPGUARD_H

#include <cstddef>

// Guards length bytes mapped at begin: the guard's slot, or -1 when none could be taken (the
// handler could not be installed, or every slot is in use).
int guardMapping(const void *begin, std::size_t length);

// Whether a read of the guarded mapping in slot faulted (and read zeros).
bool mappingFaulted(int slot);

// Releases slot (nothing for -1), before the mapping is unmapped.
void releaseMapping(int slot);

#endif
