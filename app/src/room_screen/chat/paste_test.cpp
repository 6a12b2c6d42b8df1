/*
 * Follows a pasted picture from clipboard bytes to the composer. The first test feeds hand-built
 * bitmaps and PNGs to decode_clipboard_picture, the second checks which input events start a
 * paste, and the third holds a worker in mid-read to show that frames go on without it. Pastes run
 * on detached threads, so the tests wait for the repaint request that follows each report before
 * they run the frame that takes the picture.
 */
#include "room_screen/chat/clipboard_picture.h"
#include "room_screen/chat/paste.h"

#include "room_screen/chat/test_pictures.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tolvenar::room_screen::chat {
namespace {

using platform::ClipboardPictureBytes;
using platform::ClipboardPictureFormat;
using room_screen::testing::ScriptedRoom;

// Least significant byte first, as bitmap headers store their numbers. The buffer must already
// reach at + 4 bytes.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bitmap with a V5 header: 32 bits, BI_RGB, the given alpha mask, rows
// bottom-up, every pixel the given BGRA bytes.
std::vector<std::uint8_t> dib(std::int32_t width, std::int32_t height, std::uint32_t alpha_mask,
                              std::array<std::uint8_t, 4> bgra, std::uint16_t bits = 32) {
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, which gives
    // (72 + 31) / 32 = 3 words, or 12 bytes, of which 9 hold pixels.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    // 124 bytes of V5 header, then the rows. Whatever is not written below stays zero, including
    // the compression field, where zero means BI_RGB, and the row padding.
    std::vector<std::uint8_t> b(124 + stride * static_cast<std::size_t>(std::abs(height)));
    put_u32(b, 0, 124);
    put_u32(b, 4, static_cast<std::uint32_t>(width));
    // A negative height keeps its sign bits through the cast; in a bitmap it means that the rows
    // run top-down, so only its absolute value counts rows.
    put_u32(b, 8, static_cast<std::uint32_t>(height));
    // The number of planes, which the format fixes at 1. This field and the bit depth are 16 bits
    // wide, and writing the low byte is enough for values under 256.
    b[12] = 1;
    b[14] = static_cast<std::uint8_t>(bits);
    put_u32(b, 52, alpha_mask);
    for (std::size_t row = 0; row < static_cast<std::size_t>(std::abs(height)); ++row)
        for (std::int32_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < bits / 8; ++c) b[124 + row * stride + static_cast<std::size_t>(x) * bits / 8 + c] = bgra[c];
    // At 24 bits only the first three of the given bytes were written per pixel, so the fourth is
    // ignored.
    return b;
}

std::vector<std::uint8_t> png(int width, int height) { return testing::png_bytes(width, height); }

// A PNG whose header claims more pixels than it holds.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    // In a PNG the width starts at byte 16, after the 8-byte signature and the length and type of
    // the first chunk, and the height at byte 20. Both are stored most significant byte first:
    // 100,000 becomes 00 01 86 A0.
    std::vector<std::uint8_t> bytes = png(1, 1);
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return bytes;  // the header's checksum no longer matches either
}

// Frames, each after the next repaint request, until `done` holds; false
// when the requests stop first (the guard only keeps a broken test short).
template <class Done>
bool frames_until(ScriptedRoom& room, Done done) {
    for (int frame = 0; frame < 100; ++frame) {
        room_frame_update(*room.state);
        // Checked after each frame and before waiting, since the last frame needed may leave no
        // further request behind it.
        if (done()) return true;
        if (!room.repaint->wait_for(1)) return false;
        // Taking the request makes the next round wait for a new one instead of seeing the same
        // one again.
        room.repaint->take();
    }
    return false;
}

TEST(ClipboardPictures, DecodedWithinTheirBoundsOrNotAtAll) {
    struct Row {
        const char* name;
        ClipboardPictureBytes held;
        std::optional<std::array<int, 2>> size;
        std::optional<std::array<std::uint8_t, 4>> first_pixel;
    };
    auto short_dib = dib(4, 4, 0, {1, 2, 3, 4});
    // The 4 × 4 bitmap is 124 + 64 = 188 bytes; one byte less and the last row is incomplete.
    short_dib.resize(short_dib.size() - 1);
    auto header_only = dib(4, 4, 0, {1, 2, 3, 4});
    // Cut inside the 124-byte header, so no pixel is left.
    header_only.resize(100);
    auto wide_dib = dib(4, 1, 0, {1, 2, 3, 4});
    // One more than the widest allowed, written over the width in the header alone.
    put_u32(wide_dib, 4, 16'385);
    auto odd_depth = dib(2, 2, 0, {1, 2, 3, 4});
    // Only the depth in the header changes, from 32 to 8 bits.
    odd_depth[14] = 8;
    // Bitmaps hold blue first and the decoded picture red first, so 10, 20, 30, 40 is expected
    // back as 30, 20, 10, 40, or with alpha 255 when no alpha mask is given. The row of height -2
    // has to come out 2 high.
    const Row rows[] = {
        {"a PNG", {ClipboardPictureFormat::Png, png(3, 2)}, std::array{3, 2}, std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0x80}},
        {"a PNG bomb", {ClipboardPictureFormat::Png, png_claiming(100'000, 100'000)}, std::nullopt, std::nullopt},
        {"bitmap bytes offered as PNG", {ClipboardPictureFormat::Png, dib(1, 1, 0, {1, 2, 3, 4})}, std::nullopt, std::nullopt},
        {"32 bits with an alpha mask keep alpha", {ClipboardPictureFormat::Bitmap, dib(2, 2, 0xFF000000, {10, 20, 30, 40})},
         std::array{2, 2}, std::array<std::uint8_t, 4>{30, 20, 10, 40}},
        {"32 bits without one are opaque", {ClipboardPictureFormat::Bitmap, dib(2, 2, 0, {10, 20, 30, 40})},
         std::array{2, 2}, std::array<std::uint8_t, 4>{30, 20, 10, 255}},
        {"24 bits, rows padded", {ClipboardPictureFormat::Bitmap, dib(3, -2, 0, {10, 20, 30, 0}, 24)}, std::array{3, 2},
         std::array<std::uint8_t, 4>{30, 20, 10, 255}},
        {"one byte short of its rows", {ClipboardPictureFormat::Bitmap, short_dib}, std::nullopt, std::nullopt},
        {"shorter than its header", {ClipboardPictureFormat::Bitmap, header_only}, std::nullopt, std::nullopt},
        {"wider than 16,384", {ClipboardPictureFormat::Bitmap, wide_dib}, std::nullopt, std::nullopt},
        {"8 bits", {ClipboardPictureFormat::Bitmap, odd_depth}, std::nullopt, std::nullopt},
        {"nothing", {ClipboardPictureFormat::Bitmap, {}}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto picture = decode_clipboard_picture(row.held);
        // An ASSERT, because the lines below read row.size and are valid only if both sides agree
        // that there is a picture.
        ASSERT_EQ(picture.has_value(), row.size.has_value());
        if (!picture) continue;
        EXPECT_EQ(picture->width, (*row.size)[0]);
        EXPECT_EQ(picture->height, (*row.size)[1]);
        // Four bytes per pixel with no padding between rows, unlike the bitmap it may come from.
        ASSERT_EQ(picture->rgba.size(), static_cast<std::size_t>(picture->width * picture->height * 4));
        for (int c = 0; c < 4; ++c) EXPECT_EQ(picture->rgba[c], (*row.first_pixel)[c]) << c;
    }
}

// Counts both the clipboard reads and the pictures that arrive, so a case that must not paste has
// to leave the clipboard unread as well.
TEST(ClipboardPictures, OnlyAFocusedPressOfCtrlVWithoutTextPastes) {
    using gui::InputEvent;
    using gui::KeyEvent;
    const InputEvent press = KeyEvent{GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL};
    const InputEvent repeat = KeyEvent{GLFW_KEY_V, 0, GLFW_REPEAT, GLFW_MOD_CONTROL};
    const InputEvent release = KeyEvent{GLFW_KEY_V, 0, GLFW_RELEASE, GLFW_MOD_CONTROL};
    const InputEvent bare = KeyEvent{GLFW_KEY_V, 0, GLFW_PRESS, 0};
    struct Row {
        const char* name;
        std::vector<InputEvent> events;
        bool window_focused, composer_focused, other_focused;
        std::size_t pasted;
    };
    // The text event stands right after its press, the only place where paste_clipboard_picture
    // looks for it. The second row has no field focused at all and still pastes: another widget's
    // focus blocks a paste, the lack of the composer's does not.
    const Row rows[] = {
        {"a press with an empty clipboard text", {press, gui::PasteEvent{""}}, true, true, false, 1},
        {"white space is no text", {press, gui::PasteEvent{" \n\t"}}, true, false, false, 1},
        {"text wins", {press, gui::PasteEvent{"hola"}}, true, true, false, 0},
        {"held: repeats paste no more", {press, gui::PasteEvent{""}, repeat, repeat}, true, true, false, 1},
        {"pressed again between two frames", {press, gui::PasteEvent{""}, release, press, gui::PasteEvent{""}}, true, true,
         false, 2},
        {"V without Ctrl", {bare}, true, true, false, 0},
        {"another field holds the keyboard", {press, gui::PasteEvent{""}}, true, false, true, 0},
        {"the window is not in front", {press, gui::PasteEvent{""}}, false, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        // Shared and atomic because the readers run on detached workers, two of them at once in
        // the row with two presses.
        auto reads = std::make_shared<std::atomic<std::size_t>>(0);
        auto reader = [reads]() -> std::optional<ClipboardPictureBytes> {
            ++*reads;
            return ClipboardPictureBytes{ClipboardPictureFormat::Png, png(2, 2)};
        };
        paste_clipboard_picture(*room.state, {row.events, row.window_focused, row.composer_focused, row.other_focused},
                                reader);
        // Each paste's worker reports once and asks for a frame.
        ASSERT_TRUE(room.repaint->wait_for(row.pasted));
        // One frame is enough for all pastes: a worker puts its result in the channel before it
        // asks for the repaint, so once the requests are counted the results are there.
        room_frame_update(*room.state);
        EXPECT_EQ(room.state->pending_pictures.size(), row.pasted);
        EXPECT_EQ(reads->load(), row.pasted) << "the clipboard is read only for a paste";
    }
}

// A photo takes longer to read and decode than a frame lasts: the frame
// goes on while a worker reads, and the picture comes through the room's
// job channel, then shows in the composer once prepared. A clipboard with
// no picture, or one that does not decode, adds nothing.
TEST(ClipboardPictures, APasteIsReadAndDecodedOffTheFrameThread) {
    const gui::InputEvent press = gui::KeyEvent{GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL};
    const std::vector<gui::InputEvent> events{press, gui::PasteEvent{""}};
    ScriptedRoom room;
    // The reader must be copyable to fit in a std::function. A promise is not, so both are held by
    // shared pointers, and the future that releases the reader is a shared one.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto reader_thread = std::make_shared<std::promise<std::thread::id>>();
    auto reader_ran = reader_thread->get_future();
    auto reader = [released, reader_thread]() -> std::optional<ClipboardPictureBytes> {
        // A promise takes one value only, so a second read of the clipboard for this paste would
        // throw here.
        reader_thread->set_value(std::this_thread::get_id());
        // The guard only keeps a paste read on the frame thread from hanging.
        released.wait_for(std::chrono::seconds(20));
        return ClipboardPictureBytes{ClipboardPictureFormat::Png, png(6, 4)};
    };
    paste_clipboard_picture(*room.state, {events, true, true, false}, reader);
    // get() blocks until the worker is inside the reader. From here until the release below, the
    // paste is known to be in progress.
    EXPECT_NE(reader_ran.get(), std::this_thread::get_id()) << "the frame read the clipboard itself";
    room_frame_update(*room.state);
    EXPECT_TRUE(room.state->pending_pictures.empty()) << "nothing shows before the picture is read";
    // Lets the reader return its picture; decoding and the report to the job channel follow on the
    // worker.
    release->set_value();
    ASSERT_TRUE(frames_until(room, [&] { return !room.state->pending_pictures.empty(); }));
    ASSERT_EQ(room.state->pending_pictures.size(), 1u);
    // The composer's preparation follows as for a picked picture.
    ASSERT_TRUE(frames_until(room, [&] { return room.state->pending_pictures[0].preview.has_value(); }));
    // By the time the preview shows, the JPEG to send must be there too, or the picture could be
    // seen but not sent.
    EXPECT_TRUE(room.state->pending_pictures[0].jpeg);
    EXPECT_TRUE(room.toast_texts().empty());

    // The first clipboard holds nothing, the second a PNG whose header claims 9 × 9 pixels over
    // the data of one. Both end in a report without a picture.
    for (const auto& held : {std::optional<ClipboardPictureBytes>(),
                             std::optional<ClipboardPictureBytes>(ClipboardPictureBytes{ClipboardPictureFormat::Png, png_claiming(9, 9)})}) {
        // The worker's own body, here, so that its report is in the channel.
        take_clipboard_picture([held] { return held; }, room.state->job_results_tx, room.repaint);
        room_frame_update(*room.state);
        // The one picture is still that of the paste above, and neither failure shows a toast.
        EXPECT_EQ(room.state->pending_pictures.size(), 1u);
        EXPECT_TRUE(room.toast_texts().empty());
    }
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
