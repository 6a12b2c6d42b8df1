// A headless member of one community for the multi-process tests. It joins
// the community from its keys and charter, runs the program's community
// loop over it every 50 ms (the community wanted as the call's, or with
// --shown as a shown one), and reads commands from standard input, one a
// line:
//   /post CHANNEL TEXT      /delete CHANNEL TEXT     /decrees N (N board changes)
//   /fill CHANNEL COUNT LENGTH (posts of LENGTH characters kept here, sent to nobody)
//   /remove MEMBER-KEY-HEX  /rename NAME (owner)     /publish   /fetch   /quit
//   /order CHANNEL (prints "order" and the channel's posts in their order)
//   /hide and /show (with --shown: stop or start showing the community)
//   /typing CHANNEL on|off (a typing notice to the room)
// It prints, one a line: "you <member key>", "kept <channel> <text>" for each
// post its archive gave back, "message <channel> <text>" for each post that
// entered its store, "deleted <channel> <text>", "room open <slot> host
// <slot>", "room published" once the room it hosts can be found by its
// code, "room closed", "room removed", "proof <slot>", "joined <slot>" and
// "left <slot>" as others come and go, "typing <channel> <slot>" and
// "quiet <channel> <slot>" as others start and stop typing in a channel,
// "saved" when the loop wrote the
// archive, "notice TEXT" for a notice of the loop (a failed save), "decrees made <n>
// stored <n>", "decrees stored <n>", "charter <revision> <name>", "no
// record" while the loop holds none, and the answers to the commands. Its
// data folder is XDG_CONFIG_HOME's.
//
// Options: --keys HEX --charter HEX [--owner HEX] --identity HEX (a seed)
// [--name NAME] [--relay URL] [--directory URL] [--shown] [--idle-timeout-ms N]
// (300 to 60000: a lowered idle time-out, the same for every member).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "communities/channel_room/channel_driver.h"
#include "communities/channel_room/community_step.h"
#include "communities/channel_room/member_actions.h"
#include "communities/channel_room/room_events.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/name_records.h"
#include "encoding/hex.h"
#include "records/code_publisher.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room/records.h"
#include "room/typing.h"
#include "session/session.h"
#include "task/runtime.h"

namespace {

using namespace tolvenar;
using namespace tolvenar::communities;

std::mutex output_mutex;
// The lock keeps text and line end together when several threads print. The flush matters as well:
// output to a pipe is otherwise held in a buffer, and a test waiting for a line would not see it
// in time.
void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

// The keys, the charter and the identity must be given; the rest has defaults or may be absent.
// Without an owner key /rename is refused.
struct Options {
    std::string keys, charter, identity;
    std::optional<std::string> owner, relay, directory;
    std::string name = "Miembro";
    bool shown = false;
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;
};

// Only digits are let through, at most five of them, so std::stoi can neither throw nor overflow:
// the largest input is 99999, which the range check then refuses. A sign or a unit, as in "500ms",
// is refused too.
std::optional<std::chrono::milliseconds> idle_timeout_from(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int ms = std::stoi(text);
    if (ms < 300 || ms > 60'000) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The flag without a value is taken out first, so that what remains can be read strictly as
    // pairs of name and value.
    if (auto flag = std::find(args.begin(), args.end(), "--shown"); flag != args.end()) {
        options.shown = true;
        args.erase(flag);
    }
    // Stops before a name that has no value; the odd count is then refused below.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string arg = args[i], value = args[i + 1];
        if (arg == "--keys") options.keys = value;
        else if (arg == "--charter") options.charter = value;
        else if (arg == "--owner") options.owner = value;
        else if (arg == "--identity") options.identity = value;
        else if (arg == "--name") options.name = value;
        else if (arg == "--relay") options.relay = value;
        else if (arg == "--directory") options.directory = value;
        else if (arg == "--idle-timeout-ms") {
            const auto idle = idle_timeout_from(value);
            if (!idle) return std::nullopt;
            options.idle_timeout = *idle;
        } else return std::nullopt;
    }
    // The identity is a seed of 32 bytes, hence 64 hex characters. The constructor of Member takes
    // exactly 32 bytes from it and relies on this check.
    if (args.size() % 2 != 0 || options.keys.empty() || options.charter.empty() || options.identity.size() != 64)
        return std::nullopt;
    return options;
}

// Standard input, a line at a time, for the loop to drain.
struct Input {
    // Guards both fields below. The reader thread fills them and the main loop empties them.
    std::mutex mutex;
    std::vector<std::string> lines;
    bool ended = false;
};

// Commands change the stores or the settings, a pass lets the community loop act on them, and the
// reports compare the outcome with what was last printed. That memory is the m_said_, m_printed,
// m_present, m_typing and m_proof fields. start() must come first, since it sets the id by which
// the record is found, and finish() last. The methods are called from the main thread alone, so
// the fields have no lock.
class Member {
public:
    Member(const Options& options, task::Runtime& runtime)
        : m_options(options),
          m_identity(identity::IdentityKey::from_seed(
              std::span<const std::uint8_t, 32>(encoding::hex_decode(options.identity).value().data(), 32))),
          m_tasks(runtime.executor()),
          m_repaint(std::make_shared<NoRepaint>()) {
        // The settings hold this one community, which is why the methods below address it as entry
        // 0.
        settings_store::SavedCommunity saved;
        saved.keys = settings_store::SecretText(options.keys);
        if (options.owner) saved.owner = settings_store::SecretText(*options.owner);
        saved.charter = options.charter;
        m_settings.communities.push_back(std::move(saved));
        // The loop's state gets its own clone, because the commands go on signing with m_identity.
        m_state.identity = std::make_shared<const identity::IdentityKey>(m_identity.clone());
        m_state.own_profile = wire::Profile{options.name, std::nullopt};
        // m_shown changes with /hide and /show, while m_options.shown keeps the mode the program
        // was started in; pass() needs both.
        m_shown = options.shown;
        if (options.directory) {
            // An address that gives no client leaves m_directory empty, and /publish and /fetch
            // then answer "none".
            if (auto client = records::DirectoryClient::make(*options.directory)) m_directory = client.release_value();
        }
    }

    // False means that the keys give no signer or the charter does not read. Both are checked
    // before the first pass, so later methods can rely on readable keys.
    bool start() {
        auto signer = community_signer(&m_identity, m_communities()[0]);
        if (!signer || !communities::community_state_cached(m_communities()[0], m_clock)) return false;
        // Set before the first pass, which names the community by this id and looks up its record
        // with it.
        m_id = signer->keys.id;
        print_line("you " + communities::to_hex_lower(signer->key->public_key()));
        // The first pass makes the record and reads the archive back.
        if (CommunityRooms* live = pass())
            for (const auto& [channel, list] : live->store.messages)
                for (const auto& held : list) {
                    // Remembered as printed, so that the report below does not announce an
                    // archived post a second time as a new "message".
                    m_printed.emplace(held.number, std::pair{channel, held.message.text});
                    print_line("kept " + std::to_string(channel) + " " + held.message.text);
                }
        frame_report(record());
        return true;
    }

    void command(const std::string& line) {
        // Only the first space splits the line, so the text of a post or a name may itself contain
        // spaces. With no space, substr takes the whole line as the verb.
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "/post" || verb == "/delete") return post_or_delete(verb == "/post", rest);
        if (verb == "/fill") return fill(rest);
        if (verb == "/decrees") return decrees(std::stoul(rest));
        if (verb == "/remove") return remove(rest);
        if (verb == "/rename") return rename(rest);
        if (verb == "/publish") return publish();
        if (verb == "/fetch") return fetch();
        if (verb == "/order") return order(static_cast<std::uint16_t>(std::stoul(rest)));
        if (verb == "/typing") return typing(rest);
        if (verb == "/hide" || verb == "/show") {
            // Takes effect in the next pass, which chooses how the community is wanted from this
            // flag.
            m_shown = verb == "/show";
            return print_line(m_shown ? "showing" : "hidden");
        }
        print_line("unknown " + verb);
    }

    // One pass of the program's community loop, and what it changed.
    void frame() { frame_report(pass()); }

    CommunityRooms* pass() {
        // The number marks the shown community as wanted in this very pass; it is handed to the
        // loop both in that pair and in the context, and the two must agree.
        ++m_pass;
        m_state.call_channel.reset();
        // There are three cases: shown, wanted as the call's on channel 0, or, when started with
        // --shown and now hidden, not wanted at all. In the last case the pair from the latest
        // shown pass stays, and its number falls behind the current one.
        if (m_shown) m_state.shown_community = std::pair{m_id, m_pass};
        else if (!m_options.shown) m_state.call_channel = ChannelRef{m_id, 0};
        // Copies, because the loop may change the settings in place. Changes made by /decrees or
        // /rename come before the copies are taken, so the lines below report only what the loop
        // itself brought in.
        const std::vector<std::string> decrees_before = m_communities()[0].decrees;
        const std::optional<std::string> charter_before = m_communities()[0].charter;
        DriverContext context;
        context.pass = m_pass;
        context.repaint = m_repaint;
        context.tasks = &m_tasks;
        context.steady = &m_clock;
        // One real clock serves as both the steady and the wall clock.
        context.wall = &m_clock;
        context.idle_timeout = m_options.idle_timeout;
        (void)sync_community_channels(m_state, context, m_settings);
        if (m_communities()[0].decrees != decrees_before)
            print_line("decrees stored " + std::to_string(m_communities()[0].decrees.size()));
        if (m_communities()[0].charter != charter_before)
            if (const auto state = communities::community_state_cached(m_communities()[0], m_clock))
                print_line("charter " + std::to_string(state->charter.revision) + " " + state->charter.name);
        return record();
    }

    // Takes the record as it stands after a pass; null means that the loop holds none. The pointer
    // is used at once and not kept, since a later pass may drop the record.
    void frame_report(CommunityRooms* live) {
        // Prints only on a change. The flag starts as false, so a record present from the start
        // prints nothing, one missing prints "no record", and "record" follows when it comes back.
        if (!live != m_said_no_record) {
            m_said_no_record = !live;
            print_line(live ? "record" : "no record");
        }
        if (!live) return;
        // The exchange empties the list, so a notice is printed once. While there is no record
        // this line is not reached and notices wait in the state.
        for (const CommunityNotice& notice : std::exchange(m_state.notices, {})) print_line("notice " + notice.text);
        // The loop's own save, once the change has waited its time and its
        // write is done.
        const bool dirty = live->store.dirty_since.has_value() || !m_state.archive_writer.settled(m_id);
        // The line marks the step from pending to settled: a change must have been seen waiting in
        // one report and be gone in the next.
        if (m_dirty && !dirty) print_line("saved");
        m_dirty = dirty;
        report_room(*live);
        report_messages(*live);
        report_typing(*live);
    }

    // Saves at once instead of waiting for the loop's delay, then closes the rooms. The saves must
    // be handed over before the writer is told to finish, which gets five seconds to do so.
    void finish() {
        for (auto& [id, live] : m_state.rooms) {
            if (const auto state = communities::community_state_cached(m_communities()[0], m_clock))
                communities::save_community_messages(live.store, state->charter, m_state.archive_writer);
            close_room_in_background(live, m_tasks);
        }
        m_state.archive_writer.finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // A tool may wait: the leave runs on the runtime and ends on its own.
        for (int i = 0; i < 200 && m_tasks.size() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    class NoRepaint final : public gui::RepaintSink {
    public:
        // Nothing to do: the main loop runs a pass about every 50 ms whether or not one is asked
        // for.
        void request_repaint_after(std::chrono::nanoseconds) override {}
    };

    // A method in spite of its prefix. It returns the settings' own list, so writing through it
    // changes what the next pass reads.
    std::vector<settings_store::SavedCommunity>& m_communities() { return m_settings.communities; }
    // Null until a pass has made the record, and again if the loop drops it, so each caller checks
    // the result.
    CommunityRooms* record() {
        auto found = m_state.rooms.find(m_id);
        return found == m_state.rooms.end() ? nullptr : &found->second;
    }

    void post_or_delete(bool post, const std::string& rest) {
        const auto space = rest.find(' ');
        const auto channel = static_cast<std::uint16_t>(std::stoul(rest.substr(0, space)));
        const std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
        CommunityRooms* held = record();
        // Both posting and deleting are judged against the charter held in the record, which may
        // be missing although the record exists.
        if (!held || !held->charter) return print_line("not ready");
        CommunityRooms& live = *held;
        const auto now = community::store_now(m_clock, m_clock);
        if (post) {
            auto signed_post = community::sign_community_post(*live.store.member_key, m_id, channel, m_options.name,
                                                             text, now.wall_ms);
            if (!signed_post) return print_line("post refused");
            community::SignedMessage message = *signed_post;
            // The own store decides first: a post it refuses is never sent to the others. The
            // message is moved only afterwards, into the broadcast. Its "message" line comes with
            // the next report, like that of any post new to the store.
            if (!community::insert_channel_message(live.store, live.charter->charter, message, true, now))
                return print_line("post refused");
            broadcast_channel_sync(live, community::payload::Message{std::move(message)});
            return print_line("posted " + std::to_string(channel));
        }
        auto list = live.store.messages.find(channel);
        if (list == live.store.messages.end()) return print_line("no such post");
        for (const auto& held : list->second) {
            // Posts are matched by text alone and the first match is taken, so of two equal posts
            // the later one stays.
            if (held.message.text != text) continue;
            auto deletion = community::sign_message_deletion(*live.store.member_key, m_id, channel, held.number);
            // Both ways on from here return, so the loop never steps on through a list that the
            // deletion may have changed.
            if (!community::apply_message_deletion(live.store, live.charter->charter, deletion, now))
                return print_line("delete refused");
            broadcast_channel_sync(live, community::payload::Deletion{std::move(deletion)});
            return print_line("deleted own");
        }
        print_line("no such post");
    }

    // Posts held here only, sent to nobody: a large history for the next
    // summary answer, without spending the room's data allowance.
    void fill(const std::string& rest) {
        std::istringstream words(rest);
        unsigned channel = 0, count = 0, length = 0;
        words >> channel >> count >> length;
        CommunityRooms* live = record();
        // The stream fails when a number is missing or unreadable, and nothing is then filled in.
        if (!live || !live->charter || !words) return print_line("not ready");
        for (unsigned i = 0; i < count; ++i) {
            const auto now = community::store_now(m_clock, m_clock);
            // The number makes the texts of one fill distinct, so /order and /delete can tell them
            // apart. It comes on top of the length: post 7 with length 100 is "f7 " and 100 x's,
            // 103 characters.
            const std::string text = "f" + std::to_string(i) + " " + std::string(length, 'x');
            auto post = community::sign_community_post(*live->store.member_key, m_id, static_cast<std::uint16_t>(channel),
                                                       m_options.name, text, now.wall_ms);
            // Stops at the first refusal; the posts stored before it stay.
            if (!post || !community::insert_channel_message(live->store, live->charter->charter, std::move(*post), true, now))
                return print_line("fill refused");
        }
        print_line("filled " + std::to_string(channel) + " " + std::to_string(count));
    }

    void typing(const std::string& rest) {
        const auto space = rest.find(' ');
        const auto channel = static_cast<std::uint16_t>(std::stoul(rest.substr(0, space)));
        // Only the exact word "on" starts typing; any other word, or none, stops it.
        const bool active = space != std::string::npos && rest.substr(space + 1) == "on";
        CommunityRooms* live = record();
        // Needs an open room, where posting needs only the record and its charter.
        if (!live || !live->room) return print_line("not ready");
        (void)live->room->commands.try_send(wire::guest::Typing{channel, active});
        print_line("typing sent");
    }

    // Compares who types now with the set of the last report. If (1, 4) was there and now only (1,
    // 5) is, it prints "typing 1 5" and then "quiet 1 4". The record is not const because old
    // entries are retired while reading.
    void report_typing(CommunityRooms& live) {
        std::set<std::pair<std::uint16_t, std::uint16_t>> now;
        // Without a charter no channels are known, the new set stays empty, and those typing
        // before are reported as quiet.
        if (live.charter)
            for (const community::Channel& channel : live.charter->charter.channels)
                for (const std::uint16_t slot : room::retire_stale_entries(live.typing, channel.id, m_clock.steady_now()))
                    now.emplace(channel.id, slot);
        for (const auto& [channel, slot] : now)
            if (!m_typing.contains({channel, slot}))
                print_line("typing " + std::to_string(channel) + " " + std::to_string(slot));
        for (const auto& [channel, slot] : m_typing)
            if (!now.contains({channel, slot}))
                print_line("quiet " + std::to_string(channel) + " " + std::to_string(slot));
        m_typing = std::move(now);
    }

    void order(std::uint16_t channel) {
        // The word is printed even for an unknown or empty channel, so a test always gets an
        // answer to wait for.
        std::string line = "order";
        if (const CommunityRooms* live = record())
            if (auto list = live->store.messages.find(channel); list != live->store.messages.end())
                for (const auto& held : list->second) line += " " + held.message.text;
        print_line(line);
    }

    void decrees(std::size_t count) {
        std::vector<community::DecreeAction> actions;
        for (std::size_t i = 0; i < count; ++i)
            actions.push_back(community::decree::SetBoard{"aviso " + std::to_string(i)});
        // The call gets the settings and the rooms to work on, so the stored count printed below
        // is read after it has returned.
        auto made = run_community_decrees(&m_identity, m_communities(), m_state.rooms, m_id, std::move(actions), m_clock);
        if (!made) return print_line("decrees refused " + made.error());
        print_line("decrees made " + std::to_string(*made) + " stored " +
                   std::to_string(m_communities()[0].decrees.size()));
    }

    void remove(const std::string& hex) {
        const auto bytes = communities::decode_hex(hex);
        // The size is checked before the copy below, as a member key holds exactly 32 bytes: 64
        // hex characters.
        if (!bytes || bytes->size() != 32) return print_line("bad key");
        community::MemberKey key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        auto removed = remove_community_member(&m_identity, m_communities(), m_state.rooms, m_id, key, m_state.republish, m_clock);
        print_line(removed ? "removal ok" : "removal refused " + removed.error());
    }

    void rename(const std::string& name) {
        const auto owner = communities::saved_community_owner_key(m_communities()[0]);
        const auto state = communities::community_state_cached(m_communities()[0], m_clock);
        if (!owner || !state) return print_line("rename refused");
        // A copy of the charter in force with only the name altered, so the other rules carry
        // over. The old state goes into the sealing as well, as what the new charter follows on.
        community::Charter charter = state->charter;
        charter.name = name;
        auto sealed = community::seal_charter(*owner, std::move(charter), &*state, community::unix_time_ms(m_clock));
        if (!sealed) return print_line("rename refused");
        // The new charter goes into the settings only; nothing is sent from here. Later reads of
        // the community's state start from this text.
        m_communities()[0].charter = communities::to_hex_lower(community::encode_signed_charter(*sealed));
        print_line("renamed " + std::to_string(sealed->charter.revision));
    }

    void publish() {
        const auto state = communities::community_state_cached(m_communities()[0], m_clock);
        if (!m_directory || !state) return print_line("published none");
        const auto keys = communities::parse_community_keys_hex(m_communities()[0].keys.view()).value();
        // Runs on the main thread, so no pass happens until the directory has answered.
        auto outcome = community::publish_community_records(*m_directory, keys, *state, std::nullopt);
        print_line(outcome.charter ? "published ok" : "published error " + to_text(outcome.charter.error()));
    }

    void fetch() {
        if (!m_directory) return print_line("fetched none");
        const auto keys = communities::parse_community_keys_hex(m_communities()[0].keys.view()).value();
        // Only looks: the revision is printed, and the fetched charter is not stored. A failed
        // fetch answers the same as having no directory.
        auto fetched = community::fetch_community_charter(*m_directory, keys, m_clock.wall_now());
        print_line(fetched ? "fetched " + std::to_string(fetched->charter.charter.revision) : "fetched none");
    }

    void report_room(const CommunityRooms& live) {
        // Said once in the life of the program, as the flag is never cleared.
        if (live.removed && !m_said_removed) {
            m_said_removed = true;
            print_line("room removed");
        }
        const bool open = live.room.has_value();
        // Prints on a change only. A closed room with a retry planned gives the wait rounded up,
        // so 1.2 s left reads as 2 s.
        if (open != m_room_open) {
            m_room_open = open;
            // Cleared on opening and on closing, so the next hosted room announces its own
            // publication.
            m_said_published = false;
            if (open)
                print_line("room open " + std::to_string(live.room->own_slot) + " host " +
                           std::to_string(live.room->host_slot));
            else if (live.retry_at)
                print_line("room closed, retry in " +
                           std::to_string(std::chrono::ceil<std::chrono::seconds>(*live.retry_at - m_clock.steady_now()).count()) +
                           " s");
            else
                print_line("room closed");
        }
        // Asked again in each report until the code is ready, since publishing goes on in the
        // background and may end long after the room has opened.
        if (open && !m_said_published) {
            const auto hosted = live.room->session->hosted_room();
            if (hosted && hosted->code_state &&
                hosted->code_state->state().get().kind == records::CodeStatus::Kind::Ready) {
                m_said_published = true;
                print_line("room published");
            }
        }
        // Stays empty while the room is closed, so everyone remembered from it is reported as
        // left.
        std::set<std::uint16_t> present;
        if (open)
            for (const auto& [slot, member] : live.room->members) present.insert(slot);
        // The own slot may be among the members, but is not announced as joining.
        for (std::uint16_t slot : present)
            if (!m_present.contains(slot) && slot != live.room->own_slot) print_line("joined " + std::to_string(slot));
        for (std::uint16_t slot : m_present)
            if (!present.contains(slot)) print_line("left " + std::to_string(slot));
        m_present = std::move(present);
        const bool proven = open && live.room->proof_sent.has_value();
        // A new host is proven to again under the same tuple, often within
        // one pass of this loop: the host's slot tells the proofs apart.
        if (proven && (!m_proof || !(*m_proof == *live.room->proof_sent) || m_proof_host != live.room->host_slot)) {
            m_proof_host = live.room->host_slot;
            // Rebuilt field by field because the room key has to be cloned explicitly. It is
            // compared with the room's proof in later reports.
            m_proof = ProofTuple{live.room->proof_sent->room_id, live.room->proof_sent->room_key.clone(),
                                 live.room->proof_sent->slot};
            print_line("proof " + std::to_string(m_proof->slot));
        }
        // Forgotten with the room, so a proof after reopening is printed even if it equals the
        // last one.
        if (!proven) m_proof.reset();
    }

    void report_messages(const CommunityRooms& live) {
        for (const auto& [channel, list] : live.store.messages)
            for (const auto& held : list)
                if (m_printed.emplace(held.number, std::pair{channel, held.message.text}).second)
                    print_line("message " + std::to_string(channel) + " " + held.message.text);
        // The line is built from the remembered text, so it does not need the post to be in the
        // store still. Erasing the entry keeps the deletion from being reported again; erase
        // returns the next entry, hence no step in the for header.
        for (auto it = m_printed.begin(); it != m_printed.end();) {
            if (live.store.deletions.contains(it->first)) {
                print_line("deleted " + std::to_string(it->second.first) + " " + it->second.second);
                it = m_printed.erase(it);
            } else {
                ++it;
            }
        }
    }

    Options m_options;
    identity::IdentityKey m_identity;
    task::RealClock m_clock;
    task::TaskSet m_tasks;
    std::shared_ptr<NoRepaint> m_repaint;
    settings_store::Stored m_settings;
    CommunityUiState m_state;
    community::CommunityId m_id{};
    std::uint64_t m_pass = 0;
    bool m_shown = false;
    bool m_said_no_record = false;
    bool m_dirty = false;
    std::optional<records::DirectoryClient> m_directory;
    // Posts already printed, by number, with their channel and text.
    std::map<community::MessageNumber, std::pair<std::uint16_t, std::string>> m_printed;
    bool m_room_open = false;
    bool m_said_removed = false;
    bool m_said_published = false;
    std::optional<ProofTuple> m_proof;
    std::set<std::uint16_t> m_present;
    // Belongs with m_proof: the two together decide whether a proof counts as new.
    std::uint16_t m_proof_host = 0;
    std::set<std::pair<std::uint16_t, std::uint16_t>> m_typing;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: community_harness --keys HEX --charter HEX --identity HEX [--owner HEX] [--name NAME]"
                     " [--relay URL] [--directory URL] [--shown] [--idle-timeout-ms N]\n";
        return 2;
    }
    // Both addresses are set before Member exists, because its first pass already runs the
    // community loop.
    if (options->relay) p2p::relay::set_public_relays({*options->relay});
    if (options->directory) records::set_directory_base_url(*options->directory);
    // Declared before the member and so destroyed after it: the member's tasks run on this
    // runtime.
    task::Runtime runtime;
    Member member(*options, runtime);
    if (!member.start()) {
        print_line("error the community does not read");
        return 1;
    }
    // Shared with the reader thread, which may still be blocked on input when main lets go of it.
    auto input = std::make_shared<Input>();
    std::thread reader([input] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(input->mutex);
            input->lines.push_back(line);
        }
        std::lock_guard lock(input->mutex);
        input->ended = true;
    });
    // Detached, not joined: std::getline cannot be interrupted, and after /quit the input may stay
    // open without another line.
    reader.detach();
    for (bool running = true; running;) {
        std::vector<std::string> lines;
        bool ended = false;
        {
            std::lock_guard lock(input->mutex);
            // Lines and end mark are taken under one lock. The commands then run without it, so a
            // slow one does not hold up the reader.
            lines.swap(input->lines);
            ended = input->ended;
        }
        for (const std::string& line : lines) {
            if (line == "/quit") {
                // Lines behind /quit in the same batch are dropped.
                running = false;
                break;
            }
            member.command(line);
        }
        // At the end of input the last commands still get a pass and its report; the loop ends on
        // the next turn, when nothing is left to read.
        if (ended && lines.empty()) running = false;
        if (!running) break;
        member.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    member.finish();
    print_line("bye");
    return 0;
}
