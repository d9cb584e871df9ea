// Handing the memory that the allocator keeps free back to the system: mimalloc's where the
// process runs on it, glibc's otherwise (the sanitizer build).
#include "server/free_memory.h"

#ifdef TESSIVA_USE_MIMALLOC
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace brevant {

void give_back_free_memory() {
#ifdef TESSIVA_USE_MIMALLOC
    // Forced: also the pages and segments that mimalloc would keep for a while for reuse.
    mi_collect(true);
#else
    malloc_trim(0);
#endif
}

} // namespace brevant
