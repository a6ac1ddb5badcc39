// Allocation used by the snapshot module for the blocks whose failure it
// reports (rewind differences, movie buffers, save-state buffers). Tests can
// make the n-th following allocation fail to exercise those paths.
#pragma once
#include <cstddef>

void* snapshot_alloc(size_t size);
void* snapshot_alloc_zeroed(size_t count, size_t size);
// Like realloc; on failure the old block stays valid.
void* snapshot_realloc(void* block, size_t size);
void snapshot_free(void* block);

// Test hook: the allocation after `successes` more successful ones fails;
// the ones after it succeed again. snapshot_alloc_fail_reset() disarms it.
void snapshot_alloc_fail_after(long successes);
void snapshot_alloc_fail_reset();
