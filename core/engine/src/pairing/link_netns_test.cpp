// Link probes in network namespaces: a listener that hides its IP sends no
// UDP at all, and an exchange gets through random packet loss. The relay
// and directory run in a third namespace, reached through a forward on
// each side's loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "call/harness_test_support.h"
#include "codec/compact.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "identity/user_id.h"
#include "netlab/loopback_forward.h"
#include "netlab/netlab.h"
#include "wire/link_message.h"

namespace tolvenar::pairing {
namespace {

using netlab::NetLab;
using call::harness::GUARD;

std::string seed_hex(std::uint8_t n) { return encoding::hex_encode(std::vector<std::uint8_t>(32, n)); }

std::string id_text(std::uint8_t n) {
    const std::vector<std::uint8_t> seed(32, n);
    const auto key = identity::IdentityKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    return encoding::zbase32_encode(key.user_id().bytes());
}

std::string knock_declined() {
    codec::CompactWriter writer;
    EXPECT_TRUE(wire::encode_link_message(writer, wire::LinkMessage(wire::link::KnockDeclined{"Bo"})).has_value());
    return encoding::hex_encode(writer.take());
}

const std::string DELIVERED = "reply 05";

// Two namespaces joined directly and each joined to a third that runs the
// relay and directory.
struct LinkLab {
    NetLab lab;
    netlab::Link a_b;
    std::optional<call::harness::Servers> servers;
    std::vector<std::unique_ptr<netlab::LoopbackForward>> forwards;

    std::vector<std::string> with_servers(std::vector<std::string> argv) const {
        const std::vector<std::string> options{"--relay", "http://127.0.0.1:" + std::to_string(servers->relay_port),
                                               "--directory",
                                               "http://127.0.0.1:" + std::to_string(servers->directory_port)};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

std::optional<LinkLab> make_lab(std::string& skip) {
    auto made = NetLab::create({"a", "b", "r"});
    if (!made) {
        skip = made.error().text;
        return std::nullopt;
    }
    LinkLab lab{made.release_value(), {}, std::nullopt, {}};
    auto a_r = lab.lab.connect("a", "r");
    auto b_r = lab.lab.connect("b", "r");
    auto a_b = lab.lab.connect("a", "b");
    if (!a_r || !b_r || !a_b) {
        ADD_FAILURE() << "links";
        return std::nullopt;
    }
    lab.a_b = *a_b;
    auto server = lab.lab.spawn("r", {SERVIDOR_PATH, "--relay", "0.0.0.0:0", "--directory", "0.0.0.0:0"});
    if (!server) {
        ADD_FAILURE() << server.error().text;
        return std::nullopt;
    }
    lab.servers = call::harness::servers_listening(server.release_value());
    if (!lab.servers) return std::nullopt;
    const std::vector<std::uint16_t> ports{lab.servers->relay_port, lab.servers->directory_port};
    for (auto [name, link] : {std::pair{"a", *a_r}, std::pair{"b", *b_r}}) {
        auto forward = netlab::LoopbackForward::start(lab.lab, name, link.b_address, ports);
        if (!forward) {
            ADD_FAILURE() << forward.error().text;
            return std::nullopt;
        }
        lab.forwards.push_back(forward.release_value());
    }
    return lab;
}

// The listener under seed 1 in "a", with the sender (seed 2) as its friend.
std::optional<netlab::Child> serve_in_a(LinkLab& lab, bool hide_ip) {
    std::vector<std::string> argv{LINK_PROBE_PATH, "serve", "--seed", seed_hex(1)};
    if (hide_ip) argv.push_back("--hide-ip");
    auto child = lab.lab.spawn("a", lab.with_servers(argv));
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return std::nullopt;
    }
    if (!child->read_until("ready", GUARD)) return std::nullopt;
    EXPECT_TRUE(child->write("friend " + id_text(2) + " mutual\n"));
    EXPECT_TRUE(call::harness::read_line_equal(*child, "ok"));
    return child.release_value();
}

std::optional<std::string> send_from_b(LinkLab& lab, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{LINK_PROBE_PATH, "send", id_text(1), knock_declined(), "--seed", seed_hex(2)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = lab.lab.spawn("b", lab.with_servers(argv));
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return std::nullopt;
    }
    auto line = child->read_line(GUARD);
    EXPECT_EQ(child->wait(GUARD), 0);
    return line;
}

TEST(LinkNetns, HidingTheIpSendsNoUdpAtAll) {
    std::string skip;
    auto lab = make_lab(skip);
    if (!lab && !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(lab);
    // Counted before any impairment: every UDP packet that leaves "a".
    ASSERT_TRUE(lab->lab.count("a", "udp_out", "meta l4proto udp").has_value());
    auto server = serve_in_a(*lab, true);
    ASSERT_TRUE(server);
    EXPECT_EQ(send_from_b(*lab, {}), DELIVERED);
    ASSERT_TRUE(server->write("events\n"));
    EXPECT_TRUE(call::harness::read_line_equal(*server, "ok"));
    EXPECT_EQ(lab->lab.counted("a", "udp_out").value_or(99), 0u);
}

TEST(LinkNetns, AnExchangeGetsThroughRandomLoss) {
    std::string skip;
    auto lab = make_lab(skip);
    if (!lab && !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(lab);
    ASSERT_TRUE(lab->lab.count("a", "udp_out", "meta l4proto udp").has_value());
    auto server = serve_in_a(*lab, false);
    ASSERT_TRUE(server);
    ASSERT_TRUE(lab->lab.impair("a", {.drop_percent = 10}).has_value());
    // Within the exchange's own 20 s, or it reports the PC as silent.
    EXPECT_EQ(send_from_b(*lab, {"--exchange"}), DELIVERED);
    // Not hiding its IP, the listener did speak UDP: the counter counts.
    EXPECT_GT(lab->lab.counted("a", "udp_out").value_or(0), 0u);
}

}  // namespace
}  // namespace tolvenar::pairing
