// What the update thread and the update tasks share with the window: the
// start's one outcome, the web check's state and the peer download's
// records. Each sits behind its own mutex, held only to copy in or out.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "task/clock.h"
#include "util/formats.h"

namespace tolvenar::update {

using EndpointId = std::array<std::uint8_t, 32>;

// The update thread's one message per start.
struct UpdateOutcome {
    enum class Kind : std::uint8_t {
        Nothing,    // nothing was installed
        Installed,  // `version` is in place for the next start
        Failed,     // `text` says what went wrong, already translated
    } kind = Kind::Nothing;
    std::string text;
    util::Version version{};
    bool operator==(const UpdateOutcome&) const = default;
};

// The outcome's way to the logic pass. The thread sends once; a thread that
// ends without sending marks the channel closed, which reads as nothing.
struct UpdateOutcomeChannel {
    std::mutex mutex;
    std::condition_variable changed;  // for tests that wait on the thread
    std::optional<UpdateOutcome> outcome;
    bool closed = false;
};

// The sending side, owned by the update thread: sends at most once, and
// closes the channel when it goes.
class OutcomeSender {
public:
    explicit OutcomeSender(std::shared_ptr<UpdateOutcomeChannel> channel) : m_channel(std::move(channel)) {}
    ~OutcomeSender();
    OutcomeSender(OutcomeSender&&) noexcept = default;
    OutcomeSender& operator=(OutcomeSender&&) = delete;
    OutcomeSender(const OutcomeSender&) = delete;
    OutcomeSender& operator=(const OutcomeSender&) = delete;

    void send(UpdateOutcome outcome);

private:
    std::shared_ptr<UpdateOutcomeChannel> m_channel;
    bool m_sent = false;
};

// What the receiving side holds: the outcome once sent, nothing for a
// sender gone without one, none while the thread still works.
std::optional<UpdateOutcome> try_take_outcome(UpdateOutcomeChannel& channel);

// The web check's state.
struct LastCheck {
    std::string page;
    task::SteadyTime at;
    bool succeeded = false;
};
struct PageRelease {
    std::string page;
    util::Version version;
};
struct UpdateState {
    std::mutex mutex;
    std::optional<LastCheck> last_check;
    std::optional<PageRelease> page_release;
    std::optional<util::Version> downloading;
    bool check_running = false;
};

inline constexpr auto LAST_CHECK_EXPIRY = std::chrono::seconds(60);

// Forgets a last check at least a minute old, so that the window coming
// back may check again; a clock reading before it leaves it.
void expire_last_check(UpdateState& state, task::SteadyTime now);
// Forgets the last check unless one runs.
void forget_last_check(UpdateState& state);
// A check that could not even start (no page address): recorded as failed.
void record_failed_check(UpdateState& state, const std::string& page, task::SteadyTime now);

// The settings row's status: 0 packaged, 1 looking, 2 downloading,
// 3 latest, 4 failed, 5 out on the page.
struct UpdateStatus {
    std::uint8_t code = 0;
    std::optional<util::Version> version;
};
UpdateStatus update_status(UpdateState& state, bool packaged_app);

// The peer download's records, created empty by the App.
struct DownloadedVersions {
    std::mutex mutex;
    std::vector<util::Version> versions;  // in arrival order
};
struct UpdatePeersDone {
    std::mutex mutex;
    std::set<EndpointId> ids;  // never asked again
};
struct UpdatePeerFailures {
    std::mutex mutex;
    std::map<EndpointId, std::uint8_t> counts;
};
struct PeerDownloadRunning {
    std::mutex mutex;
    bool running = false;
};

}  // namespace tolvenar::update
