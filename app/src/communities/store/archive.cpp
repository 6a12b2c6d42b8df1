/*
 * Saves and restores the posts of a community's kept channels together with its deletions, as one
 * sealed file per community. Saving filters the store by the charter, writes two counted lists,
 * seals them and replaces the file, or removes it when nothing is left to keep. Loading opens and
 * decodes the file before it touches the store, then applies the charter as it stands now.
 * `dirty_since` links the two: it marks a store that waits for a write, saving clears it, and a
 * load that dropped something sets it.
 */
#include "communities/store/archive.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "codec/compact.h"
#include "communities/store/stored_keys.h"
#include "community/sync.h"
#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "i18n/i18n.h"
#include "records/sealed_record.h"

namespace tolvenar::communities {

namespace {

using community::ChannelMessage;
using community::ChannelStore;
using community::Charter;

// Saving and loading must derive the key in the same way, or existing archives no longer open. The
// context keeps it apart from keys derived from the same secret for other uses.
SecretArray<32> archive_seal_key(const community::CommunityKeys& keys) {
    return crypto::blake3_derive_key(contexts::ARCHIVE_SEAL_CONTEXT, keys.secret.bytes());
}

// Decides whether deletions are archived at all: with no kept channel there is no archived post
// for them to hold back.
bool keeps_anything(const Charter& charter) {
    return std::any_of(charter.channels.begin(), charter.channels.end(),
                       [](const community::Channel& c) { return c.is_kept(); });
}

// Cuts one list by its channel's rules; gives whether anything went.
bool cut_list(std::vector<ChannelMessage>& list, const community::Channel& channel, const Charter& charter,
              std::uint64_t now_ms) {
    const std::size_t before = list.size();
    // Retention counts hours here, while the live and always values are markers and must not reach
    // the arithmetic. A retention of 24 drops posts dated more than 24 hours before now; one dated
    // exactly at the cutoff stays.
    if (channel.is_text() && channel.retention != community::RETENTION_LIVE &&
        channel.retention != community::RETENTION_ALWAYS) {
        const std::uint64_t age = static_cast<std::uint64_t>(channel.retention) * community::MS_PER_HOUR;
        // The times are unsigned, so a clock reading smaller than the age would wrap to a huge
        // cutoff and drop everything. With 0 nothing expires.
        const std::uint64_t cutoff = now_ms > age ? now_ms - age : 0;
        std::erase_if(list, [&](const ChannelMessage& m) { return m.message.time < cutoff; });
    }
    if (!charter.removed.empty()) {
        // One mark per author, not per message.
        std::map<community::MemberKey, bool> removed;
        std::erase_if(list, [&](const ChannelMessage& m) {
            auto [entry, fresh] = removed.try_emplace(m.message.author, false);
            if (fresh) entry->second = community::marks_contain_member(charter.removed, m.message.author);
            return entry->second;
        });
    }
    // Runs last, so expired and removed posts do not use up the limit. It drops from the front,
    // which is why the list must come in sorted: with 3 posts over the limit, the first 3 go.
    const std::size_t limit = community::channel_limit(&channel);
    if (list.size() > limit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
    return list.size() != before;
}

// Over the cap, a deletion of a channel that keeps nothing goes first: a
// kept channel's deletion that went would let its message come back from
// a peer's history.
bool cap_deletions(community::DeletionMap& deletions, const Charter& charter) {
    if (deletions.size() <= MAX_LOADED_DELETIONS) return false;
    // With 1003 deletions, 2 of them for channels not kept, this pass drops those 2 and the next
    // drops 1 more. A channel the charter no longer has counts as not kept. Within a pass, the
    // map's own order decides which go.
    for (auto it = deletions.begin(); it != deletions.end() && deletions.size() > MAX_LOADED_DELETIONS;) {
        const community::Channel* channel = charter.channel(it->second.channel);
        if (!channel || !channel->is_kept()) it = deletions.erase(it);
        else ++it;
    }
    for (auto it = deletions.begin(); it != deletions.end() && deletions.size() > MAX_LOADED_DELETIONS;)
        it = deletions.erase(it);
    return true;
}

}  // namespace

std::optional<std::filesystem::path> communities_folder() {
    auto folder = platform::data_dir();
    if (!folder) return std::nullopt;
    return *folder / "comunidades";
}

std::optional<std::filesystem::path> community_archive_path(const community::CommunityId& id) {
    auto folder = communities_folder();
    if (!folder) return std::nullopt;
    // The file name comes from a value derived from the id, so the id itself does not show in the
    // folder. Its first 16 bytes give the 32 hex digits.
    const SecretArray<32> derived = crypto::blake3_derive_key(contexts::ARCHIVE_NAME_CONTEXT, id);
    return *folder / ("mensajes-" + to_hex_lower(derived.bytes().first(16)) + ".bin");
}

Result<void, std::string> write_community_archive(const community::CommunityId& id,
                                                  std::optional<std::span<const std::uint8_t>> content,
                                                  platform::Flush flush) {
    const auto path = community_archive_path(id);
    if (!path) return fail(std::string(tr("the data folder was not found")));
    return write_archive_file(*path, content, flush);
}

Result<void, std::string> write_archive_file(const std::filesystem::path& path,
                                             std::optional<std::span<const std::uint8_t>> content,
                                             platform::Flush flush) {
    if (!content) {
        std::error_code ignored;
        // The error_code form reports through its argument instead of throwing. A file that was
        // not there is as good as removed, so the outcome is not passed on.
        std::filesystem::remove(path, ignored);
        return {};
    }
    if (auto made = platform::create_private_dir(path.parent_path()); !made) return fail(made.error().text);
    // A short file would fail to open and be taken for no archive at all,
    // and the next save would then replace the whole history with nothing:
    // the new file is on disk, and so is its name, before the old one goes.
    if (auto written = platform::write_file_atomic(path, *content, platform::Replace::Yes, flush); !written)
        return fail(written.error().text);
    return {};
}

// The plaintext is a message count, the messages, a deletion count and the deletions.
// decode_saved_channel_messages reads them in this order, so the two must change together.
std::optional<std::vector<std::uint8_t>> seal_community_messages(const ChannelStore& store, const Charter& charter) {
    codec::CompactWriter w(codec::CompactWriter::Wipe::No);
    std::size_t count = 0;
    // The count stands before the messages and so needs a pass of its own. Its filter must match
    // the writing loop's: with 3 and 2 posts in kept channels and 4 in a live one, both must come
    // to 5.
    for (const auto& [id, list] : store.messages) {
        const community::Channel* channel = charter.channel(id);
        if (channel && channel->is_kept()) count += list.size();
    }
    const bool with_deletions = keeps_anything(charter);
    // None tells the callers to remove the file, so an archive does not outlive the last thing it
    // kept.
    if (count == 0 && (!with_deletions || store.deletions.empty())) return std::nullopt;
    w.write_seq_len(count);
    for (const auto& [id, list] : store.messages) {
        const community::Channel* channel = charter.channel(id);
        if (!channel || !channel->is_kept()) continue;
        for (const ChannelMessage& m : list) community::write_signed_message(w, m.message);
    }
    // The length is written even when it is 0, since the reader expects a second list.
    w.write_seq_len(with_deletions ? store.deletions.size() : 0);
    if (with_deletions)
        for (const auto& [number, deletion] : store.deletions) community::write_signed_deletion(w, deletion);
    const SecretArray<32> key = archive_seal_key(store.community);
    return records::seal_code_record(key, w.bytes());
}

void save_community_messages(ChannelStore& store, const Charter& charter) {
    store.dirty_since.reset();
    const auto sealed = seal_community_messages(store, charter);
    auto written = sealed ? write_community_archive(store.community.id, std::span<const std::uint8_t>(*sealed))
                          : write_community_archive(store.community.id, std::nullopt);
    (void)written;  // nothing to show; the next change saves again
}

void save_community_messages(ChannelStore& store, const Charter& charter, ArchiveWriter& writer) {
    store.dirty_since.reset();
    writer.write(store.community.id, seal_community_messages(store, charter), charter.name);
}

bool save_kept_messages_when_due(ChannelStore& store, const Charter& charter, task::SteadyTime now,
                                 gui::RepaintSink& repaint, ArchiveWriter& writer) {
    if (!store.dirty_since) return false;
    // Rounded down to whole seconds: a change 3.9 s old still waits, one 4.0 s old is saved.
    if (std::chrono::floor<std::chrono::seconds>(now - *store.dirty_since) >= SAVE_AFTER) {
        save_community_messages(store, charter, writer);
        return true;
    }
    // Asks for the full delay and not for what is left of it. If no other frame comes, a change
    // already 3 s old is saved about 7 s after it was made.
    repaint.request_repaint_after(SAVE_AFTER);
    return false;
}

std::optional<SavedMessages> decode_saved_channel_messages(std::span<const std::uint8_t> plaintext) {
    codec::CompactReader reader(plaintext);
    auto messages = community::decode_message_list(reader);
    if (!messages) return std::nullopt;
    auto deletions = community::decode_deletion_list(reader);
    if (!deletions) return std::nullopt;
    return SavedMessages{messages.release_value(), deletions.release_value()};
}

// The store must come in with its keys set and its lists empty, since what is read is added to
// them.
bool load_community_messages(ChannelStore& store, const Charter& charter, const community::StoreNow& now) {
    const auto path = community_archive_path(store.community.id);
    if (!path) return false;
    auto bytes = platform::read_whole_file(*path, MAX_ARCHIVE_BYTES);
    if (!bytes) return false;
    std::optional<SecureBytes> plaintext;
    {
        // The inner scope ends the key's life as soon as the file is open.
        const SecretArray<32> key = archive_seal_key(store.community);
        plaintext = records::open_code_record(key, *bytes);
    }
    if (!plaintext) return false;
    auto saved = decode_saved_channel_messages(plaintext->bytes());
    plaintext.reset();
    if (!saved) return false;

    // All that can fail is behind this point, which is what leaves the store untouched after a
    // failure.
    store.deletions.reserve(saved->deletions.size());
    store.seen.reserve(saved->messages.size());
    // Deletions go in first because the message loop asks them which posts to leave out.
    for (community::SignedDeletion& deletion : saved->deletions) {
        const auto number = deletion.number;
        store.deletions.emplace(number, std::move(deletion));
    }
    bool cut = false;
    for (community::SignedMessage& message : saved->messages) {
        const auto number = community::message_number(message);
        // A deleted message stays out, as insertion keeps it out.
        if (store.deletions.contains(number) || !store.seen.insert(number).second) {
            cut = true;
            continue;
        }
        // Read before the message is moved from in the next statement.
        const std::uint16_t channel = message.channel;
        store.messages[channel].push_back(ChannelMessage{std::move(message), number});
    }
    bool cleaned = false;
    for (auto it = store.messages.begin(); it != store.messages.end();) {
        // Sorting has to come before cut_list, which takes the surplus from the front.
        community::sort_channel_messages(it->second);
        const community::Channel* channel = charter.channel(it->first);
        if (!channel) {
            it = store.messages.erase(it);
            cleaned = true;
            continue;
        }
        // `|=` runs the cut for each list; a short-circuiting `||` would skip the lists after the
        // first one that changed.
        cleaned |= cut_list(it->second, *channel, charter, now.wall_ms);
        ++it;
    }
    // Posts cut from the lists left their numbers in `seen`, so it is rebuilt from what remains.
    // Posts skipped in the loop above need no rebuild, which is why `cut` is kept apart from
    // `cleaned`.
    if (cleaned) {
        store.seen.clear();
        for (const auto& [id, list] : store.messages)
            for (const ChannelMessage& m : list) store.seen.insert(m.number);
    }
    // Capped only after the posts were filtered, so even a deletion dropped here has kept its post
    // out of this load.
    cleaned |= cap_deletions(store.deletions, charter);
    // What the cleaning took is written back soon, so that an expired post
    // or a removed member's post does not stay on disk.
    if ((cleaned || cut) && !store.dirty_since) store.dirty_since = now.steady;
    return true;
}

}  // namespace tolvenar::communities
