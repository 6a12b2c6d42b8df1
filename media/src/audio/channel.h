// Channels between the audio threads and the rest of the program. Sends and
// takes never wait: the unbounded queue allocates a node per message on the
// sender's side, the bounded one refuses a message when it is full.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "wire/media_packet.h"

namespace tolvenar::audio {

// Multi-producer single-consumer, unbounded, lock-free (intrusive list with a
// stub node). Closing is one flag: a closed queue refuses further messages.
template <class T>
class MpscQueue {
public:
    MpscQueue() : m_head(new Node), m_tail(m_head.load()) {}
    ~MpscQueue() {
        Node* node = m_tail;
        while (node) {
            Node* next = node->next.load(std::memory_order_relaxed);
            delete node;
            node = next;
        }
    }
    MpscQueue(const MpscQueue&) = delete;
    MpscQueue& operator=(const MpscQueue&) = delete;

    bool send(T value) {
        if (m_closed.load(std::memory_order_acquire)) return false;
        Node* node = new Node;
        node->value.emplace(std::move(value));
        Node* prev = m_head.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
        return true;
    }

    // Consumer only. A message whose sender is between its two steps shows up
    // at the next try.
    std::optional<T> try_take() {
        Node* tail = m_tail;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (!next) return std::nullopt;
        std::optional<T> out(std::move(next->value));
        next->value.reset();
        m_tail = next;
        delete tail;
        return out;
    }

    void close() { m_closed.store(true, std::memory_order_release); }
    bool closed() const { return m_closed.load(std::memory_order_acquire); }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };
    std::atomic<Node*> m_head;
    Node* m_tail;
    std::atomic<bool> m_closed{false};
};

// Multi-producer multi-consumer, bounded, lock-free (sequence-numbered cells).
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_cells(round_up(capacity)), m_mask(m_cells.size() - 1) {
        for (std::size_t i = 0; i < m_cells.size(); ++i) m_cells[i].seq.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False when full or closed; the value is then dropped.
    bool try_send(T value) {
        if (m_closed.load(std::memory_order_acquire)) return false;
        std::size_t pos = m_enqueue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & m_mask];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (m_enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = std::move(value);
                    cell.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_enqueue.load(std::memory_order_relaxed);
            }
        }
    }

    std::optional<T> try_take() {
        std::size_t pos = m_dequeue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & m_mask];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
            if (diff == 0) {
                if (m_dequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    std::optional<T> out(std::move(cell.value));
                    cell.value = T{};
                    cell.seq.store(pos + m_mask + 1, std::memory_order_release);
                    return out;
                }
            } else if (diff < 0) {
                return std::nullopt;
            } else {
                pos = m_dequeue.load(std::memory_order_relaxed);
            }
        }
    }

    void close() { m_closed.store(true, std::memory_order_release); }

private:
    struct Cell {
        std::atomic<std::size_t> seq{0};
        T value{};
    };
    static std::size_t round_up(std::size_t n) {
        std::size_t p = 2;
        while (p < n) p <<= 1;
        return p;
    }
    std::vector<Cell> m_cells;
    std::size_t m_mask;
    alignas(64) std::atomic<std::size_t> m_enqueue{0};
    alignas(64) std::atomic<std::size_t> m_dequeue{0};
    std::atomic<bool> m_closed{false};
};

// One received or sent media packet, shared without copies.
using SharedBytes = wire::PacketBytes;

// The call's channels as the audio threads see them.
using IncomingAudio = MpscQueue<SharedBytes>;
using OutgoingAudio = BoundedQueue<SharedBytes>;

}  // namespace tolvenar::audio
