// The process's global operator new and delete, in every form, over mimalloc.
//
// mimalloc's own C++ operators (mimalloc-new-delete.h) abort the process when memory runs
// out: the shared library is built as C, and its lookup of the C++ new-handler finds a stub
// of its own that never has one. These replace them and keep the language's rules: a
// failed allocation calls the installed new-handler and tries again, and without one
// throws std::bad_alloc, which a compile that runs out of memory ends with instead of
// ending the process. Linked into the executable only (mimalloc's presence in the process
// already routes malloc and free to it).
#include <cstddef>
#include <new>

#include <mimalloc.h>

namespace {

/// Alignment 0: mimalloc's own, enough for every fundamental type.
void* allocate(std::size_t size, std::size_t alignment) {
    for (;;) {
        void* block = alignment == 0 ? mi_malloc(size) : mi_malloc_aligned(size, alignment);
        if (block)
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

/// The same attempts, null where allocate throws (a new-handler may throw, too).
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    }
    catch (...) {
        return nullptr;
    }
}

std::size_t bytes(std::align_val_t alignment) {
    return static_cast<std::size_t>(alignment);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, bytes(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, bytes(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, bytes(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null(size, bytes(alignment));
}

// Every block, aligned or not, goes back through mi_free, which finds its size itself.
void operator delete(void* block) noexcept {
    mi_free(block);
}
void operator delete[](void* block) noexcept {
    mi_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    mi_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    mi_free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    mi_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    mi_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    mi_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    mi_free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    mi_free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    mi_free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    mi_free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    mi_free(block);
}
