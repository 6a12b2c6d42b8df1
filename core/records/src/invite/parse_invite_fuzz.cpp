// Fuzz entry point for everything that reads invites: pasted texts, the
// address wire form and community links. Any input gives a value or a
// refusal; decoded addresses must survive a second trip through the writer.
#include <cstdlib>
#include <string_view>

#include "invite/community_invite.h"
#include "invite/endpoint_addr.h"
#include "invite/parse_invite.h"
#include "invite/room_invite.h"

using namespace tolvenar;
using namespace tolvenar::invite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_invite_text(text);
    if (parsed) {
        if (const auto* invite = std::get_if<RoomInvite>(&*parsed)) {
            auto again = parse_invite_text(invite_link_text(*invite));
            if (!again || !(std::get<RoomInvite>(*again) == *invite)) std::abort();
        }
    }
    (void)community_invite_body(text);
    (void)link_payload_segment(web_link_to_app_link(text));

    codec::CompactReader r({data, size});
    if (auto addr = read_endpoint_addr(r)) {
        codec::CompactWriter w;
        write_endpoint_addr(w, *addr);
        codec::CompactReader again(w.bytes());
        auto back = read_endpoint_addr(again);
        if (!back || !(*back == *addr)) std::abort();
    }
    return 0;
}
