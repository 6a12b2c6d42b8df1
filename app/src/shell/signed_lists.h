// The maker-signed lists in use: the badge catalogue, this device's status
// document and the sanctions list. At start they are rebuilt from the copies
// the settings keep, each checked again against the authority key; fresh
// ones arrive later through the record's channel.
#pragma once

#include "documents/badges.h"
#include "documents/maker_key.h"
#include "documents/status_document.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvenar::shell {

// What the fetch task leaves for the logic pass.
struct FreshLists {
    std::optional<settings_store::Signed> catalog, status, sanctions;
};
struct FreshListsChannel {
    std::mutex mutex;
    std::vector<FreshLists> queue;
};

struct SignedListsState {
    std::shared_ptr<FreshListsChannel> fresh_lists = std::make_shared<FreshListsChannel>();
    std::vector<documents::Badge> badges;
    std::optional<documents::StatusDocument> own_status;
    documents::SanctionList sanctions;
    std::optional<documents::MakerKey> authority_key;
};

// `authority_key_text` is the built-in key's text; `now` whole Unix seconds.
// An invalid copy leaves its part empty; a status document of another
// device is dropped even when its signature holds.
SignedListsState load_signed_lists(const settings_store::Stored& settings, const settings_store::IdentityKey& identity,
                                   std::string_view authority_key_text, std::uint64_t now);

}  // namespace tolvenar::shell
