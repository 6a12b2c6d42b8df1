// Lock-free single-producer single-consumer ring of float samples. The two
// ends live on two threads (a device stream and its owner); neither ever
// waits: a full ring loses what does not fit, an empty one yields nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace tolvenar::audio {

class SampleRingCore {
public:
    explicit SampleRingCore(std::size_t capacity)
        : m_capacity(capacity), m_data(std::make_unique<float[]>(capacity + 1)) {}

    std::size_t capacity() const { return m_capacity; }

    // Producer side.
    bool push(float sample) { return push(std::span<const float>(&sample, 1)) == 1; }
    std::size_t push(std::span<const float> samples) {
        const std::size_t size = m_capacity + 1;
        std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        const std::size_t used = (tail + size - head) % size;
        const std::size_t n = std::min(samples.size(), m_capacity - used);
        for (std::size_t i = 0; i < n; ++i) {
            m_data[tail] = samples[i];
            tail = tail + 1 == size ? 0 : tail + 1;
        }
        m_tail.store(tail, std::memory_order_release);
        return n;
    }
    std::size_t free_space() const { return m_capacity - len(); }

    // Consumer side.
    std::size_t pop(std::span<float> out) {
        const std::size_t size = m_capacity + 1;
        std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t avail = (tail + size - head) % size;
        const std::size_t n = std::min(out.size(), avail);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = m_data[head];
            head = head + 1 == size ? 0 : head + 1;
        }
        m_head.store(head, std::memory_order_release);
        return n;
    }

    // Either side: a snapshot that may be stale by the time it is used.
    std::size_t len() const {
        const std::size_t size = m_capacity + 1;
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        return (tail + size - head) % size;
    }

private:
    std::size_t m_capacity;
    std::unique_ptr<float[]> m_data;
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

// The ends share the ring; it lives until both are gone.
class SampleProducer {
public:
    SampleProducer() = default;
    explicit SampleProducer(std::shared_ptr<SampleRingCore> ring) : m_ring(std::move(ring)) {}
    std::size_t push(std::span<const float> samples) { return m_ring->push(samples); }
    std::size_t len() const { return m_ring->len(); }
    std::size_t free_space() const { return m_ring->free_space(); }
    std::size_t capacity() const { return m_ring->capacity(); }

private:
    std::shared_ptr<SampleRingCore> m_ring;
};

class SampleConsumer {
public:
    SampleConsumer() = default;
    explicit SampleConsumer(std::shared_ptr<SampleRingCore> ring) : m_ring(std::move(ring)) {}
    std::size_t pop(std::span<float> out) { return m_ring->pop(out); }
    std::size_t len() const { return m_ring->len(); }
    std::size_t capacity() const { return m_ring->capacity(); }

private:
    std::shared_ptr<SampleRingCore> m_ring;
};

inline std::pair<SampleProducer, SampleConsumer> make_sample_ring(std::size_t capacity) {
    auto core = std::make_shared<SampleRingCore>(capacity);
    return {SampleProducer(core), SampleConsumer(core)};
}

}  // namespace tolvenar::audio
