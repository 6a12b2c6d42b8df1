// The presence heartbeat: one background task tells the maker's web service,
// at a slow pace the service may adjust, that this user is here, with only
// what the user shares, and uploads a pending crash report after an answer.
// The App feeds it through the shared record and reads its answers there.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gui/gui_context.h"
#include "settings_store/shared_types.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "task/sync.h"
#include "web/directory.h"

namespace tolvenar::presence {

// What the App tells the task; compared byte for byte.
struct PresenceInputs {
    std::string name;  // the display name; nothing is sent while it is blank
    bool in_room = false;
    bool share_usage = false;
    bool share_device = false;
    bool share_crashes = false;
    bool operator==(const PresenceInputs&) const = default;
};

// The "@" an answer reported, with the time its request was sent (the
// runtime's steady clock), so that the App can tell it from a stale one.
struct ReportedHandle {
    web::HeldHandle handle;
    task::SteadyTime sent_at{};
};

// One per identity, shared by the App and the task. The two locks are
// held only for a copy and never together.
struct PresenceState {
    // Given by the App after it changed the inputs; keeps one signal.
    task::Notify changed;
    std::mutex input_mutex;
    PresenceInputs inputs;  // under input_mutex
    // "sala" of the last answer; 0 before the first.
    std::atomic<std::uint64_t> usage_seconds{0};
    std::mutex handle_mutex;
    std::optional<ReportedHandle> held;  // under handle_mutex; the App takes it
    // Set after `held` was put, so that an idle frame looks without the lock.
    std::atomic<bool> held_waiting{false};
    // Sum of "nuevas" not yet taken by the App.
    std::atomic<std::uint32_t> new_items{0};
};

// What the task needs beside the record.
struct PresenceOptions {
    std::string program_version;                   // "x.y.z"
    std::optional<std::filesystem::path> data_dir;  // where the crash marker is
    std::string os_label;                          // see os_label()
};

// The record and the task's abort handle: dropping `task` (or cancel_all)
// ends the task at its current wait.
struct PresenceTask {
    std::shared_ptr<PresenceState> state;
    std::unique_ptr<task::TaskSet> task;
    // The inputs the App wrote last: as their only writer, it compares with
    // these and takes the lock only to change them.
    PresenceInputs written;
};

// A fresh record (empty name, every flag off) and its task on the runtime.
PresenceTask start_presence_task(task::Runtime& runtime, std::shared_ptr<const settings_store::IdentityKey> identity,
                                 std::shared_ptr<gui::GuiContext> context, PresenceOptions options);

// The counted usage seconds while the user shares usage, else none.
std::optional<std::uint64_t> presence_usage_seconds(PresenceState& state);

// Asks the service to forget the identity being given up: one signed
// request to the page address `page_address`, no retry, nothing reported.
asio::awaitable<void> presence_delete_task(std::string page_address,
                                           std::shared_ptr<const settings_store::IdentityKey> identity);

// --- The rules the task follows, for its tests.

// The pace the last answer set: none, "espera" seconds, or the value after
// a failed or skipped attempt.
struct NoPace {};
struct PaceSeconds {
    std::uint64_t seconds = 0;
};
struct AfterFailure {};
using StoredWait = std::variant<NoPace, PaceSeconds, AfterFailure>;

// The wait from the end of the previous attempt to the next one.
std::chrono::seconds presence_interval(const StoredWait& wait, bool changed, bool in_room);

// The system's label: PRETTY_NAME of the os-release file, else the kernel's
// name and release.
std::string os_label(const std::filesystem::path& os_release = "/etc/os-release");

// The Windows build-number rule of the label, kept as the service reads it:
// "Windows 11 (N)" from build 22000 on, "Windows 10 (N)" below, "Windows"
// when the value is unreadable.
std::string windows_label_from_build(std::optional<std::string_view> build_number);

// The answer of "api/presencia".
struct Seen {
    std::uint64_t usage_seconds = 0;  // "sala"
    std::uint32_t new_items = 0;      // "nuevas"
    std::uint64_t pace = 0;           // "espera"; 0: none
    std::optional<web::HeldHandle> handle;  // "arroba"; none: absent or null
};
// The strict reading: none for a repeated key, a missing required key or a
// value of the wrong type. A held name that breaks the handle rule counts as
// no "arroba".
std::optional<Seen> read_seen(std::string_view body);

// Stores a read answer in the record: usage seconds, new items, and the
// held handle with the send time of its request. True when the App should
// look at once (a handle or new items arrived).
bool apply_seen(PresenceState& state, const Seen& seen, task::SteadyTime sent_at);

// The body of one presence report, signed with a fresh stamp.
std::string presence_request_body(const settings_store::IdentityKey& identity, const PresenceInputs& inputs,
                                  std::string_view program_version, std::string_view os_label);

// The pending crash report as read from its marker, ready to send.
struct CrashReport {
    std::uint64_t when = 0;  // "cuando"
    std::string version;
    std::string place;       // "lugar"
    std::string message;     // "mensaje"
};
// None when the first line is no number or a part is missing.
std::optional<CrashReport> read_crash_marker(std::string_view text);
std::string crash_request_body(const settings_store::IdentityKey& identity, const CrashReport& report);

}  // namespace tolvenar::presence
