// The user's own "@" in the web service's name directory: the check of a
// typed name while it is typed, its reservation, the state shown under the
// "@" field, and the events by which the directory tasks report to the App.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "gui/gui_context.h"
#include "result/result.h"
#include "settings_store/shared_types.h"
#include "task/channel.h"
#include "task/clock.h"
#include "theme/theme_colors.h"
#include "web/directory.h"

namespace tolvenar::directory {

// What the "@" field shows under it.
struct HandleAvailability {
    enum class Kind : std::uint8_t {
        Nothing = 0,     // nothing to show
        Checking = 1,    // a check waits or is under way
        Free = 2,        // nobody holds it
        Taken = 3,       // someone holds it
        Yours = 4,       // the user holds it
        NotAllowed = 5,  // breaks the handle rule or is reserved; with `error`
        Failed = 6,      // the check failed; with `error`
    };
    Kind kind = Kind::Nothing;
    std::string error;  // English; NotAllowed and Failed only
    bool operator==(const HandleAvailability&) const = default;
};

// The line and its colour; none for Nothing. Errors go through tr_message.
std::optional<std::pair<std::string, theme::Slot>> handle_availability_text(const HandleAvailability& availability);

// The answer of a check: the name as it was given, free or an error text.
struct AvailabilityChecked {
    std::string handle;
    Result<bool, std::string> free;
};
// The answer of a reservation: the reserved name (handle form) or an error
// text, and the visible flag it was made with.
struct HandleReserved {
    Result<std::string, std::string> handle;
    bool visible = false;
};
// One finished directory task.
using DirectoryEvent = std::variant<AvailabilityChecked, HandleReserved, web::HandleRemoved>;

// The App's record of the own "@".
struct HandleDirectoryState {
    HandleDirectoryState();
    task::Sender<DirectoryEvent> sender;
    task::Receiver<DirectoryEvent> receiver;
    std::string typed;  // handle form of the text last given to the check
    HandleAvailability availability;
    std::optional<std::string> pending;  // a valid name waiting for its check
    task::SteadyTime edited_at{};        // when `pending` was set
    std::optional<task::SteadyTime> result_at;  // the last reservation or removal answer
    bool busy = false;                   // a reservation or removal is under way
    // Tasks started whose event has not been taken: an idle frame does not
    // look at the channel.
    std::size_t in_flight = 0;
};

// A typed text: brought to handle form; unchanged text with something shown
// keeps it. Otherwise: empty shows nothing, the own name is Yours, a valid
// name waits for its check from `now`, any other NotAllowed.
void type_handle(HandleDirectoryState& state, std::string_view typed, std::string_view own_handle,
                 task::SteadyTime now);

// The typed name's check is due this long after its last edit.
inline constexpr std::chrono::milliseconds HANDLE_CHECK_DELAY{450};

// The outcome of a check's answer: free or not, or the error's text.
Result<bool, CoreError> read_free(std::string_view body);

// Checks one name (handle form) and sends one AvailabilityChecked.
asio::awaitable<void> handle_availability_task(task::Sender<DirectoryEvent> sender, std::string handle,
                                               std::shared_ptr<gui::GuiContext> context);
// Reserves one name and sends one HandleReserved.
asio::awaitable<void> handle_reserve_task(task::Sender<DirectoryEvent> sender, std::shared_ptr<gui::GuiContext> context,
                                          std::shared_ptr<const settings_store::IdentityKey> identity,
                                          std::string handle, bool visible);

}  // namespace tolvenar::directory
