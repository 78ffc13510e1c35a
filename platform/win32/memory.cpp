#include "platform/memory.h"

namespace kestrune::platform {

// Large pages on Windows need the "Lock pages in memory" privilege and an allocation made
// for them (VirtualAlloc with MEM_LARGE_PAGES); a launcher holds neither, so there is no
// advice to give.
void prefer_large_pages(void*, std::size_t) {}

}  // namespace kestrune::platform
