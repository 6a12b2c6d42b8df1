// The command queue from the rest of the program to an audio thread. Sends
// and takes never wait: the queue allocates a node per message on the
// sender's side. The call's packets travel on the task runtime's channels.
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

// One received or sent media packet, shared without copies.
using SharedBytes = wire::PacketBytes;


}  // namespace tolvenar::audio
