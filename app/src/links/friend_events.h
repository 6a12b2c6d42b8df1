// What the application does with each link event from a friend or from
// someone who wants to become one: the settings and social state it
// changes, the call slots it fills, and the notices and toasts it shows.
#pragma once

#include "links/link_host.h"
#include "pairing/link_event.h"

namespace tolvenar::links {

// Handles one event on the interface thread. A phone's DeviceLinked is the
// pump's, and is ignored here.
void handle_friend_event(LinkHost& host, pairing::LinkEvent event);

}  // namespace tolvenar::links
