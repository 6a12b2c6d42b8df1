// A DHT of its own for tests and benchmarks: libtorrent sessions on
// 127.0.0.1 ports, bootstrapped from each other, never from anywhere else.
// Each node's store counts the items put into it, and can be told to serve
// every item it holds forged: its value changed and its sequence raised
// under the old signature.
#pragma once

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/kademlia/dht_storage.hpp>
#include <libtorrent/kademlia/ed25519.hpp>
#include <libtorrent/kademlia/item.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dht/dht_session.h"

namespace tolvenar::dht::testing {

namespace lt = libtorrent;

// Runs several DHT nodes in one process and lets a test wait for what they do. Each session's
// store wraps libtorrent's default one; it counts puts in a NodeState owned by LoopbackDht and
// reads the forging switch there. One pump thread reads the alerts of all sessions and notes
// ports, joins and put results under m_mutex; waiters sleep on m_changed and check their condition
// again when woken. The constructor reads alerts itself, as later nodes need the ports of earlier
// ones. Teardown ends the pump, then the sessions, then the states, because each uses the next.
struct NodeState {
    std::atomic<int> items_put{0};
    std::atomic<bool> forge{false};
    std::function<void()> put_seen;  // after items_put has grown
};

// Hands each call on to the wrapped store and steps in at mutable items alone: their puts are
// counted, their reads forged on demand. `state` is kept by reference and must outlive the session
// that owns this store.
class WatchedStorage final : public lt::dht::dht_storage_interface {
public:
    WatchedStorage(std::unique_ptr<lt::dht::dht_storage_interface> inner, NodeState& state)
        : m_inner(std::move(inner)), m_state(state) {}
#if TORRENT_ABI_VERSION == 1
    // The interface has these two only under libtorrent's first ABI; without the same condition
    // `override` would not compile.
    size_t num_torrents() const override { return m_inner->num_torrents(); }
    size_t num_peers() const override { return m_inner->num_peers(); }
#endif
    void update_node_ids(std::vector<lt::dht::node_id> const& ids) override { m_inner->update_node_ids(ids); }
    bool get_peers(lt::sha1_hash const& h, bool noseed, bool scrape, lt::address const& from,
                   lt::entry& peers) const override {
        return m_inner->get_peers(h, noseed, scrape, from, peers);
    }
    void announce_peer(lt::sha1_hash const& h, lt::tcp::endpoint const& ep, lt::string_view name, bool seed) override {
        m_inner->announce_peer(h, ep, name, seed);
    }
    bool get_immutable_item(lt::sha1_hash const& t, lt::entry& item) const override {
        return m_inner->get_immutable_item(t, item);
    }
    // Not counted: items_put grows with mutable puts only.
    void put_immutable_item(lt::sha1_hash const& t, lt::span<char const> buf, lt::address const& a) override {
        m_inner->put_immutable_item(t, buf, a);
    }
    bool get_mutable_item_seq(lt::sha1_hash const& t, lt::dht::sequence_number& seq) const override {
        const bool held = m_inner->get_mutable_item_seq(t, seq);
        // Raised by the same amount as in get_mutable_item, so that both answers of a forging node
        // agree: a held 5 is told as 1'000'005.
        if (held && m_state.forge) seq = lt::dht::sequence_number(seq.value + 1'000'000);
        return held;
    }
    bool get_mutable_item(lt::sha1_hash const& t, lt::dht::sequence_number seq, bool force_fill,
                          lt::entry& item) const override {
        const bool held = m_inner->get_mutable_item(t, seq, force_fill, item);
        // find_key comes first because item["v"] would add a missing key. An answer without a
        // value, or with one that is no string, goes out as the wrapped store gave it.
        if (m_state.forge && item.find_key("v") && item["v"].type() == lt::entry::string_t) {
            std::string& v = item["v"].string();
            // Flipping the lowest bit of the last byte keeps the length ('a', 0x61, becomes 0x60),
            // so the item still reads well and fails only on its signature, which covers value and
            // sequence number.
            if (!v.empty()) v.back() = static_cast<char>(v.back() ^ 0x01);
            if (item.find_key("seq")) item["seq"] = item["seq"].integer() + 1'000'000;
        }
        return held;
    }
    void put_mutable_item(lt::sha1_hash const& t, lt::span<char const> buf, lt::dht::signature const& sig,
                          lt::dht::sequence_number seq, lt::dht::public_key const& pk, lt::span<char const> salt,
                          lt::address const& a) override {
        m_inner->put_mutable_item(t, buf, sig, seq, pk, salt, a);
        // Counted before put_seen is called, so that a waiter it wakes finds the count grown. This
        // counts calls: putting the same item again adds one more.
        ++m_state.items_put;
        if (m_state.put_seen) m_state.put_seen();
    }
    int get_infohashes_sample(lt::entry& item) override { return m_inner->get_infohashes_sample(item); }
    void tick() override { m_inner->tick(); }
    lt::dht::dht_storage_counters counters() const override { return m_inner->counters(); }

private:
    std::unique_ptr<lt::dht::dht_storage_interface> m_inner;
    NodeState& m_state;
};

// The vectors share the node's index and grow in the constructor only, so the pump may walk
// m_sessions without the lock. m_mutex guards ports, joins and put results. It is not recursive: a
// condition given to wait_for runs under it and must not call address().
class LoopbackDht {
public:
    explicit LoopbackDht(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::string> from;
            // Each joins through the first node and the one before it.
            if (i > 0) from.push_back(address(0));
            // For node 1 the node before is node 0, already listed; node 3 gets nodes 0 and 2.
            if (i > 1) from.push_back(address(i - 1));
            auto state = std::make_unique<NodeState>();
            state->put_seen = [this] {
                // Taken and let go, so that a waiter between its check and its wait is woken.
                { std::lock_guard lock(m_mutex); }
                m_changed.notify_all();
            };
            lt::session_params params(dht_only_settings("127.0.0.1:0", from, true));
            // Stays good when `state` moves into m_states: the NodeState itself keeps its place on
            // the heap.
            NodeState* watched = state.get();
            params.dht_storage_constructor = [watched](lt::settings_interface const& s) {
                return std::unique_ptr<lt::dht::dht_storage_interface>(
                    new WatchedStorage(lt::dht::dht_default_storage_constructor(s), *watched));
            };
            m_states.push_back(std::move(state));
            m_sessions.push_back(std::make_unique<lt::session>(std::move(params)));
            m_ports.push_back(0);
            m_joined.push_back(false);
            m_puts_done.push_back(0);
            // libtorrent picks the port and tells it in an alert; the next node's bootstrap list
            // needs it.
            wait_for([&] { return m_ports[i] != 0; });
        }
        // Started last: from here on wait_for finds a joinable thread and leaves the alerts to it.
        m_thread = std::thread([this] { pump(); });
    }
    ~LoopbackDht() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        if (m_thread.joinable()) m_thread.join();
        // abort() begins a shutdown without waiting for it, so all sessions close at once. The
        // proxies wait for them when destroyed at the end of this body, while m_states, which the
        // stores still use, is alive.
        std::vector<lt::session_proxy> proxies;
        for (auto& s : m_sessions) proxies.push_back(s->abort());
        m_sessions.clear();
    }
    LoopbackDht(const LoopbackDht&) = delete;
    LoopbackDht& operator=(const LoopbackDht&) = delete;

    std::size_t size() const { return m_sessions.size(); }
    std::string address(std::size_t i) const {
        std::lock_guard lock(m_mutex);
        return "127.0.0.1:" + std::to_string(m_ports[i]);
    }
    // A few nodes to join through, as --dht takes them.
    std::string bootstrap() const { return address(0) + "," + address(size() / 2) + "," + address(size() - 1); }
    // With 8 nodes these are nodes 0, 4 and 7; with 2 they are 0, 1 and 1.
    std::vector<std::string> bootstrap_list() const { return {address(0), address(size() / 2), address(size() - 1)}; }

    bool wait_joined(std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        // The first node joins through nobody: the others join through it.
        return wait_for([&] { return std::all_of(m_joined.begin() + 1, m_joined.end(), [](bool j) { return j; }); },
                        guard);
    }
    // Reads atomics without taking m_mutex, which lets wait_items use it as a condition. One put
    // that reaches 8 nodes adds 8.
    int items_put() const {
        int total = 0;
        for (const auto& s : m_states) total += s->items_put;
        return total;
    }
    NodeState& state(std::size_t i) { return *m_states[i]; }
    // Waits until the nodes have taken `target` items in all.
    bool wait_items(int target, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        return wait_for([&] { return items_put() >= target; }, guard);
    }

    // Puts an item from node `i` as its key holder would, signed over
    // whatever `value` is (a bencoded string or any other value), and waits
    // for the put to end; the number of nodes that took it.
    int put_signed(std::size_t i, const std::array<char, 32>& seed, const lt::entry& value, std::int64_t seq,
                   std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        auto [pk, sk] = lt::dht::ed25519_create_keypair(seed);
        std::vector<char> encoded;
        lt::bencode(std::back_inserter(encoded), value);
        const lt::dht::signature sig = lt::dht::sign_mutable_item(encoded, {}, lt::dht::sequence_number(seq), pk, sk);
        int before;
        {
            std::lock_guard lock(m_mutex);
            // The wait below ends when this node's count has moved on from `before`.
            // m_last_success is one field for all nodes, so puts must follow one another, not
            // overlap.
            before = m_puts_done[i];
            m_last_success = -1;
        }
        // Sets value, signature and sequence number whatever item the DHT already holds. It
        // captures copies because libtorrent calls it later from its own thread, possibly after
        // this method has returned.
        m_sessions[i]->dht_put_item(pk.bytes, [value, sig, seq](lt::entry& e, std::array<char, 64>& s, std::int64_t& q,
                                                                 std::string const&) {
            e = value;
            s = sig.bytes;
            q = seq;
        });
        // Still -1 if `guard` runs out first; 0 means that the put ended and no node took it.
        int success = -1;
        wait_for([&] {
            if (m_puts_done[i] == before) return false;
            success = m_last_success;
            return true;
        }, guard);
        return success;
    }

private:
    // Checks `pred` under m_mutex before each wait and once more when the time is up, so that a
    // change at the last moment still counts.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + guard;
        while (!pred()) {
            if (m_thread.joinable()) {
                if (m_changed.wait_until(lock, until) == std::cv_status::timeout) return pred();
            } else {
                // Before the pump runs, the constructor reads alerts itself.
                lock.unlock();
                // read_alerts takes m_mutex itself, hence the unlocking around it.
                read_alerts(std::chrono::milliseconds(50));
                lock.lock();
                if (std::chrono::steady_clock::now() > until) return pred();
            }
        }
        return true;
    }
    void read_alerts(std::chrono::milliseconds wait) {
        std::vector<lt::alert*> alerts;
        for (std::size_t i = 0; i < m_sessions.size(); ++i) {
            // Waiting on the last session alone bounds a pass to one `wait` instead of one per
            // node; what reaches the others meanwhile is read in the next pass.
            if (i + 1 == m_sessions.size()) m_sessions[i]->wait_for_alert(wait);
            m_sessions[i]->pop_alerts(&alerts);
            std::lock_guard lock(m_mutex);
            // The alerts belong to the session and last until its next pop_alerts, so what is
            // needed from them is copied here.
            for (lt::alert* a : alerts) {
                if (auto* l = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
                    // The DHT uses the UDP socket, reported as utp; the report of a TCP listener
                    // is passed over.
                    if (l->socket_type == lt::socket_type_t::utp) m_ports[i] = l->port;
                } else if (lt::alert_cast<lt::dht_bootstrap_alert>(a)) {
                    m_joined[i] = true;
                } else if (auto* p = lt::alert_cast<lt::dht_put_alert>(a)) {
                    m_last_success = p->num_success;
                    ++m_puts_done[i];
                }
            }
        }
        m_changed.notify_all();
    }
    void pump() {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) return;
            }
            read_alerts(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::unique_ptr<NodeState>> m_states;
    std::vector<std::unique_ptr<lt::session>> m_sessions;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_ports;
    std::vector<bool> m_joined;
    std::vector<int> m_puts_done;
    int m_last_success = -1;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace tolvenar::dht::testing
