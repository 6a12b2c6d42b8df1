#include "social/social_state.h"

namespace tolvenar::social {

SocialState::SocialState() {
    // Unbounded: a task's one result must never wait for the interface.
    auto [sender, receiver] = task::make_unbounded_channel<SocialEvent>();
    event_sender = std::move(sender);
    event_receiver = std::move(receiver);
}

}  // namespace tolvenar::social
