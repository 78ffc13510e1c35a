#include "platform/memory.h"

#include <cstdint>

#include <sys/mman.h>

namespace kestrune::platform {

void prefer_large_pages(void* address, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole 2 MiB pages inside the block can be large ones.
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)address;
    (void)size;
#endif
}

}  // namespace kestrune::platform
