// Fuzz target: any bytes either fail to decode as a channel sync payload or
// decode to one that encodes within the limit and decodes back to itself;
// the history split of what it carries stays within the budget.
#include <cstdlib>
#include <variant>

#include "community/sync.h"

using namespace tolvenar::community;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto payload = decode_channel_sync(std::span<const std::uint8_t>(data, size));
    if (!payload) return 0;
    auto encoded = encode_channel_sync(*payload);
    // Trailing bytes are ignored, so the encoding is never longer than its input.
    if (!encoded || encoded->size() > size) std::abort();
    auto again = decode_channel_sync(*encoded);
    if (!again || !(*again == *payload)) std::abort();
    if (auto* history = std::get_if<payload::History>(&*payload)) {
        for (const auto& split : history_payloads(history->messages, history->deletions))
            if (split.size() > CHANNEL_SYNC_LIMIT) std::abort();
    }
    return 0;
}
