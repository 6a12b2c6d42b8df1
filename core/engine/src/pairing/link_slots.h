// Who holds the link listener's connection slots. Before its handshake an
// attempt is known only by the address it comes from, and counts against
// that address's share. The handshake proves an id: a friend or a linked
// device then holds its slot on its own, while a stranger, whose ids cost
// nothing to make, keeps counting against its address, and against the
// strangers' share of all slots, for as long as it holds one. So however
// many strangers flood the listener, friends find a slot.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvenar::pairing {

// Attempts from one address whose handshake has not yet ended.
inline constexpr std::size_t LINK_UNPROVEN_PER_ADDRESS = 8;
// Connections of strangers from one address, and of all strangers.
inline constexpr std::size_t LINK_STRANGERS_PER_ADDRESS = 16;
inline constexpr std::size_t LINK_STRANGER_SLOTS = 32;
// From its arrival, an attempt has this long for its handshake, and a
// stranger for its whole request too: a stranger that holds a connection
// and sends nothing gives its slot back well before the session limit.
inline constexpr std::chrono::seconds LINK_PROOF_LIMIT{4};

class LinkSlotLedger;

// One connection's place in the ledger, given back when it is dropped.
class LinkSlotHold {
public:
    LinkSlotHold(LinkSlotHold&& other) noexcept;
    LinkSlotHold& operator=(LinkSlotHold&& other) noexcept;
    LinkSlotHold(const LinkSlotHold&) = delete;
    LinkSlotHold& operator=(const LinkSlotHold&) = delete;
    ~LinkSlotHold();

    // The handshake has shown who it is: whether the id is a friend's or a
    // linked device's. False when a stranger finds its shares taken; the
    // connection is then to be turned away. Called once.
    bool prove(bool known);
    bool is_stranger() const { return m_stage == Stage::Stranger; }
    // prove() found no room for it.
    bool turned_away() const { return m_stage == Stage::TurnedAway; }

private:
    friend class LinkSlotLedger;
    enum class Stage : unsigned char { Unproven, Stranger, Known, TurnedAway, Gone };
    LinkSlotHold(std::shared_ptr<LinkSlotLedger> ledger, asio::ip::address from)
        : m_ledger(std::move(ledger)), m_from(from) {}
    void give_back();

    std::shared_ptr<LinkSlotLedger> m_ledger;
    asio::ip::address m_from;
    Stage m_stage = Stage::Unproven;
};

class LinkSlotLedger : public std::enable_shared_from_this<LinkSlotLedger> {
public:
    // A place for an attempt from `from`, or none when that address already
    // has its share of attempts under way.
    std::optional<LinkSlotHold> admit(const asio::ip::address& from);

    std::size_t unproven_from(const asio::ip::address& from) const;
    std::size_t strangers_from(const asio::ip::address& from) const;
    std::size_t strangers() const;

private:
    friend class LinkSlotHold;
    mutable std::mutex m_mutex;
    std::map<asio::ip::address, std::size_t> m_unproven;
    std::map<asio::ip::address, std::size_t> m_strangers;
    std::size_t m_stranger_total = 0;
};

}  // namespace tolvenar::pairing
