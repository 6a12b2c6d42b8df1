// "identidad.key": the device's identity key, whose public half is the
// user's ID. Written only by save_identity_key, in the protected form; a
// 32-byte file of the older plain form is still read. A file that holds
// another key or cannot be used is set aside, never silently replaced.
#pragma once

#include <filesystem>

#include "result/result.h"
#include "settings_store/shared_types.h"

namespace tolvenar::settings_store {

inline constexpr const char* IDENTITY_FILE = "identidad.key";

// Creates the data folder when needed and writes the key protected, through
// a temporary file renamed into place. A different or unusable key file is
// set aside first (and the user told); when that fails nothing is written.
Result<void> save_identity_key(const IdentityKey& key);

struct IdentityLoad {
    IdentityKey key;  // the loaded key or a new one
    // "identidad.key" holds this key: it was read, or written successfully.
    bool stored = false;
};

// The start-up rule: the stored key when the file gives one (a plain-form
// file is rewritten protected at once), else a new key from the system's
// secure random source, saved with save_identity_key.
IdentityLoad load_or_create_identity();

}  // namespace tolvenar::settings_store
