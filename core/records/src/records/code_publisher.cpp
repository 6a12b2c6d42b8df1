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

void publish_code_record(CodePublisher& publisher, std::chrono::milliseconds limit) {
    std::optional<codes::CodeKey> key = publisher.take_published_key();
    if (!key) return;
    // Building the empty record takes microseconds; the PUT gets the limit.
    (void)send_code_record(publisher, *key, nullptr, {}, limit);
}

asio::awaitable<void> publish_code_async(std::shared_ptr<CodePublisher> publisher, std::chrono::milliseconds limit) {
    auto job = [publisher, limit] { publish_code_record(*publisher, limit); };
    co_await task::run_blocking(job);
}

}  // namespace tolvenar::records
