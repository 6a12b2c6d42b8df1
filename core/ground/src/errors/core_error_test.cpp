/*
 * Compares the rendered text of a sample of errors, character for character, with literals. The
 * table goes through to_text, which returns a fresh string, while the second test calls
 * core_error_text directly on a string that already holds words.
 */
#include "errors/core_error.h"

#include <gtest/gtest.h>

namespace tolvenar {
namespace {

TEST(CoreError, DisplayTexts) {
    struct Row {
        const char* name;
        CoreError error;
        const char* text;
    };
    // Protocol and NetworkStart put a fixed prefix before their detail. Detail and Note come out
    // bare, so an empty detail gives an empty text.
    const Row rows[] = {
        {"refused full", CoreError::refused(JoinRefusal::RoomFull), "the room is full"},
        {"refused version", CoreError::refused(JoinRefusal::VersionMismatch),
         "your version of Tolvenar is not compatible with the room's"},
        {"protocol", CoreError::protocol("mensaje demasiado grande"), "protocol error: mensaje demasiado grande"},
        {"network start", CoreError::network_start("hiding your IP requires a relay"),
         "could not start the network: hiding your IP requires a relay"},
        {"empty detail", CoreError::detail(""), ""},
        {"note", CoreError::note("that Tolvenar ID is not valid"), "that Tolvenar ID is not valid"},
        {"handle format", CoreError(CoreError::Kind::HandleFormat),
         "a @ has 3 to 24 lowercase letters, numbers, dots or underscores"},
        {"file gone", CoreError(CoreError::Kind::FileGone),
         "that file is no longer available: whoever sent it has left the room"},
        {"no answer", CoreError(CoreError::Kind::NoAnswer), "no answer. Is the room still open?"},
        {"busy", CoreError(CoreError::Kind::Busy), "the room is busy right now. Try again in a moment"},
    };
    for (const auto& row : rows) {
        // The row's name is added to a failure, and EXPECT_EQ lets the remaining rows run after a
        // mismatch.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_text(row.error), row.text);
    }
}

// The prefix must survive: an implementation that assigned to the sink would lose the caller's
// words.
TEST(CoreError, TextAppendsToTheSink) {
    std::string sink = "The image could not be sent: ";
    core_error_text(CoreError(CoreError::Kind::AlreadyClosed), sink);
    EXPECT_EQ(sink, "The image could not be sent: the room is already closed");
}

}  // namespace
}  // namespace tolvenar
