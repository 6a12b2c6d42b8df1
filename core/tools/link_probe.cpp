// The link protocol from the command line, for multi-process tests.
//   serve   runs a link listener under a seed and prints "id <ID text>" and
//           "ready"; standard input sets its state, and "events" prints
//           every event queued so far, one "event ..." line each, and
//           "send <ID> <hex>" sends a raw request body from the listener
//           itself, printing as send does (each command is answered "ok").
//   script  a friend whose answers are given: each request it receives is
//           printed as "request <hex>" and answered with the body that
//           "reply <hex>" on standard input set ("reply none": no answer),
//           or, for requests of one kind (the body's first byte) alone,
//           "reply <kind> <hex>|none"; prints "id" and "ready" as serve does.
//   send    sends raw request bodies from a seed to an ID, one connection
//           each, and prints "reply <hex>", "no reply" or "error <kind>"
//           for each; with --exchange each goes as a decoded request through
//           the 20 s exchange of the library instead.
//   phone   looks a phone-link code up, pairs and prints "paired <name>",
//           "refused" or "error <kind>".
//   hold    opens connections to an ID and sends nothing; on standard input
//           "attempt" tries one more ("admitted" or "refused"), "drop"
//           closes every held one ("dropped").
// Options: --seed HEX (64 digits; else a random key), --relay URL (the only
// public relay), --directory URL, --name NAME, --hide-ip, --length N (send:
// the body padded with zero bytes to N bytes), --count N (hold).
#include <charconv>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/frame.h"
#include "codes/code_key.h"
#include "crypto/random.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "identity/id_text.h"
#include "pairing/link_code.h"
#include "pairing/link_endpoint.h"
#include "pairing/link_requests.h"
#include "net/publication_endpoint.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "records/address_record.h"
#include "records/code_record.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "task/task.h"
#include "wire/link_message.h"

namespace {

using namespace tolvenar;
using pairing::PeerId;

// The input loop and tasks on the runtime both print, so a line is written under this lock and
// cannot mix with another.
std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    // std::endl also flushes, which a test reading through a pipe needs: otherwise "ready" could
    // sit in the buffer while the test waits for it.
    std::cout << line << std::endl;
}

// An empty optional means the option was not given: without a seed the key is random, and without
// a relay or directory the library's setting is left alone. The parser accepts exchange, length
// and count with any mode, but the first two act in send alone and count in hold alone.
struct Options {
    std::string mode;
    std::vector<std::string> positional;
    std::optional<std::string> seed;
    std::optional<std::string> relay;
    std::optional<std::string> directory;
    std::string name = "Sonda";
    bool hide_ip = false;
    bool exchange = false;
    std::optional<std::size_t> length;
    std::size_t count = 1;
};

// Accepts a decimal number that fills the whole text. "12" gives 12, while "12x" stops before its
// end, "" and "-1" do not start with a digit, and a number too large for size_t is an error, so
// these give none.
std::optional<std::size_t> number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last misses its own branch and reaches the "--"
        // check below, so "hold ID --count" is a usage error. A value is taken as it comes:
        // "--name --hide-ip" sets the name to "--hide-ip". When an option is repeated, the last
        // one wins.
        const bool has_value = i + 1 < argc;
        if (arg == "--hide-ip") {
            options.hide_ip = true;
        } else if (arg == "--exchange") {
            options.exchange = true;
        } else if (arg == "--seed" && has_value) {
            options.seed = argv[++i];
        } else if (arg == "--relay" && has_value) {
            options.relay = argv[++i];
        } else if (arg == "--directory" && has_value) {
            options.directory = argv[++i];
        } else if (arg == "--name" && has_value) {
            options.name = argv[++i];
        } else if ((arg == "--length" || arg == "--count") && has_value) {
            auto value = number(argv[++i]);
            if (!value) return std::nullopt;
            if (arg == "--length") options.length = *value;
            else options.count = *value;
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            options.positional.push_back(arg);
        }
    }
    if (options.mode != "serve" && options.mode != "send" && options.mode != "phone" && options.mode != "hold" &&
        options.mode != "script")
        return std::nullopt;
    const std::size_t count = options.positional.size();
    // The chain reads as three rules: serve and script take no positional argument, send takes at
    // least two (the ID and one body), and phone and hold take exactly one. The handlers index
    // positional[0] without a check of their own, relying on this.
    if (options.mode == "serve" || options.mode == "script" ? count != 0 : options.mode == "send" ? count < 2 : count != 1) return std::nullopt;
    return options;
}

// The same seed gives the same identity, so a test can know an ID across runs. A seed that does
// not decode gives none, which serve and script turn into exit code 2 and start_sender into a null
// handle.
std::optional<identity::IdentityKey> identity_from(const Options& options) {
    if (!options.seed) return identity::IdentityKey::generate();
    SecretArray<32> seed;
    if (!encoding::hex_decode_into(*options.seed, seed.mutable_bytes())) return std::nullopt;
    return identity::IdentityKey::from_seed(seed.bytes());
}

// The inverse of id_of. Text that does not decode gives none, which a command reports as "bad
// command" and a mode as exit code 2.
std::optional<PeerId> peer_from(std::string_view text) {
    PeerId id{};
    if (!encoding::zbase32_decode_into(text, id)) return std::nullopt;
    return id;
}

std::string id_of(const PeerId& id) { return encoding::zbase32_encode(id); }

// The kind is printed as a number ahead of the text, so a test can match it without depending on
// the wording. The result is always 1, ready to be returned as the exit code.
int print_error(const CoreError& error) {
    print_line("error " + std::to_string(static_cast<int>(error.kind())) + " " + to_text(error));
    return 1;
}

// The identity is moved into the result, so a caller that needs the public ID has to read it
// before this call.
pairing::LinkListenerInputs listener_inputs(const Options& options, identity::IdentityKey identity) {
    pairing::LinkListenerInputs in{std::move(identity), options.name, {}, {}, {}, true, true, {}};
    // Relay and directory are set through library functions and not through the returned inputs,
    // so this has to run before the endpoint is started.
    if (options.relay) p2p::relay::set_public_relays({*options.relay});
    if (options.directory) records::set_directory_base_url(*options.directory);
    in.net.relay = net::PublicRelays{};
    in.net.hide_ip = options.hide_ip;
    in.net.code_length = codes::CodeLength::Six;
    return in;
}

// ---- serve ----

std::string state_word(pairing::FriendState state) {
    switch (state) {
    case pairing::FriendState::Mutual: return "mutual";
    case pairing::FriendState::Sent: return "sent";
    case pairing::FriendState::Received: return "received";
    case pairing::FriendState::Ignored: return "ignored";
    }
    return "?";
}

// Compares against state_word, so the words accepted on input are the very ones printed in events.
// A new state needs a case in that switch and a place in this list; otherwise it prints as "?" or
// cannot be entered.
std::optional<pairing::FriendState> state_from(std::string_view word) {
    for (auto state : {pairing::FriendState::Mutual, pairing::FriendState::Sent, pairing::FriendState::Received,
                       pairing::FriendState::Ignored})
        if (state_word(state) == word) return state;
    return std::nullopt;
}

std::string room_word(const std::optional<wire::FriendRoom>& room) {
    if (!room) return "none";
    // Shows the length of the invite and not its text: an invite of 40 characters gives
    // "invite:40".
    if (const auto* open = std::get_if<wire::friend_room::Open>(&*room)) return "invite:" + std::to_string(open->invite.size());
    if (std::holds_alternative<wire::friend_room::Private>(*room)) return "private";
    return "closed";
}

// Absent parts print as "none", so the fields stay in the same places. The name comes last because
// it is free text and may hold spaces: what follows "name=" belongs to it up to the end of the
// line.
std::string profile_line(const PeerId& peer, const pairing::FriendProfile& profile) {
    std::string line = "profile " + id_of(peer) + " room=" + room_word(profile.room);
    line += " availability=" + std::to_string(static_cast<int>(profile.availability));
    line += " activity=" + (profile.activity ? std::to_string(profile.activity->size()) : std::string("none"));
    line += " handle=" + (profile.card.handle.empty() ? std::string("none") : profile.card.handle);
    line += " pictures=" + (profile.card.pictures ? encoding::hex_encode(*profile.card.pictures) : std::string("none"));
    line += " name=" + profile.name;
    return line;
}

std::string event_line(const pairing::LinkEvent& event) {
    namespace ev = pairing::link_event;
    // One overload for each event type. std::visit needs a match for every alternative of the
    // variant, so a new event type does not compile until it has a line here.
    struct Describe {
        std::string operator()(const ev::DeviceLinked& e) { return "linked " + id_of(e.peer) + " " + e.device_name; }
        std::string operator()(const ev::FriendStateChanged& e) {
            return "friend " + id_of(e.peer) + " " + state_word(e.state) + " " + e.name;
        }
        std::string operator()(const ev::ProfileAnnounced& e) { return profile_line(e.peer, *e.profile); }
        std::string operator()(const ev::InvitedToRoom& e) {
            return "invited " + id_of(e.peer) + " " + std::to_string(e.invite.size()) + " " + e.invite + " " +
                   e.name;
        }
        std::string operator()(const ev::Knocked& e) { return "knocked " + id_of(e.peer) + " " + e.name; }
        std::string operator()(const ev::KnockRefused& e) { return "knock-refused " + id_of(e.peer) + " " + e.name; }
        // The keys are a secret: never printed.
        std::string operator()(const ev::RoomGiven& e) {
            return "gift " + id_of(e.peer) + " " + (e.is_private ? "private" : "open") + " room=" + e.room_name +
                   " name=" + e.name;
        }
        // Gives just the length of the invite, unlike "invited" above, which prints the length and
        // then the invite itself.
        std::string operator()(const ev::IncomingCall& e) {
            return "call " + id_of(e.peer) + " " + std::to_string(e.call) + " " + std::to_string(e.invite.size()) + " " +
                   e.name;
        }
        std::string operator()(const ev::CallAnswered& e) {
            return "answer " + id_of(e.peer) + " " + std::to_string(e.call) + " " +
                   std::to_string(static_cast<int>(e.answer));
        }
    };
    return std::visit(Describe{}, event);
}

// Every event is queued before its reply is written, so once a sender has
// its reply, "events" shows what that request caused.
void print_events(pairing::LinkHandle& handle) {
    // Held for the whole drain, so two readers cannot split the queue between them. try_recv does
    // not wait: the first empty answer ends the loop, and with nothing queued no line is printed.
    std::lock_guard lock(handle.events_mutex);
    for (;;) {
        auto event = handle.events.try_recv();
        if (!event) return;
        print_line("event " + event_line(*event));
    }
}

// The code status has no change signal of its own, so it is polled.
asio::awaitable<void> print_code_when_ready(std::shared_ptr<pairing::LinkHandle> handle) {
    for (;;) {
        // Ready and None end the loop, and any other kind means asking again after 100 ms. This
        // runs as a task of its own, so the "code" command is answered without waiting for the
        // code, and the "code ..." line comes when the status settles.
        const records::CodeStatus status = pairing::current_link_code(*handle);
        if (status.kind == records::CodeStatus::Kind::Ready) {
            print_line("code " + status.code);
            co_return;
        }
        if (status.kind == records::CodeStatus::Kind::None) {
            print_line("code none");
            co_return;
        }
        co_await task::sleep_for(std::chrono::milliseconds(100));
    }
}

// The library is given whole lists, while the commands change one entry at a time. The lists are
// therefore kept here and handed over in full after each change. share is kept too, because it
// travels in the same call as the friends.
struct ServeState {
    std::vector<pairing::LinkFriend> friends;
    std::vector<pairing::LinkedDeviceEntry> linked;
    bool share = true;
};

// Splits at single spaces into at most limit words, the last of which keeps the rest of the line,
// spaces included. With limit 3, "linked ID My phone" gives "linked", "ID" and "My phone". The
// result is never empty: an empty line gives one empty word, so words[0] can be read without a
// check. Two spaces in a row give an empty word between them.
std::vector<std::string> words_of(const std::string& line, std::size_t limit) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size() && words.size() + 1 < limit) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos) break;
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    words.push_back(line.substr(at));
    return words;
}

// Declared early because the "send" command below uses it, while its body stands with the other
// sending code.
asio::awaitable<std::string> send_raw(std::shared_ptr<pairing::LinkHandle> handle, PeerId peer,
                                      std::vector<std::uint8_t> body);

// Carries out one input line; true is answered "ok" and false "bad command". The number of words
// is part of each match, so a known verb with too few words usually ends in the last branch as a
// bad command. IDs and words are checked before the state is changed, so a refused line leaves it
// as it was.
bool serve_command(task::Runtime& runtime, const std::string& line, const std::shared_ptr<pairing::LinkHandle>& handle,
                   ServeState& state, task::TaskSet& tasks) {
    const auto words = words_of(line, 3);
    const std::string& verb = words[0];
    pairing::LinkState& link = *handle->state;
    if (verb == "friend" && words.size() == 3) {
        auto id = peer_from(words[1]);
        auto friend_state = state_from(words[2]);
        if (!id || !friend_state) return false;
        // An earlier entry for this ID goes first, so "friend ID sent" followed by "friend ID
        // mutual" leaves one entry, the mutual one.
        std::erase_if(state.friends, [&](const pairing::LinkFriend& f) { return f.id == *id; });
        state.friends.push_back({*id, *friend_state});
        pairing::set_link_friends(link, state.friends, state.share);
    } else if (verb == "share" && words.size() == 2) {
        // Any word other than "on" counts as off. The friends are sent again unchanged, since the
        // setting has no call of its own.
        state.share = words[1] == "on";
        pairing::set_link_friends(link, state.friends, state.share);
    } else if (verb == "requests" && words.size() == 2) {
        pairing::set_friend_requests_open(link, words[1] == "on");
    } else if (verb == "linked" && words.size() == 3) {
        auto id = peer_from(words[1]);
        if (!id) return false;
        state.linked.push_back({*id, words[2]});
        pairing::set_linked_devices(link, state.linked);
    } else if (verb == "room" && words.size() >= 2) {
        // Stays empty for "room none", which takes the own room away. "room invite" without a link
        // matches none of the three kinds and is not "none" either, so it is refused.
        std::optional<wire::FriendRoom> room;
        if (words[1] == "private") room = wire::FriendRoom(wire::friend_room::Private{});
        else if (words[1] == "closed") room = wire::FriendRoom(wire::friend_room::Closed{});
        else if (words[1] == "invite" && words.size() == 3) room = wire::FriendRoom(wire::friend_room::Open{words[2]});
        else if (words[1] != "none") return false;
        pairing::set_own_room(link, std::move(room));
    } else if (verb == "phone-link" && words.size() >= 2) {
        pairing::set_phone_room_link(link, words[1] == "none" ? std::nullopt : std::optional<std::string>(words[1]));
    } else if (verb == "code" && words.size() == 1) {
        auto renewed = pairing::renew_link_code(handle);
        if (!renewed) return false;
        // The renewal is done or refused at once, but the code itself comes later, so a task
        // watches for it.
        tasks.spawn(print_code_when_ready(handle));
    } else if (verb == "stop-code" && words.size() == 1) {
        tasks.spawn(pairing::stop_link_code(handle));
    } else if (verb == "events" && words.size() == 1) {
        print_events(*handle);
    } else if (verb == "send" && words.size() == 3) {
        auto id = peer_from(words[1]);
        auto body = encoding::hex_decode(words[2]);
        if (!id || !body) return false;
        // Blocks the input loop until the exchange is over, so the result line is printed before
        // the "ok" of this command and the next command is not read in between.
        print_line(runtime.block_on(send_raw(handle, *id, body.release_value())));
    } else {
        return false;
    }
    return true;
}

int serve(task::Runtime& runtime, const Options& options) {
    auto identity = identity_from(options);
    if (!identity) return 2;
    // Copied out now, because the identity is moved into the listener on the next line.
    const PeerId own = identity->user_id().bytes();
    auto handle = runtime.block_on(pairing::link_listener(listener_inputs(options, std::move(*identity))));
    if (!handle) return print_error(handle.error());
    print_line("id " + id_of(own));
    print_line("ready");
    task::TaskSet tasks(runtime.executor());
    ServeState state;
    std::string line;
    // Runs until standard input closes, which is how a test ends the process. Each line gets
    // exactly one "ok" or "bad command", after whatever the command itself printed.
    while (std::getline(std::cin, line))
        print_line(serve_command(runtime, line, *handle, state, tasks) ? "ok" : "bad command");
    tasks.cancel_all();
    return 0;
}

// ---- script ----

// The answer every request gets until the next "reply"; none: no answer.
// A kind's own answer goes before it.
struct Script {
    // Guards both fields below: the input loop sets them while request tasks read them.
    std::mutex mutex;
    std::optional<std::vector<std::uint8_t>> reply;
    // An entry that holds none differs from a missing entry: it means silence for that kind, even
    // when a general reply is set. After "reply 3 none" and "reply 0a", kind 3 still gets no
    // answer. Entries can be replaced but no command removes one.
    std::map<std::uint8_t, std::optional<std::vector<std::uint8_t>>> by_kind;
};

// Serves one connection: takes one stream, reads one request, prints it and answers as the script
// says. A timeout or a failure at any step skips the rest but still reaches the pause and the
// close at the end.
asio::awaitable<void> scripted_request(p2p::Connection connection, std::shared_ptr<Script> script) {
    auto stream = co_await task::with_timeout(pairing::LINK_SESSION_LIMIT, connection.accept_bi());
    // Two checks are needed: the outer value is empty when the time ran out, the inner one when
    // the stream itself failed. The read below follows the same pattern.
    if (stream && *stream) {
        auto body = co_await task::with_timeout(pairing::LINK_SESSION_LIMIT, codec::read_frame_body((*stream)->recv));
        if (body && *body) {
            print_line("request " + encoding::hex_encode(**body));
            std::optional<std::vector<std::uint8_t>> reply;
            {
                // The answer is copied under the lock, and the block ends before the write, so the
                // mutex is not held across a co_await.
                std::lock_guard lock(script->mutex);
                // An empty body has no first byte and so no kind; it gets the general reply.
                // Reading index 0 without this test would go past the end.
                const auto own = (*body)->empty() ? script->by_kind.end() : script->by_kind.find((**body)[0]);
                reply = own != script->by_kind.end() ? own->second : script->reply;
            }
            if (reply) {
                // The frame is a 4-byte length, lowest byte first, followed by the body. A reply
                // of 300 bytes (0x12c) starts with 2c 01 00 00.
                std::vector<std::uint8_t> frame(4);
                const auto length = static_cast<std::uint32_t>(reply->size());
                for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
                frame.insert(frame.end(), reply->begin(), reply->end());
                // Named first: g++ 12 miscompiles a co_await inside a condition.
                auto written = co_await (*stream)->send.write_all(frame);
                if (written) (void)co_await (*stream)->send.finish();
            }
        }
    }
    // The pause gives a reply time to arrive before the close ends the connection. Silent answers
    // take the same path, so the sender sees the connection close without a reply.
    co_await task::sleep_for(pairing::LINK_CLOSE_PAUSE);
    connection.close(pairing::LINK_CLOSE_CODE, "");
}

asio::awaitable<void> scripted_accept_loop(net::NetEndpoint endpoint, std::shared_ptr<Script> script,
                                           std::shared_ptr<task::TaskSet> requests) {
    // Each connection gets its own task, so a sender that is slow or sends nothing does not hold
    // up the next one. The loop ends when the endpoint accepts no more.
    for (;;) {
        auto connection = co_await endpoint->accept();
        if (!connection) co_return;
        requests->spawn(scripted_request(connection.release_value(), script));
    }
}

// The listener's endpoint and address publication, without its sessions.
asio::awaitable<std::shared_ptr<pairing::LinkHandle>> scripted_listener(pairing::LinkListenerInputs in) {
    // Uses the identity's seed as the endpoint's key and offers just the link protocol, so friends
    // reach it under the same ID as a real listener. Each step that fails ends in a null handle,
    // which script prints as a bare "error".
    p2p::EndpointBuilder builder;
    builder.set_secret_key(SecretArray<32>(in.identity.seed()));
    builder.set_alpns({std::string(net::LINK_ALPN)});
    net::set_tls_lists(builder);
    auto configured = net::relay_options(std::move(builder), in.net);
    if (!configured) co_return nullptr;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto bound = co_await configured->bind(executor);
    if (!bound) co_return nullptr;
    net::NetEndpoint endpoint = bound.release_value();
    // Named first: g++ 12 destroys a temporary inside a co_await twice.
    const task::SteadyTime now = co_await task::steady_now();
    pairing::LinkStateStart start{in.own_name, {}, {}, true, true};
    auto state = std::make_shared<pairing::LinkState>(std::move(start), now);
    auto [event_sender, event_receiver] = task::make_unbounded_channel<pairing::LinkEvent>();
    auto handle = std::make_shared<pairing::LinkHandle>(executor, endpoint, state, std::move(event_receiver), false);
    // Publishing the address needs the directory, which is dereferenced just below.
    if (!handle->directory) co_return nullptr;
    auto [online_sender, online] = task::make_watch<bool>(false);
    // The publication task receives the sending end of the watch and reports through it when the
    // address is online; the receiving end stays here for the wait below.
    records::AddressPublicationInputs publication{
        std::make_shared<const crypto::Ed25519KeyPair>(in.identity.key_pair().clone()), handle->publication,
        *handle->directory, true, std::make_shared<task::WatchSender<bool>>(std::move(online_sender))};
    handle->address_tasks.spawn(records::address_publication_task(std::move(publication)));
    // Ready once friends can find the address.
    while (!online.get()) {
        // A change may also be to false, so the loop tests the value again. When the watch can
        // bring no further change, waiting on would never end, so the start is given up.
        const bool changed = co_await online.changed();
        if (!changed) co_return nullptr;
    }
    co_return handle;
}

int script(task::Runtime& runtime, const Options& options) {
    auto identity = identity_from(options);
    if (!identity) return 2;
    const PeerId own = identity->user_id().bytes();
    auto handle = runtime.block_on(scripted_listener(listener_inputs(options, std::move(*identity))));
    if (!handle) {
        print_line("error");
        return 1;
    }
    // Shared by the accept loop, the request tasks and the input loop, and so owned jointly. No
    // answer is set yet, so requests that arrive before the first "reply" are printed and left
    // unanswered.
    auto answers = std::make_shared<Script>();
    auto requests = std::make_shared<task::TaskSet>(runtime.executor());
    handle->accept_tasks.spawn(scripted_accept_loop(handle->endpoint, answers, requests));
    print_line("id " + id_of(own));
    print_line("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto words = words_of(line, 3);
        std::optional<std::uint8_t> kind;
        // The kind is a decimal number, unlike the hex body: "reply 10 ff" is for requests whose
        // first byte is 0x0a. It has to fit one byte, so 256 and above leave kind empty.
        if (words.size() == 3)
            if (const auto n = number(words[1]); n && *n < 256) kind = static_cast<std::uint8_t>(*n);
        // With three words the middle one must have given a kind: "reply 300 0a" is refused here
        // and not taken as a general reply.
        if (words.size() < 2 || words[0] != "reply" || (words.size() == 3 && !kind)) {
            print_line("bad command");
            continue;
        }
        const std::string& answer = words.back();
        std::optional<std::vector<std::uint8_t>> reply;
        if (answer != "none") {
            // Decoded before the lock is taken and anything is stored, so a bad body leaves the
            // earlier answers in force.
            auto body = encoding::hex_decode(answer);
            if (!body) {
                print_line("bad command");
                continue;
            }
            reply = body.release_value();
        }
        {
            std::lock_guard lock(answers->mutex);
            if (kind) answers->by_kind[*kind] = std::move(reply);
            else answers->reply = std::move(reply);
        }
        print_line("ok");
    }
    // The accept loop is stopped first, since it is what adds tasks to requests; then the requests
    // still running are cancelled.
    handle->accept_tasks.cancel_all();
    requests->cancel_all();
    return 0;
}

// ---- send, phone, hold ----

asio::awaitable<Result<p2p::Connection, CoreError>> connect_to(std::shared_ptr<pairing::LinkHandle> handle, PeerId peer) {
    // An error from the address lookup is passed on with its own kind, while a failed connection
    // to a known address always becomes PcSilent. The printed number thus tells the two steps
    // apart unless the lookup fails with that kind itself.
    auto addr = co_await pairing::resolve_peer(handle, peer);
    if (!addr) co_return fail(addr.release_error());
    auto connected = co_await handle->endpoint->connect(net::to_p2p_addr(*addr), std::string(net::LINK_ALPN));
    if (!connected) co_return fail(CoreError(CoreError::Kind::PcSilent));
    co_return connected.release_value();
}

asio::awaitable<std::string> send_raw(std::shared_ptr<pairing::LinkHandle> handle, PeerId peer,
                                      std::vector<std::uint8_t> body) {
    // Only a failure to connect gives "error". Once connected, a stream that does not open, a
    // failed write, a timeout and an unreadable answer all come out as "no reply".
    auto connection = co_await connect_to(handle, peer);
    if (!connection) co_return "error " + std::to_string(static_cast<int>(connection.error().kind()));
    auto stream = co_await connection->open_bi();
    if (!stream) co_return std::string("no reply");
    // Framed by hand, with the same lowest-byte-first length as the scripted reply, so the body is
    // never decoded here and a test can send bytes that form no valid message.
    std::vector<std::uint8_t> frame(4);
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
    frame.insert(frame.end(), body.begin(), body.end());
    auto written = co_await stream->send.write_all(frame);
    if (!written) co_return std::string("no reply");
    auto reply = co_await task::with_timeout(pairing::REPLY_LIMIT, codec::read_frame_body(stream->recv));
    // Closed once the read has ended, whether with a reply or not, because the connection serves a
    // single request.
    connection->close(0, "");
    if (!reply || !*reply) co_return std::string("no reply");
    co_return "reply " + encoding::hex_encode(**reply);
}

asio::awaitable<std::string> send_decoded(std::shared_ptr<pairing::LinkHandle> handle, PeerId peer,
                                          std::vector<std::uint8_t> body) {
    // A body that does not decode ends here as "bad body", before any connection is made. To send
    // such bytes, leave out --exchange.
    auto message = wire::decode_link_message(body);
    if (!message) co_return std::string("bad body");
    auto outcome = co_await pairing::link_exchange(handle, peer, message.release_value());
    if (!outcome) co_return "error " + std::to_string(static_cast<int>(outcome.error().kind()));
    if (!*outcome) co_return std::string("no reply");
    // The exchange returns a decoded reply, so it is encoded again to print the same form as
    // send_raw. The hex is therefore this encoder's output and not the bytes as received.
    codec::CompactWriter writer;
    if (!wire::encode_link_reply(writer, **outcome)) co_return std::string("bad reply");
    co_return "reply " + encoding::hex_encode(writer.take());
}

// Sending needs a link handle, and this gets one by starting a full listener under the seed. A
// null result means a bad seed, with nothing printed, or a failed start, already printed as an
// error.
std::shared_ptr<pairing::LinkHandle> start_sender(task::Runtime& runtime, const Options& options) {
    auto identity = identity_from(options);
    if (!identity) return nullptr;
    auto handle = runtime.block_on(pairing::link_listener(listener_inputs(options, std::move(*identity))));
    if (!handle) {
        print_error(handle.error());
        return nullptr;
    }
    return handle.release_value();
}

int send(task::Runtime& runtime, const Options& options) {
    auto peer = peer_from(options.positional[0]);
    if (!peer) return 2;
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        auto body = encoding::hex_decode(options.positional[i]);
        if (!body) return 2;
        // Pads but never cuts: with --length 10 a 3-byte body gains 7 zero bytes, and a 12-byte
        // body stays as it is. The setting applies to each body in turn.
        if (options.length && *options.length > body->size()) body->resize(*options.length, 0);
        bodies.push_back(body.release_value());
    }
    // Started after every body has been decoded, so a bad one at the end of the command line means
    // exit code 2 with nothing sent.
    auto handle = start_sender(runtime, options);
    if (!handle) return 1;
    // The bodies go one after another, each waiting for its result, so the output lines follow the
    // order of the arguments. The exit code stays 0 whatever the answers are; a test has to read
    // the lines.
    for (auto& body : bodies) {
        if (options.exchange) print_line(runtime.block_on(send_decoded(handle, *peer, std::move(body))));
        else print_line(runtime.block_on(send_raw(handle, *peer, std::move(body))));
    }
    return 0;
}

asio::awaitable<std::string> pair_with_code(std::shared_ptr<pairing::LinkHandle> handle, codes::ShortCode code,
                                            std::string name) {
    // The key derivation and the directory requests are blocking work, so they are bundled to run
    // outside the coroutine. Client and code are captured by value, so the work does not depend on
    // this coroutine's variables.
    auto lookup = [client = *handle->directory, code] {
        const codes::CodeKey key = codes::code_key_from_text(code, codes::CodeMode::Link);
        auto packet = records::lookup_code_record(client, key.public_key());
        // Spelled out as a Result because a lambda with a deduced return type needs the same type
        // in both return statements.
        if (!packet) return Result<records::FoundRecord, CoreError>(fail(packet.release_error()));
        return records::fetch_code_record(code, codes::CodeMode::Link, key, *packet, std::chrono::system_clock::now());
    };
    auto found = co_await task::run_blocking(lookup);
    if (!found) co_return "error " + std::to_string(static_cast<int>(found.error().kind()));
    auto connected = co_await handle->endpoint->connect(net::to_p2p_addr(found->invite.addr), std::string(net::LINK_ALPN));
    if (!connected) co_return std::string("error 8");
    p2p::Connection connection = connected.release_value();
    // The binding is exported from this very connection and goes, under the invite's key, into the
    // MAC of the request. The MAC thus shows knowledge of the key and holds for this connection
    // alone, so the connection has to exist before the request can be built.
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) co_return std::string("error 11");
    // Named first: g++ 12 destroys a temporary inside a co_await twice.
    const wire::LinkMessage request(
        wire::link::PairPhone{protocol::room_auth_mac(found->invite.key.bytes(), binding->bytes()), std::move(name)});
    auto stream = co_await connection.open_bi();
    if (!stream) co_return std::string("no reply");
    auto written = co_await wire::write_link_message(stream->send, request);
    if (!written) co_return std::string("no reply");
    // Unlike send_raw, this reads a decoded message, so a reply that is no valid link message also
    // counts as "no reply".
    auto reply = co_await task::with_timeout(pairing::REPLY_LIMIT, wire::read_link_message(stream->recv));
    connection.close(0, "");
    if (!reply || !*reply) co_return std::string("no reply");
    // Any valid reply other than Paired counts as a refusal.
    if (const auto* paired = std::get_if<wire::link::Paired>(&**reply)) co_return "paired " + paired->name;
    co_return std::string("refused");
}

int phone(task::Runtime& runtime, const Options& options) {
    auto code = codes::parse_code_text(options.positional[0]);
    if (!code) return 2;
    auto handle = start_sender(runtime, options);
    // pair_with_code dereferences the directory without a check, so a handle without one stops
    // here.
    if (!handle || !handle->directory) return 1;
    // Refusals and errors are told by the printed line alone; the exit code is 0 once pairing has
    // been tried.
    print_line(runtime.block_on(pair_with_code(handle, *code, options.name)));
    return 0;
}

// Drops the kind of error, since hold tells its caller no more than whether a connection was
// admitted.
asio::awaitable<std::optional<p2p::Connection>> one_connection(std::shared_ptr<pairing::LinkHandle> handle, PeerId peer) {
    auto connection = co_await connect_to(handle, peer);
    if (!connection) co_return std::nullopt;
    co_return connection.release_value();
}

int hold(task::Runtime& runtime, const Options& options) {
    auto peer = peer_from(options.positional[0]);
    if (!peer) return 2;
    auto handle = start_sender(runtime, options);
    if (!handle) return 1;
    std::vector<p2p::Connection> held;
    // Connections are opened one at a time, so the count at which the other side starts refusing
    // can be told exactly. With --count 0 none is opened and "held 0" is printed.
    for (std::size_t i = 0; i < options.count; ++i) {
        auto connection = runtime.block_on(one_connection(handle, *peer));
        if (!connection) {
            // The number counts from zero and so equals the connections already held: if the
            // fourth fails, the line is "refused at 3".
            print_line("refused at " + std::to_string(i));
            return 1;
        }
        held.push_back(std::move(*connection));
    }
    print_line("held " + std::to_string(held.size()));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "attempt") {
            auto connection = runtime.block_on(one_connection(handle, *peer));
            print_line(connection ? "admitted" : "refused");
            // An admitted attempt is kept as well, so it goes on occupying a place at the other
            // side until "drop" closes it with the rest.
            if (connection) held.push_back(std::move(*connection));
        } else if (line == "drop") {
            // The list is emptied after the close, so later attempts start from none held and a
            // second "drop" closes nothing twice. Lines other than the two commands are passed
            // over without an answer.
            for (auto& connection : held) connection.close(0, "");
            held.clear();
            print_line("dropped");
        }
    }
    return 0;
}

}  // namespace

// Exit code 2 stands for bad arguments, including a seed, ID, body or code that a mode cannot
// parse, and 1 mostly for a failed start or a refused hold.
int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: link_probe serve | script | send <id> <hex> | phone <code> | hold <id> [options]\n"
                     "options: --seed HEX --relay URL --directory URL --name NAME --hide-ip --length N --count N --exchange\n";
        return 2;
    }
    // Created after the options are parsed, so a usage error starts no runtime, and it outlives
    // the mode function that works on it.
    task::Runtime runtime;
    if (options->mode == "serve") return serve(runtime, *options);
    if (options->mode == "send") return send(runtime, *options);
    if (options->mode == "script") return script(runtime, *options);
    if (options->mode == "phone") return phone(runtime, *options);
    // No test is needed here: parse_options lets five modes through, and the other four have been
    // handled above.
    return hold(runtime, *options);
}
