// A scripted application for the link pump and friend event tests: its
// settings, room, notices and toasts are plain fields the tests read and set.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "documents/test_signing.h"
#include "encoding/zbase32.h"
#include "links/link_host.h"

namespace tolvenar::links::testing {

// Records every repaint asked for.
class RepaintLog final : public gui::RepaintSink {
public:
    // Nothing is scheduled: the delay is only noted, in the order of the calls.
    void request_repaint_after(std::chrono::nanoseconds delay) override { delays.push_back(delay); }
    bool asked(std::chrono::nanoseconds delay) const {
        return std::find(delays.begin(), delays.end(), delay) != delays.end();
    }
    std::vector<std::chrono::nanoseconds> delays;
};

// Counts wakes of the frame loop; a test waits for the next one.
class WakeCount {
public:
    // The count changes under the mutex that the waiter checks it with, so a wake cannot slip
    // between its check and its sleep.
    void bump() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Read count() before starting the work and pass it here: a wake that came in between then
    // ends the wait at once. For example, seen 3 with the count already at 4 returns immediately.
    // There is no time limit, so without a further wake this blocks for good.
    void wait_beyond(std::size_t seen) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

// Equality and the stream operator let a test compare whole notices and print the ones that
// differ.
struct PushedNotice {
    std::string text;
    bool good = false;
    bool balloon = false;
    bool operator==(const PushedNotice&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PushedNotice& notice) {
    return out << "{" << notice.text << ", good " << notice.good << ", balloon " << notice.balloon << "}";
}

// A listener start that never ends: the link layer stays off, and nothing
// reaches for a relay or a directory.
inline ListenerStart held_back_listener() {
    // Keeps each outcome sender alive and unused, so the start neither reports a result nor drops
    // its sender. The vector is shared, so copies of the returned function feed the same one.
    auto held = std::make_shared<std::vector<task::OneShotSender<pairing::LinkOutcome>>>();
    return [held](pairing::LinkListenerInputs, task::OneShotSender<pairing::LinkOutcome> outcome,
                  std::function<void()>) { held->push_back(std::move(outcome)); };
}

// Hands out its own members through the LinkHost calls, so a test can set them beforehand and read
// them afterwards. The runtime is borrowed and must outlive the host.
class FakeHost final : public LinkHost {
public:
    explicit FakeHost(task::Runtime& runtime) : m_runtime(runtime), detached(runtime.executor()) {
        stored.name = "Ana";
    }
    // Runs before the members go, so the tasks are cancelled while the host's fields still exist.
    ~FakeHost() override { detached.cancel_all(); }

    settings_store::Stored& settings() override { return stored; }
    void save_settings() override { ++saves; }
    const settings_store::IdentityKey& identity() override { return identity_key; }
    task::Runtime& runtime() override { return m_runtime; }
    task::TaskSet& tasks() override { return detached; }
    gui::RepaintSink& repaint() override { return repaints; }
    std::function<void()> wake() override {
        // The callback owns a share of the counter and so stays usable after the host is gone.
        return [wakes = wakes] { wakes->bump(); };
    }
    RoomView room() override { return room_view; }
    void leave_room() override { ++left; }
    widgets::Toasts& toasts() override { return toast_queue; }
    widgets::NoticeList& notices() override { return notice_list; }
    void push_notice(const widgets::NoticeText& notice, bool balloon) override {
        // Kept twice: the notice also goes into the list that notices() returns, while this record
        // remembers the balloon flag.
        pushed.push_back({notice.text, notice.good, balloon});
        (void)widgets::record_notice(notice_list, notice, widgets::NoticeClock::now());
    }
    const documents::SanctionList& sanctions() override { return bans; }
    social::SocialState& social() override { return social_state; }
    std::optional<IncomingCall>& incoming_call() override { return incoming; }
    std::optional<DirectCall>& call_state() override { return outgoing; }
    // Recorded, and sent for real over a link handle the test gave.
    void answer_call(const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer) override {
        answers.push_back({peer, call, answer});
        send_call_answer_detached(link_fields.handle, detached, peer, call, answer);
    }
    LinkDevices& link() override { return link_fields; }
    std::string status_key() override { return encoding::zbase32_encode(documents::testing::test_maker_key()); }
    // An unset start falls back to spawn_listener; assign held_back_listener() to start to keep
    // the link layer off.
    ListenerStart listener_start() override { return start ? start : spawn_listener(m_runtime); }

    std::vector<std::string> toast_texts() const {
        std::vector<std::string> texts;
        for (const auto& toast : toast_queue.items) texts.push_back(toast.text);
        return texts;
    }

    settings_store::Stored stored;
    int saves = 0;
    // A fresh key for each host, so two hosts in one test have different identities.
    identity::IdentityKey identity_key = identity::IdentityKey::generate();
    RepaintLog repaints;
    std::shared_ptr<WakeCount> wakes = std::make_shared<WakeCount>();
    RoomView room_view;
    int left = 0;
    widgets::Toasts toast_queue;
    widgets::NoticeList notice_list;
    std::vector<PushedNotice> pushed;
    documents::SanctionList bans;
    social::SocialState social_state;
    std::optional<IncomingCall> incoming;
    std::optional<DirectCall> outgoing;
    struct Answer {
        settings_store::UserId peer{};
        std::uint64_t call = 0;
        wire::CallReply answer = wire::CallReply::Joining;
        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> answers;
    LinkDevices link_fields;
    ListenerStart start;

private:
    task::Runtime& m_runtime;

public:
    // Declared last so that it is destroyed first, ahead of the fields above.
    task::TaskSet detached;
};

}  // namespace tolvenar::links::testing
