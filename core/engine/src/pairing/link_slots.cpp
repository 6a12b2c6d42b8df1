/*
 * Counts connection slots by address in a shared ledger. admit() books an unproven place and
 * returns a hold, prove() moves that place to the strangers' counts or frees it, and dropping the
 * hold gives back whatever is still booked. All counts change under the ledger's mutex.
 */
#include "pairing/link_slots.h"

#include <utility>

namespace tolvenar::pairing {
namespace {

std::size_t count_at(const std::map<asio::ip::address, std::size_t>& counts, const asio::ip::address& from) {
    const auto found = counts.find(from);
    return found == counts.end() ? 0 : found->second;
}

void take_one(std::map<asio::ip::address, std::size_t>& counts, const asio::ip::address& from) {
    const auto found = counts.find(from);
    if (found == counts.end()) return;
    // Entries are erased at zero, so the map does not grow with addresses that have gone.
    if (--found->second == 0) counts.erase(found);
}

}  // namespace

LinkSlotHold::LinkSlotHold(LinkSlotHold&& other) noexcept
    : m_ledger(std::move(other.m_ledger)), m_from(other.m_from), m_stage(std::exchange(other.m_stage, Stage::Gone)) {}

LinkSlotHold& LinkSlotHold::operator=(LinkSlotHold&& other) noexcept {
    if (this != &other) {
        // The place held so far must be returned before the other one overwrites it.
        give_back();
        m_ledger = std::move(other.m_ledger);
        m_from = other.m_from;
        m_stage = std::exchange(other.m_stage, Stage::Gone);
    }
    return *this;
}

LinkSlotHold::~LinkSlotHold() { give_back(); }

void LinkSlotHold::give_back() {
    // Known and turned-away holds are in no count any more. Returning before the lock also matters
    // to admit(), which destroys a moved-from hold while it still has the mutex.
    if (!m_ledger || m_stage == Stage::Gone || m_stage == Stage::Known || m_stage == Stage::TurnedAway) {
        m_stage = Stage::Gone;
        return;
    }
    LinkSlotLedger& ledger = *m_ledger;
    std::lock_guard lock(ledger.m_mutex);
    if (m_stage == Stage::Unproven) {
        take_one(ledger.m_unproven, m_from);
    } else {
        take_one(ledger.m_strangers, m_from);
        --ledger.m_stranger_total;
    }
    m_stage = Stage::Gone;
}

bool LinkSlotHold::prove(bool known) {
    // A repeated call gives the earlier answer and changes no count.
    if (m_stage != Stage::Unproven) return m_stage == Stage::Known || m_stage == Stage::Stranger;
    LinkSlotLedger& ledger = *m_ledger;
    std::lock_guard lock(ledger.m_mutex);
    take_one(ledger.m_unproven, m_from);
    if (known) {
        m_stage = Stage::Known;
        return true;
    }
    if (ledger.m_stranger_total >= LINK_STRANGER_SLOTS ||
        count_at(ledger.m_strangers, m_from) >= LINK_STRANGERS_PER_ADDRESS) {
        m_stage = Stage::TurnedAway;
        return false;
    }
    ++ledger.m_strangers[m_from];
    ++ledger.m_stranger_total;
    m_stage = Stage::Stranger;
    return true;
}

std::optional<LinkSlotHold> LinkSlotLedger::admit(const asio::ip::address& from) {
    std::lock_guard lock(m_mutex);
    // May create an entry at zero, which is raised to one just below.
    std::size_t& under_way = m_unproven[from];
    if (under_way >= LINK_UNPROVEN_PER_ADDRESS) return std::nullopt;
    ++under_way;
    // The hold shares ownership of the ledger, which must itself be owned by a shared_ptr.
    return LinkSlotHold(shared_from_this(), from);
}

std::size_t LinkSlotLedger::unproven_from(const asio::ip::address& from) const {
    std::lock_guard lock(m_mutex);
    return count_at(m_unproven, from);
}

std::size_t LinkSlotLedger::strangers_from(const asio::ip::address& from) const {
    std::lock_guard lock(m_mutex);
    return count_at(m_strangers, from);
}

std::size_t LinkSlotLedger::strangers() const {
    std::lock_guard lock(m_mutex);
    return m_stranger_total;
}

}  // namespace tolvenar::pairing
