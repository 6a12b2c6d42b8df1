/*
 * Drives the two sending calls against a scripted room and checks the toasts, pending pictures and
 * wire messages that follow. A call either refuses on the spot, with its toast readable at once,
 * or starts a worker whose outcome shows only after a frame has applied it. Refusals are therefore
 * checked right after the call, and worker outcomes only after apply_results with the number of
 * workers started.
 */
#include "room_screen/chat/sending.h"

#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"
#include "testing/temp_dir.h"
#include "transfer/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tolvenar::room_screen::chat {
namespace {

namespace fs = std::filesystem;
using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;

// Runs frames until `count` results arrived and were applied.
void apply_results(ScriptedRoom& room, std::size_t count) {
    // The count has to match the workers started: with a smaller one the frame could run before
    // the last result arrived. A failed ASSERT here leaves only this helper, so the calling test
    // goes on to its own checks.
    ASSERT_TRUE(room.repaint->wait_for(count));
    room.repaint->take();
    room_frame_update(*room.state);
}

TEST(ChatSending, RefusalsToastAndLeaveTheComposerAlone) {
    struct Row {
        const char* name;
        Role role;
        std::uint8_t host_minor;
        bool images_restricted, files_restricted;
        std::size_t waiting;
        const char* picture_toast;
        const char* file_toast;
    };
    // Minor 1 is too old for both kinds. Minor 5 is new enough for pictures, so the last row gets
    // as far as the limit of five waiting, while its file is still refused for the version.
    const Row rows[] = {
        {"restricted", Role::Guest, 14, true, true, 0, "You can't send images right now.",
         "You can't send files right now."},
        {"not connected", Role::NoCall, 14, false, false, 0,
         "The host's Tolvenar is older and can't receive images yet.",
         "The host's Tolvenar is older and can't share files yet."},
        {"a host from before pictures", Role::Guest, 1, false, false, 0,
         "The host's Tolvenar is older and can't receive images yet.",
         "The host's Tolvenar is older and can't share files yet."},
        {"a host from before files", Role::Guest, 5, false, false, 5,
         "Send these images first: up to 5 at a time.", "The host's Tolvenar is older and can't share files yet."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(row.role, row.host_minor);
        room.state->own_restriction_flags.images = row.images_restricted;
        room.state->own_restriction_flags.files = row.files_restricted;
        // Put in directly, with no worker behind them, so the toasts can only come from the two
        // calls below.
        for (std::size_t i = 0; i < row.waiting; ++i) room.state->pending_pictures.push_back(PendingPicture{100 + i, std::nullopt, std::nullopt});
        send_images_to_room(*room.state, gui::Picture{1, 1, {0, 0, 0, 255}});
        send_files_to_room(*room.state, "/etc/hostname");
        // The same text twice shows once.
        std::vector<std::string> expected{row.picture_toast};
        // The string_view makes this compare the characters; two bare const char* would compare
        // addresses.
        if (std::string_view(row.file_toast) != row.picture_toast) expected.push_back(row.file_toast);
        EXPECT_EQ(room.toast_texts(), expected);
        EXPECT_EQ(room.state->pending_pictures.size(), row.waiting);
        EXPECT_FALSE(room.state->composer_focus_request);
    }
}

TEST(ChatSending, APictureWaitsPreparedAndAHostSkipsTheVersionChecks) {
    ScriptedRoom room(Role::Host);
    // Four waiting leave room for exactly one more, so the call below is accepted at the limit's
    // edge.
    for (std::uint64_t i = 0; i < 4; ++i) room.state->pending_pictures.push_back(PendingPicture{100 + i, std::nullopt, std::nullopt});
    gui::Picture clear{2, 2, std::vector<std::uint8_t>(16, 0)};  // transparent: flattened onto white
    send_images_to_room(*room.state, clear);
    ASSERT_EQ(room.state->pending_pictures.size(), 5u);
    EXPECT_TRUE(room.state->composer_focus_request);
    // Noted before the result is applied, to show that the worker fills in this same entry and
    // does not add another.
    const std::uint64_t id = room.state->pending_pictures.back().id;
    apply_results(room, 1);
    const PendingPicture& prepared = room.state->pending_pictures.back();
    EXPECT_EQ(prepared.id, id);
    ASSERT_TRUE(prepared.jpeg);
    ASSERT_TRUE(prepared.preview);
    EXPECT_EQ(room.uploads->back(), "adjunto-" + std::to_string(id));
}

TEST(ChatSending, FileSizesAreCheckedBeforeAndWhenRead) {
    tolvenar::testing::TempDir dir;
    const fs::path big = dir.path() / "grande.bin", empty = dir.path() / "vacio.txt";
    { std::ofstream(big) << ""; }
    // One byte over the limit. The size is known before reading, so no worker starts and the toast
    // is there without a frame.
    fs::resize_file(big, OFFERED_FILE_LIMIT + 1);  // sparse
    { std::ofstream(empty) << ""; }
    ScriptedRoom room;
    send_files_to_room(*room.state, big);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Files can be up to 100 MB."});
    EXPECT_FALSE(room.state->composer_focus_request);
    // Cleared so that the list checked below holds only what the workers report.
    room.state->toasts.items.clear();

    // An empty file passes the check made at the call, which is why the focus request appears; it
    // is turned down only once the worker has read it.
    send_files_to_room(*room.state, empty);
    EXPECT_TRUE(room.state->composer_focus_request);
    send_files_to_room(*room.state, dir.path() / "no-existe.txt");
    apply_results(room, 2);
    auto toasts = room.toast_texts();
    // The two workers may finish in either order. Sorted, "No such file" comes before "files can
    // be", as capitals precede small letters in ASCII.
    std::sort(toasts.begin(), toasts.end());
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0], "The file could not be sent: No such file or directory");
    EXPECT_EQ(toasts[1], "The file could not be sent: files can be up to 100 MB");
    EXPECT_TRUE(room.sent_of<wire::guest::FileOffer>().empty());
}

// Pipes, devices and files that grow while read are refused by both
// workers instead of hanging them or filling memory.
TEST(ChatSending, PickedAndDroppedPathsNeverHangTheWorkers) {
    tolvenar::testing::TempDir dir;
    const fs::path pipe = dir.path() / "tuberia";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // /proc/self/status reads longer than its size says: a growing file.
    const fs::path paths[] = {pipe, "/dev/zero", "/proc/self/status"};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        // A new room for each path, so the two toasts counted below belong to this path alone.
        ScriptedRoom room;
        send_images_to_room(*room.state, path);
        send_files_to_room(*room.state, path, "nota.txt");
        apply_results(room, 2);
        // The picture was pending while its worker ran; the failure has to take it out again, or
        // it would keep one of the five places.
        EXPECT_TRUE(room.state->pending_pictures.empty());
        EXPECT_TRUE(room.sent_of<wire::guest::FileOffer>().empty());
        const auto toasts = room.toast_texts();
        ASSERT_EQ(toasts.size(), 2u);
        for (const std::string& toast : toasts)
            EXPECT_TRUE(toast.starts_with("The image could not be sent: ") ||
                        toast.starts_with("The file could not be sent: "))
                << toast;
    }
}

TEST(ChatSending, AReadFileIsOfferedUnderItsCleanedName) {
    tolvenar::testing::TempDir dir;
    // Windows reserves CON even with an extension, so the name has to change although the file is
    // perfectly readable here.
    const fs::path path = dir.path() / "CON.txt";
    { std::ofstream(path) << "hola"; }
    ScriptedRoom room;
    send_files_to_room(*room.state, path);
    apply_results(room, 1);
    const auto offers = room.sent_of<wire::guest::FileOffer>();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].size, 4u);
    EXPECT_NE(offers[0].name, "CON.txt") << "a reserved device name is not offered as it is";
    // The sender's own chat entry carries the same cleaned name as the offer on the wire.
    EXPECT_EQ(std::get<ChatFile>(room.state->chat[0]).file_name, offers[0].name);
    // The registry is reached without the room, so its entries would otherwise outlive this test.
    transfer::clear_transfer_registry();
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
