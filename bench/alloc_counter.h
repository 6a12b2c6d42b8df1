// Counts the C++ heap of the program it is included in (once per
// benchmark program): allocations made and the peak of live bytes, so that
// a benchmark can report allocations per call and the peak memory of a job.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tolvenar::bench {

struct HeapCounter {
    std::atomic<std::size_t> allocations{0};
    std::atomic<std::size_t> live{0};
    std::atomic<std::size_t> peak{0};
    // Starts a new peak from what is live now.
    void reset_peak() { peak.store(live.load()); }
    std::size_t peak_above(std::size_t base) const { return peak.load() > base ? peak.load() - base : 0; }
};

inline HeapCounter& heap() {
    static HeapCounter counter;
    return counter;
}

inline void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    HeapCounter& h = heap();
    h.allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t now = h.live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t seen = h.peak.load(std::memory_order_relaxed);
    while (now > seen && !h.peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

inline void counted_free(void* p) {
    if (!p) return;
    heap().live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace tolvenar::bench

void* operator new(std::size_t size) { return tolvenar::bench::counted_alloc(size); }
void* operator new[](std::size_t size) { return tolvenar::bench::counted_alloc(size); }
void operator delete(void* p) noexcept { tolvenar::bench::counted_free(p); }
void operator delete[](void* p) noexcept { tolvenar::bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { tolvenar::bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { tolvenar::bench::counted_free(p); }
