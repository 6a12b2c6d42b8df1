// The application's end of the link layer, run once per logic pass: it
// starts the link listener and keeps its handle, mirrors the current call
// and settings into the link state, drains the link events, runs phone
// linking (the code's QR texture, ending linking once a phone paired) and
// hands every friend event on.
#pragma once

#include <chrono>

#include "links/link_host.h"

namespace tolvenar::links {

inline constexpr std::chrono::seconds LISTENER_RETRY_AFTER{30};
inline constexpr std::chrono::milliseconds LINKING_REPAINT{500};
inline constexpr std::chrono::milliseconds CODE_PENDING_REPAINT{300};

void pump_link_events(LinkHost& host);

// The settings screen's actions on phone linking.
void start_phone_linking(LinkHost& host);
void stop_phone_linking(LinkHost& host);

}  // namespace tolvenar::links
