// For tests only: an update thread that has nothing to install and says so
// at once, for Apps whose tests are not about updates.
#pragma once

#include "shell/app.h"

#include <memory>
#include <mutex>

namespace tolvenar::shell::testing {

inline bool answer_nothing(std::shared_ptr<UpdateOutcomeChannel> channel, std::shared_ptr<UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = UpdateOutcome{};
    return true;
}

}  // namespace tolvenar::shell::testing
