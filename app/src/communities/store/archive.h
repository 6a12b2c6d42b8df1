// The kept-message archive: the posts of a community's kept channels and
// the deletions that go with them, sealed under a key derived from the
// community secret, one file per community in the data folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "communities/store/archive_writer.h"
#include "community/charter.h"
#include "community/messages.h"
#include "gui/gui_context.h"
#include "platform/data_folder.h"
#include "result/result.h"

namespace tolvenar::communities {

// The data folder's "comunidades" folder, shared with the pictures.
std::optional<std::filesystem::path> communities_folder();
// "mensajes-" and 32 hex digits derived from the id, ".bin"; none without a
// data folder.
std::optional<std::filesystem::path> community_archive_path(const community::CommunityId& id);

// With content, replaces the file (flushed with its folder unless told
// otherwise); without, removes it. Fails with the system's text, or "the
// data folder was not found".
Result<void, std::string> write_community_archive(const community::CommunityId& id,
                                                  std::optional<std::span<const std::uint8_t>> content,
                                                  platform::Flush flush = platform::Flush::FileAndFolder);

// The same for a path already known: safe on any thread.
Result<void, std::string> write_archive_file(const std::filesystem::path& path,
                                             std::optional<std::span<const std::uint8_t>> content,
                                             platform::Flush flush = platform::Flush::FileAndFolder);

// The sealed archive of what the charter keeps, or none when nothing is kept.
std::optional<std::vector<std::uint8_t>> seal_community_messages(const community::ChannelStore& store,
                                                                 const community::Charter& charter);
// Clears dirty_since first, then writes (or removes) the archive here and
// now; a failed write is dropped. For the tools and the exit's last save.
void save_community_messages(community::ChannelStore& store, const community::Charter& charter);
// Clears dirty_since first, seals here and hands the write (or removal)
// to the writer, which runs it off this thread and tries a failed one again.
void save_community_messages(community::ChannelStore& store, const community::Charter& charter,
                             ArchiveWriter& writer);

struct SavedMessages {
    std::vector<community::SignedMessage> messages;
    std::vector<community::SignedDeletion> deletions;
};
// None when either list fails to decode; bytes after them are ignored.
std::optional<SavedMessages> decode_saved_channel_messages(std::span<const std::uint8_t> plaintext);

// The save's timing: a store changed more than 3 whole seconds ago is saved
// (a burst of posts makes one write); a younger change asks for a frame in
// 4 s, so that the save comes even when nothing else happens. Gives whether
// it saved.
inline constexpr std::chrono::seconds SAVE_AFTER{4};
bool save_kept_messages_when_due(community::ChannelStore& store, const community::Charter& charter,
                                 task::SteadyTime now, gui::RepaintSink& repaint, ArchiveWriter& writer);

// Fills an empty store from the archive and cuts it by the charter's
// rules; when the cutting took anything, `dirty_since` is set so that the
// cleaned archive is written. Any failure leaves the store empty; gives
// whether it loaded.
bool load_community_messages(community::ChannelStore& store, const community::Charter& charter,
                             const community::StoreNow& now);
inline constexpr std::size_t MAX_LOADED_DELETIONS = 1000;

// The archive of a store this size stays far below this.
inline constexpr std::size_t MAX_ARCHIVE_BYTES = 64 * 1024 * 1024;

}  // namespace tolvenar::communities
