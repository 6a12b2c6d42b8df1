// Work too slow for the interface thread: preparing a picture the user
// attaches, reading and decoding a pasted one, decoding a picture received
// in the chat, reading a file the user offers and starting a screen share. Each job sends one result and
// asks for a repaint; the frame driver applies it on the next frame.
#pragma once

#include "gui/gui_context.h"
#include "gui/gui_shell.h"
#include "room_screen/room_services.h"
#include "room_screen/screen_records.h"
#include "task/channel.h"
#include "task/named_thread.h"
#include "task/sync.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::room_screen {

struct PreparedPicture {
    Bytes jpeg;
    gui::Picture preview;
};
struct PicturePrepared {
    std::uint64_t id = 0;
    std::variant<PreparedPicture, std::string> result;
};
struct ChatPictureDecoded {
    std::uint64_t id = 0;
    std::optional<gui::Picture> picture;  // none: decoding failed
};
struct FileRead {
    std::string file_name;
    std::variant<Bytes, std::string> result;  // the contents, or the error text
};
struct FileDownloaded {
    std::uint64_t id = 0;
    bool saved = false;
    std::string detail;  // the saved path, or the error text
};
struct ReportOutcome {
    std::optional<std::string> error;
};
// What a Ctrl+V found on the clipboard: none when it held no picture, or
// one that could not be read or decoded.
struct ClipboardPictureTaken {
    std::optional<gui::Picture> picture;
};
using RoomJobResult =
    std::variant<PicturePrepared, ChatPictureDecoded, FileRead, FileDownloaded, ReportOutcome, ClipboardPictureTaken>;
using JobResultSender = task::Sender<RoomJobResult>;

// The largest chat picture, and the largest file offered.
inline constexpr std::size_t CHAT_PICTURE_BYTES = 327'680;
inline constexpr std::uint64_t OFFERED_FILE_LIMIT = 104'857'600;

// An RGB JPEG of at most 327,680 bytes: the picture laid onto white, tried
// at 1600 px quality 85, 1600 px 72, 1280 px 70 and 960 px 65.
Result<Bytes, std::string> encode_jpeg_under_limit(const gui::Picture& picture);
// A JPEG of 3..327,680 bytes, at most 4,096 px a side and 128 MiB decoded.
Result<gui::Picture, std::string> decode_chat_picture(std::span<const std::uint8_t> bytes);

// The picture the user attaches: a file, or pixels already decoded.
using PictureSource = std::variant<std::filesystem::path, gui::Picture>;
void prepare_chat_picture(std::uint64_t id, PictureSource source, JobResultSender results,
                          std::shared_ptr<gui::RepaintSink> repaint);
void decode_chat_picture_job(std::uint64_t id, SharedBytes bytes, JobResultSender results,
                             std::shared_ptr<gui::RepaintSink> repaint);
// Reads a regular file of at most OFFERED_FILE_LIMIT bytes without ever
// blocking on a pipe or a device; a growing file is refused.
void read_file_job(std::filesystem::path path, std::string file_name, JobResultSender results,
                   std::shared_ptr<gui::RepaintSink> repaint);

// Starts `prepare_chat_picture` or `read_file_job` on a thread of its own;
// false when the system refuses the thread.
bool spawn_prepare_chat_picture(std::uint64_t id, PictureSource source, JobResultSender results,
                                std::shared_ptr<gui::RepaintSink> repaint);
bool spawn_read_file_job(std::filesystem::path path, std::string file_name, JobResultSender results,
                         std::shared_ptr<gui::RepaintSink> repaint);

// Received chat pictures are decoded by two workers behind a queue of 64,
// so that a burst of pictures starts no more threads. The workers start
// with the first picture and end with the pool.
class ChatPictureDecoders {
public:
    static constexpr std::size_t WORKERS = 2;
    static constexpr std::size_t QUEUE_CAPACITY = 64;

    ChatPictureDecoders(JobResultSender results, std::shared_ptr<gui::RepaintSink> repaint);
    ~ChatPictureDecoders();
    ChatPictureDecoders(const ChatPictureDecoders&) = delete;
    ChatPictureDecoders& operator=(const ChatPictureDecoders&) = delete;

    // False when the queue is full or no worker could start: the caller
    // marks the picture failed.
    bool submit(std::uint64_t id, SharedBytes bytes);

private:
    struct Shared;
    void work();
    std::shared_ptr<Shared> m_shared;
    std::vector<task::NamedThread> m_workers;
};

// The body of "empezar-a-compartir": starts the share and hands its outcome
// over; an outcome nobody takes any more is dropped here, which stops it.
void share_start_worker(ShareRequest request, ShareServices services,
                        task::OneShotSender<ShareStartOutcome> outcome, std::shared_ptr<gui::RepaintSink> repaint);
// Starts it on its thread; false when the thread cannot start.
bool spawn_share_start(ShareRequest request, ShareServices services, task::OneShotSender<ShareStartOutcome> outcome,
                       std::shared_ptr<gui::RepaintSink> repaint);

// Runs a stop that waits on other threads on the detached thread `name`, so
// that the frame never waits for it; when no thread can start it runs here.
void stop_on_own_thread(const char* name, std::function<void()> stop);

// Drops a stopped share on "dejar-de-compartir", so that nobody waits for
// its capture to stop; when no thread can start it is dropped here.
void spawn_stop_sharing_thread(std::unique_ptr<ScreenShare> share);

}  // namespace tolvenar::room_screen
