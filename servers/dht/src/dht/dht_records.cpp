#include "dht/dht_records.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <asio/ip/address.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "dht/dht_session.h"

namespace tolvenar::dht {

namespace lt = libtorrent;

namespace {

constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr std::size_t STAMP_BYTES = 8;
constexpr std::size_t HEADER_BYTES = SIGNATURE_BYTES + STAMP_BYTES;
// How often a node that knows no other is asked again whether it does.
constexpr auto ROUTING_ASK_EVERY = std::chrono::milliseconds(200);
// The longest pause between a put's attempts, 2^6 s.
constexpr int LONGEST_PAUSE_DOUBLINGS = 6;

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

std::array<char, 32> as_chars(const directory::RecordNetwork::Key& key) {
    std::array<char, 32> out;
    std::memcpy(out.data(), key.data(), out.size());
    return out;
}

// The host part of "HOST:PORT" or "[HOST]:PORT".
std::string host_of(const std::string& node) {
    const auto colon = node.rfind(':');
    std::string host = colon == std::string::npos ? node : node.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

std::size_t bencoded_value_size(std::size_t dns_bytes) { return std::to_string(dns_bytes).size() + 1 + dns_bytes; }

bool loopback_only(const std::vector<std::string>& nodes) {
    if (nodes.empty()) return false;
    for (const auto& node : nodes) {
        asio::error_code ec;
        const auto address = asio::ip::make_address(host_of(node), ec);
        if (ec || !address.is_loopback()) return false;
    }
    return true;
}

lt::settings_pack dht_only_settings(const std::string& listen, const std::vector<std::string>& bootstrap,
                                    bool loopback) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, listen);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, join(bootstrap));
    pack.set_bool(lt::settings_pack::enable_dht, true);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::alert_mask,
                 static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::dht | lt::alert_category::status |
                                                             lt::alert_category::error)));
    if (loopback) {
        pack.set_bool(lt::settings_pack::dht_restrict_routing_ips, false);
        pack.set_bool(lt::settings_pack::dht_restrict_search_ips, false);
        pack.set_bool(lt::settings_pack::dht_enforce_node_id, false);
        pack.set_bool(lt::settings_pack::dht_prefer_verified_node_ids, false);
        pack.set_bool(lt::settings_pack::dht_ignore_dark_internet, false);
        // Every node shares one address: the per-address flood guard would
        // take the whole DHT for one flooding node.
        pack.set_int(lt::settings_pack::dht_block_ratelimit, 1'000'000);
        pack.set_int(lt::settings_pack::dht_upload_rate_limit, 100'000'000);
    }
    return pack;
}

struct DhtRecords::Impl {
    // A record on its way into the DHT: one per key, the newest.
    struct Put {
        std::string value;
        std::array<char, 64> signature;
        std::int64_t seq = 0;
        int attempts = 0;
        bool under_way = false;
        std::chrono::steady_clock::time_point due;  // when it may go (again)
        std::chrono::steady_clock::time_point started;
    };
    struct Call {
        std::vector<Answer> waiters;
        Found found;
        bool last;
    };
    using Calls = std::vector<Call>;
    struct Lookup {
        std::vector<Answer> waiters;
        asio::ip::address from;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point searched;  // the latest search's start
        int searches = 1;                                 // searches not yet ended
        std::int64_t best_seq = -1;
        Found best;
    };

    DhtSettings settings;
    std::unique_ptr<lt::session> session;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool joined = false;
    // The node's routing table holds a node: puts may go, though joining
    // may still be waiting out nodes that no longer answer.
    bool reachable = false;
    int port = 0;
    std::string listen_error;
    DhtCounts counts;
    std::map<Key, Lookup> lookups;
    std::map<asio::ip::address, std::size_t> per_address;
    std::map<Key, Put> puts;
    std::size_t puts_under_way = 0;
    std::chrono::steady_clock::time_point routing_asked;

    void run() {
        std::vector<lt::alert*> alerts;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            // The bound also brings the puts that wait out their pause.
            session->wait_for_alert(std::chrono::milliseconds(200));
            session->pop_alerts(&alerts);
            Calls ended;
            std::vector<std::pair<Key, Put>> to_put;
            bool ask_routing = false;
            {
                std::lock_guard lock(mutex);
                for (lt::alert* a : alerts) handle(a, ended);
                expire(ended);
                to_put = due_puts();
                // The answer is an alert that wakes this loop: asked at most
                // every ROUTING_ASK_EVERY, not each time round.
                const auto now = std::chrono::steady_clock::now();
                ask_routing = !reachable && now - routing_asked >= ROUTING_ASK_EVERY;
                if (ask_routing) routing_asked = now;
            }
            changed.notify_all();
            if (ask_routing) session->post_dht_stats();
            for (auto& [key, put] : to_put) start_put(key, put);
            for (auto& call : ended)
                for (auto& answer : call.waiters) answer(call.found, call.last);
        }
    }

    // The puts that may start now, marked under way; called with the lock held.
    std::vector<std::pair<Key, Put>> due_puts() {
        std::vector<std::pair<Key, Put>> out;
        // Until the node knows another, libtorrent drops a put unanswered
        // (before its DHT runs) or ends it with no node: the puts wait.
        if (!reachable) return out;
        const auto now = std::chrono::steady_clock::now();
        for (auto& [key, put] : puts) {
            if (puts_under_way >= settings.max_puts) break;
            if (put.under_way || put.due > now) continue;
            put.under_way = true;
            put.started = now;
            ++put.attempts;
            ++puts_under_way;
            out.emplace_back(key, put);
        }
        return out;
    }

    void start_put(const Key& key, const Put& put) {
        session->dht_put_item(as_chars(key), [value = put.value, signature = put.signature, seq = put.seq](
                                                 lt::entry& item, std::array<char, 64>& sig, std::int64_t& item_seq,
                                                 const std::string&) {
            // A newer record already in the DHT stays: it is put back as found.
            if (item.type() != lt::entry::undefined_t && item_seq >= seq) return;
            item = value;
            sig = signature;
            item_seq = seq;
        });
    }

    // A put that ended with `taken` nodes holding the record. Too few, and
    // it waits and goes again until its attempts are spent: a put made
    // while the node knew only a corner of the DHT (one node, joining
    // itself) reached only that corner, and a directory's own node is one
    // that its lookups never ask.
    void put_ended(std::map<Key, Put>::iterator it, int taken) {
        Put& put = it->second;
        put.under_way = false;
        --puts_under_way;
        const bool spent = put.attempts >= settings.put_attempts;
        if (taken >= settings.put_takers || (spent && taken > 0)) {
            ++counts.puts_stored;
            puts.erase(it);
        } else if (spent) {
            ++counts.puts_lost;
            puts.erase(it);
        } else {
            ++counts.puts_retried;
            put.due = std::chrono::steady_clock::now() +
                      std::chrono::seconds(1 << std::min(put.attempts - 1, LONGEST_PAUSE_DOUBLINGS));
        }
    }

    void handle(lt::alert* a, Calls& ended) {
        if (auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
            if (listening->socket_type == lt::socket_type_t::utp) port = listening->port;
        } else if (auto* failed = lt::alert_cast<lt::listen_failed_alert>(a)) {
            if (failed->socket_type == lt::socket_type_t::utp) listen_error = failed->message();
        } else if (lt::alert_cast<lt::dht_bootstrap_alert>(a)) {
            // Joined, though perhaps with no node answering: puts wait for
            // `reachable` instead.
            joined = true;
        } else if (auto* stats = lt::alert_cast<lt::dht_stats_alert>(a)) {
            for (const auto& bucket : stats->routing_table)
                if (bucket.num_nodes > 0) reachable = true;
        } else if (auto* stored = lt::alert_cast<lt::dht_put_alert>(a)) {
            if (!stored->salt.empty()) return;
            Key key;
            std::memcpy(key.data(), stored->public_key.data(), key.size());
            auto it = puts.find(key);
            if (it == puts.end() || !it->second.under_way) return;
            // The end of an older record's put: the newer one goes next,
            // as a first attempt.
            if (stored->seq < it->second.seq) {
                it->second.under_way = false;
                it->second.attempts = 0;
                --puts_under_way;
                return;
            }
            put_ended(it, stored->num_success);
        } else if (auto* item = lt::alert_cast<lt::dht_mutable_item_alert>(a)) {
            if (!item->salt.empty()) return;
            Key key;
            std::memcpy(key.data(), item->key.data(), key.size());
            auto it = lookups.find(key);
            if (it == lookups.end()) return;
            Lookup& lookup = it->second;
            if (item->item.type() == lt::entry::string_t && item->seq >= 0) {
                if (item->seq > lookup.best_seq) {
                    const std::string& dns = item->item.string();
                    std::vector<std::uint8_t> body(HEADER_BYTES + dns.size());
                    std::memcpy(body.data(), item->signature.data(), SIGNATURE_BYTES);
                    const auto seq = static_cast<std::uint64_t>(item->seq);
                    for (std::size_t i = 0; i < STAMP_BYTES; ++i)
                        body[SIGNATURE_BYTES + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
                    std::memcpy(body.data() + HEADER_BYTES, dns.data(), dns.size());
                    lookup.best_seq = item->seq;
                    lookup.best = std::move(body);
                    if (!item->authoritative) ended.push_back({lookup.waiters, lookup.best, false});
                }
            } else if (item->item.type() != lt::entry::undefined_t) {
                // A validly signed value that is not a DNS message's bytes.
                ++counts.refused_items;
            }
            if (item->authoritative && --it->second.searches == 0) finish(it, ended);
        }
    }

    void finish(std::map<Key, Lookup>::iterator it,
                Calls& ended) {
        auto pa = per_address.find(it->second.from);
        if (pa != per_address.end() && --pa->second == 0) per_address.erase(pa);
        ended.push_back({std::move(it->second.waiters), std::move(it->second.best), true});
        lookups.erase(it);
        counts.outstanding = lookups.size();
    }

    void expire(Calls& ended) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = lookups.begin(); it != lookups.end();) {
            auto next = std::next(it);
            if (now - it->second.started > settings.lookup_limit) finish(it, ended);
            it = next;
        }
        // A put whose end was never told (its alert dropped) is tried again.
        for (auto it = puts.begin(); it != puts.end();) {
            auto next = std::next(it);
            if (it->second.under_way && now - it->second.started > settings.put_limit) put_ended(it, 0);
            it = next;
        }
    }
};

Result<std::unique_ptr<DhtRecords>, Error> DhtRecords::start(DhtSettings settings) {
    if (settings.bootstrap.empty()) return fail(Error{"the DHT needs at least one node to join through"});
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    const bool loopback = loopback_only(impl->settings.bootstrap);
    try {
        lt::session_params params(dht_only_settings(impl->settings.listen, impl->settings.bootstrap, loopback));
        impl->session = std::make_unique<lt::session>(std::move(params));
        // As nodes too, not only as routers: a router is asked for other
        // nodes, never for items.
        for (const auto& node : impl->settings.bootstrap) {
            const auto colon = node.rfind(':');
            impl->session->add_dht_node({host_of(node), std::stoi(node.substr(colon + 1))});
        }
    } catch (const std::exception& e) {
        return fail(Error{std::string("the DHT node did not start: ") + e.what()});
    }
    Impl& i = *impl;
    i.thread = std::thread([&i] { i.run(); });
    std::unique_ptr<DhtRecords> records(new DhtRecords(std::move(impl)));
    std::unique_lock lock(i.mutex);
    const bool listening = i.changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return i.port != 0 || !i.listen_error.empty(); });
    if (!listening || i.port == 0) {
        const std::string why = i.listen_error.empty() ? "no answer" : i.listen_error;
        return fail(Error{"the DHT node could not listen on " + i.settings.listen + ": " + why});
    }
    return records;
}

DhtRecords::DhtRecords(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

DhtRecords::~DhtRecords() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->thread.join();
    // Waiters still waiting are dropped unanswered; their servers have stopped.
    m_impl->session.reset();
}

void DhtRecords::publish(const Key& key, std::span<const std::uint8_t> body) {
    if (body.size() < HEADER_BYTES) return;
    const auto dns = body.subspan(HEADER_BYTES);
    if (bencoded_value_size(dns.size()) > MAX_ITEM_VALUE_BYTES) {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->counts.cache_only;
        return;
    }
    Impl::Put put;
    std::memcpy(put.signature.data(), body.data(), SIGNATURE_BYTES);
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < STAMP_BYTES; ++i) stamp = stamp << 8 | body[SIGNATURE_BYTES + i];
    if (stamp > static_cast<std::uint64_t>(INT64_MAX)) return;
    put.seq = static_cast<std::int64_t>(stamp);
    put.value.assign(reinterpret_cast<const char*>(dns.data()), dns.size());
    std::vector<std::pair<Key, Impl::Put>> to_put;
    {
        auto& impl = *m_impl;
        std::lock_guard lock(impl.mutex);
        ++impl.counts.puts;
        auto it = impl.puts.find(key);
        if (it != impl.puts.end()) {
            // The newer record takes the older one's place; one under way
            // ends first, then this one goes.
            if (it->second.seq >= put.seq) return;
            put.under_way = it->second.under_way;
            put.started = it->second.started;
            it->second = std::move(put);
        } else if (impl.puts.size() >= impl.settings.max_waiting_puts) {
            ++impl.counts.puts_lost;
            return;
        } else {
            impl.puts.emplace(key, std::move(put));
        }
        to_put = impl.due_puts();
    }
    for (auto& [k, p] : to_put) m_impl->start_put(k, p);
}

bool DhtRecords::lookup(const Key& key, const asio::ip::address& from, Answer done) {
    auto& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return false;
    const auto now = std::chrono::steady_clock::now();
    if (auto it = impl.lookups.find(key); it != impl.lookups.end()) {
        Impl::Lookup& running = it->second;
        running.waiters.push_back(std::move(done));
        // A search this old has passed by whatever reached the DHT since.
        if (now - running.searched >= impl.settings.search_again_after) {
            running.searched = now;
            ++running.searches;
            ++impl.counts.lookups;
            impl.session->dht_get_item(as_chars(key));
        }
        return true;
    }
    const auto pa = impl.per_address.find(from);
    const std::size_t from_here = pa == impl.per_address.end() ? 0 : pa->second;
    if (impl.lookups.size() >= impl.settings.max_lookups || from_here >= impl.settings.max_lookups_per_address) {
        ++impl.counts.turned_away;
        return false;
    }
    Impl::Lookup lookup;
    lookup.waiters.push_back(std::move(done));
    lookup.from = from;
    lookup.started = now;
    lookup.searched = now;
    impl.lookups.emplace(key, std::move(lookup));
    ++impl.per_address[from];
    ++impl.counts.lookups;
    impl.counts.outstanding = impl.lookups.size();
    impl.counts.peak_outstanding = std::max(impl.counts.peak_outstanding, impl.counts.outstanding);
    impl.session->dht_get_item(as_chars(key));
    return true;
}

int DhtRecords::port() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

bool DhtRecords::wait_joined(std::chrono::milliseconds guard) {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, guard, [&] { return m_impl->joined; });
}

bool DhtRecords::wait_reachable(std::chrono::milliseconds guard) {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, guard, [&] { return m_impl->reachable; });
}

bool DhtRecords::wait_puts_ended(std::chrono::milliseconds guard) {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, guard, [&] { return m_impl->puts.empty(); });
}

DhtCounts DhtRecords::counts() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counts;
}

}  // namespace tolvenar::dht
