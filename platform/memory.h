// Advice to the operating system about large blocks of memory.
#pragma once

#include <cstddef>

namespace kestrune::platform {

// Asks that [address, address + size) be backed by large pages where the system offers them
// on request (Linux's transparent huge pages in "madvise" mode), so that filling a block of
// hundreds of MiB takes hundreds of page faults instead of tens of thousands. Only advice:
// where it is not taken, nothing changes.
void prefer_large_pages(void* address, std::size_t size);

}  // namespace kestrune::platform
