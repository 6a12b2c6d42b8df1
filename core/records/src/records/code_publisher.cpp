#include "records/code_publisher.h"

#include <algorithm>

#include "records/code_record.h"
#include "task/blocking.h"

namespace tolvenar::records {

void CodeState::set_code(CodeStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = std::move(status);
}

void CodeState::mark_failed(std::string_view code) {
    std::lock_guard lock(m_mutex);
    if (m_status.kind == CodeStatus::Kind::Ready && m_status.code == code) return;
    m_status = CodeStatus::failed();
}

CodeStatus CodeState::get() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

CodeStatus code_publication_state(const CodeState& state) { return state.get(); }

CodePublisher::CodePublisher(std::optional<DirectoryClient> client, codes::CodeMode mode)
    : m_client(std::move(client)),
      m_mode(mode),
      m_state(m_client ? CodeStatus::preparing() : CodeStatus::none()) {}

bool CodePublisher::set_preview(std::span<const std::uint8_t> preview) {
    {
        std::lock_guard lock(m_preview_mutex);
        if (std::equal(preview.begin(), preview.end(), m_preview.begin(), m_preview.end())) return false;
        m_preview.assign(preview.begin(), preview.end());
    }
    wake();
    return true;
}

std::vector<std::uint8_t> CodePublisher::preview() const {
    std::lock_guard lock(m_preview_mutex);
    return m_preview;
}

void CodePublisher::set_published_key(codes::CodeKey key) {
    std::optional<codes::CodeKey> old;
    std::lock_guard lock(m_key_mutex);
    old.swap(m_published_key);
    m_published_key.emplace(std::move(key));
}

std::optional<codes::CodeKey> CodePublisher::take_published_key() {
    std::optional<codes::CodeKey> out;
    std::lock_guard lock(m_key_mutex);
    out.swap(m_published_key);
    return out;
}

SendOutcome send_code_record(const CodePublisher& publisher, const codes::CodeKey& code_key,
                             const invite::RoomInvite* invite, std::span<const std::uint8_t> preview,
                             std::chrono::milliseconds limit) {
    auto packet = publish_room_code(code_key, invite, preview);
    if (!packet && !preview.empty()) packet = publish_room_code(code_key, invite, {});
    if (!packet) return SendOutcome{std::nullopt, fail(packet.release_error())};
    const std::uint64_t stamp = packet->timestamp_us();
    if (!publisher.client())
        return SendOutcome{stamp, fail(CoreError::protocol("no se pudo publicar el código: no directory"))};
    return SendOutcome{stamp, put_code_record(*publisher.client(), *packet, limit)};
}

PublishOutcome publish_in_turn(CodePublisher& publisher, const codes::CodeKey& code_key,
                               const invite::RoomInvite& invite, std::span<const std::uint8_t> preview) {
    std::lock_guard turn(publisher.send_turn());
    if (publisher.retired())
        return PublishOutcome{SendOutcome{std::nullopt, fail(CoreError::protocol("no se pudo publicar el código: retired"))},
                              true};
    SendOutcome sent = send_code_record(publisher, code_key, &invite, preview);
    // Still in the turn: a withdrawal waiting for it finds the key.
    if (sent.outcome) publisher.set_published_key(code_key.clone());
    return PublishOutcome{std::move(sent), false};
}

namespace {

void withdraw_in_turn(CodePublisher& publisher, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    std::unique_lock turn(publisher.send_turn(), std::defer_lock);
    if (!turn.try_lock_until(deadline)) return;
    std::optional<codes::CodeKey> key = publisher.take_published_key();
    if (!key) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    // Building the empty record takes microseconds; the PUT gets what is left.
    (void)send_code_record(publisher, *key, nullptr, {}, left);
}

}  // namespace

void publish_code_record(CodePublisher& publisher, std::chrono::milliseconds limit) {
    // Retired first, so that no publication starts while this one waits.
    publisher.retire();
    withdraw_in_turn(publisher, limit);
}

void withdraw_replaced_code(CodePublisher& publisher, std::chrono::milliseconds limit) {
    withdraw_in_turn(publisher, limit);
}

asio::awaitable<void> publish_code_async(std::shared_ptr<CodePublisher> publisher, std::chrono::milliseconds limit) {
    auto job = [publisher, limit] { publish_code_record(*publisher, limit); };
    co_await task::run_blocking(job);
}

}  // namespace tolvenar::records
