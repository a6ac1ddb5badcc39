/*
 * Wraps malloc, calloc and realloc behind a countdown that can make one chosen call return null,
 * so the snapshot code's out-of-memory paths can be exercised. g_fail_after holds the number of
 * successes left before that call, and a negative value disarms it.
 */
#include "snapshot/snapshot_alloc.h"

#include <cstdlib>

namespace {
long g_fail_after = -1;  // -1: never fail

bool should_fail() {
    if (g_fail_after < 0) return false;
    // Exactly one allocation fails; the ones after it succeed again.
    return g_fail_after-- == 0;
}
}  // namespace

void* snapshot_alloc(size_t size) {
    if (should_fail()) return nullptr;
    // A zero size asks for one byte, so a null result keeps meaning failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* snapshot_alloc_zeroed(size_t count, size_t size) {
    if (should_fail()) return nullptr;
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);
}

void* snapshot_realloc(void* block, size_t size) {
    if (should_fail()) return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void snapshot_free(void* block) { std::free(block); }

// Example: 2 lets two calls succeed; the third returns null and leaves the counter at -1, and
// later calls succeed.
void snapshot_alloc_fail_after(long successes) { g_fail_after = successes; }
void snapshot_alloc_fail_reset() { g_fail_after = -1; }
