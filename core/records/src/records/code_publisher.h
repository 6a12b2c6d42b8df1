// One published short code: its directory client, its status as the user
// interface sees it, the member preview and the key of the record last
// published (what a withdrawal empties).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codes/code_key.h"
#include "codes/short_code.h"
#include "errors/core_error.h"
#include "invite/room_invite.h"
#include "records/directory_client.h"
#include "result/result.h"
#include "task/sync.h"

namespace tolvenar::records {

inline constexpr std::chrono::milliseconds WITHDRAWAL_LIMIT{2'000};

struct CodeStatus {
    enum class Kind : std::uint8_t { None, Preparing, Ready, Failed };
    Kind kind = Kind::None;
    codes::ShortCode code;  // Ready only

    static CodeStatus none() { return {Kind::None, {}}; }
    static CodeStatus preparing() { return {Kind::Preparing, {}}; }
    static CodeStatus ready(codes::ShortCode code) { return {Kind::Ready, std::move(code)}; }
    static CodeStatus failed() { return {Kind::Failed, {}}; }
    bool operator==(const CodeStatus&) const = default;
};

class CodeState {
public:
    explicit CodeState(CodeStatus initial) : m_status(std::move(initial)) {}
    void set_code(CodeStatus status);
    // Failed, unless the status is ready with this very code, which stays.
    void mark_failed(std::string_view code);
    CodeStatus get() const;

private:
    mutable std::mutex m_mutex;
    CodeStatus m_status;
};

CodeStatus code_publication_state(const CodeState& state);

// Shared by its owner and its publication task. Each lock is held only for
// a copy or a swap, and never while another is held.
class CodePublisher {
public:
    // Without a client no code is published and the status stays none.
    CodePublisher(std::optional<DirectoryClient> client, codes::CodeMode mode);
    CodePublisher(const CodePublisher&) = delete;
    CodePublisher& operator=(const CodePublisher&) = delete;

    const std::optional<DirectoryClient>& client() const { return m_client; }
    codes::CodeMode mode() const { return m_mode; }
    CodeState& state() { return m_state; }
    const CodeState& state() const { return m_state; }

    // Stores the preview when it differs from the stored one and then wakes
    // the publication task; true when it did.
    bool set_preview(std::span<const std::uint8_t> preview);
    std::vector<std::uint8_t> preview() const;

    void set_published_key(codes::CodeKey key);
    std::optional<codes::CodeKey> take_published_key();

    // Wakes the publication task (a new key, a new preview). Several wakes
    // while the task is not waiting count as one. Any thread.
    void wake() { m_changed.notify_one(); }
    asio::awaitable<void> changed() { return m_changed.notified(); }

private:
    std::optional<DirectoryClient> m_client;
    codes::CodeMode m_mode;
    CodeState m_state;
    mutable std::mutex m_key_mutex;
    std::optional<codes::CodeKey> m_published_key;
    mutable std::mutex m_preview_mutex;
    std::vector<std::uint8_t> m_preview;
    task::Notify m_changed;
};

struct SendOutcome {
    std::optional<std::uint64_t> timestamp_us;  // of the packet built, if one was
    Result<void, CoreError> outcome;
};

// Builds the record (without the preview when it does not fit with it) and
// PUTs it. Blocking.
SendOutcome send_code_record(const CodePublisher& publisher, const codes::CodeKey& code_key,
                             const invite::RoomInvite* invite, std::span<const std::uint8_t> preview,
                             std::chrono::milliseconds limit = DIRECTORY_REQUEST_LIMIT);

// Withdraws the last published record (the empty record under its key),
// within `limit` in all; a withdrawal not done by then is abandoned.
// Blocking; does nothing when nothing was published.
void publish_code_record(CodePublisher& publisher, std::chrono::milliseconds limit = WITHDRAWAL_LIMIT);
// The same on the runtime's blocking pool, for tasks.
asio::awaitable<void> publish_code_async(std::shared_ptr<CodePublisher> publisher,
                                         std::chrono::milliseconds limit = WITHDRAWAL_LIMIT);

}  // namespace tolvenar::records
