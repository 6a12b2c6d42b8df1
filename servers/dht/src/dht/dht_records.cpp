#include "dht/dht_records.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <asio/ip/address.hpp>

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
    int port = 0;
    std::string listen_error;
    DhtCounts counts;
    std::map<Key, Lookup> lookups;
    std::map<asio::ip::address, std::size_t> per_address;

    void run() {
        std::vector<lt::alert*> alerts;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            session->wait_for_alert(std::chrono::milliseconds(200));
            session->pop_alerts(&alerts);
            Calls ended;
            {
                std::lock_guard lock(mutex);
                for (lt::alert* a : alerts) handle(a, ended);
                expire(ended);
            }
            changed.notify_all();
            for (auto& call : ended)
                for (auto& answer : call.waiters) answer(call.found, call.last);
        }
    }

    void handle(lt::alert* a, Calls& ended) {
        if (auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
            if (listening->socket_type == lt::socket_type_t::utp) port = listening->port;
        } else if (auto* failed = lt::alert_cast<lt::listen_failed_alert>(a)) {
            if (failed->socket_type == lt::socket_type_t::utp) listen_error = failed->message();
        } else if (lt::alert_cast<lt::dht_bootstrap_alert>(a)) {
            joined = true;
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
            if (item->authoritative) finish(it, ended);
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
    std::array<char, 64> signature;
    std::memcpy(signature.data(), body.data(), SIGNATURE_BYTES);
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < STAMP_BYTES; ++i) stamp = stamp << 8 | body[SIGNATURE_BYTES + i];
    if (stamp > static_cast<std::uint64_t>(INT64_MAX)) return;
    const auto seq = static_cast<std::int64_t>(stamp);
    std::string value(reinterpret_cast<const char*>(dns.data()), dns.size());
    {
        std::lock_guard lock(m_impl->mutex);
        ++m_impl->counts.puts;
    }
    m_impl->session->dht_put_item(
        as_chars(key), [value = std::move(value), signature, seq](lt::entry& item, std::array<char, 64>& sig,
                                                                  std::int64_t& item_seq, const std::string&) {
            // A newer record already in the DHT stays: it is put back as found.
            if (item.type() != lt::entry::undefined_t && item_seq >= seq) return;
            item = value;
            sig = signature;
            item_seq = seq;
        });
}

bool DhtRecords::lookup(const Key& key, const asio::ip::address& from, Answer done) {
    auto& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return false;
    if (auto it = impl.lookups.find(key); it != impl.lookups.end()) {
        it->second.waiters.push_back(std::move(done));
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
    lookup.started = std::chrono::steady_clock::now();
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

DhtCounts DhtRecords::counts() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counts;
}

}  // namespace tolvenar::dht
