/*
 * Keeps the device's identity key in one file of the data folder. A private reader sorts the file
 * into a state and, where possible, a key; start-up uses that to choose between loading, rewriting
 * and generating. Saving reads the file again before touching it, because its last step replaces
 * whatever stands there.
 */
#include "settings_store/identity_file.h"

#include <optional>

#include "i18n/i18n.h"
#include "platform/data_folder.h"
#include "platform/data_protection.h"
#include "settings_store/store_notices.h"

namespace tolvenar::settings_store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t KEY_BYTES = 32;

// Unusable means that something is there but gave no key; a key accompanies Plain and Protected
// only.
enum class FileState : std::uint8_t { Missing, Unusable, Plain, Protected };

struct ReadKey {
    FileState state = FileState::Missing;
    std::optional<IdentityKey> key;
};

ReadKey read_identity_file(const fs::path& folder) {
    ReadKey result;
    // A file owned by another user is refused by the read itself.
    auto bytes = platform::read_secret_file(folder / IDENTITY_FILE, 64 * 1024);
    if (bytes.is_error()) {
        // Only true absence counts as Missing. Any other read error must be Unusable, or a save
        // would overwrite the file instead of setting it aside.
        result.state = bytes.error().missing() ? FileState::Missing : FileState::Unusable;
        return result;
    }
    const SecureBytes& content = bytes.value();
    // Length alone marks the plain form.
    if (content.size() == KEY_BYTES) {
        result.state = FileState::Plain;
        result.key.emplace(IdentityKey::from_seed(content.bytes().first<KEY_BYTES>()));
        return result;
    }
    // Holds for each early return below, until 32 bytes have been recovered.
    result.state = FileState::Unusable;
    auto protection = platform::DataProtection::open(folder, platform::KeyMode::ExistingOnly);
    if (protection.is_error()) return result;
    auto plain = protection.value().unprotect(content.bytes());
    if (plain.is_error() || plain.value().size() != KEY_BYTES) return result;
    result.state = FileState::Protected;
    result.key.emplace(IdentityKey::from_seed(plain.value().bytes().first<KEY_BYTES>()));
    return result;
}

}  // namespace

Result<void> save_identity_key(const IdentityKey& key) {
    auto folder = platform::data_dir();
    if (!folder) return fail(Error{std::string(tr("the data folder was not found"))});
    TRY(platform::create_private_dir(*folder));
    fs::path file = *folder / IDENTITY_FILE;

    ReadKey existing = read_identity_file(*folder);
    bool same_key = existing.key && constant_time_equal(existing.key->seed(), key.seed());
    // An unusable file has no key to compare, so it is moved too. A plain file with the same key
    // is simply replaced.
    if (existing.state != FileState::Missing && !same_key) {
        fs::path kept = TRY(platform::set_aside(file, "rechazada"));
        record_set_aside(SetAsideKind::IdentityKey, kept);
    }

    auto protection = TRY(platform::DataProtection::open(*folder, platform::KeyMode::CreateIfMissing));
    std::vector<std::uint8_t> blob = protection.protect(key.seed());
    return platform::write_file_atomic(file, blob, platform::Replace::Yes, platform::Flush::FileAndFolder);
}

IdentityLoad load_or_create_identity() {
    if (auto folder = platform::data_dir()) {
        ReadKey read = read_identity_file(*folder);
        if (read.key) {
            IdentityLoad load{std::move(*read.key), false};
            // A protected file needs no save. If rewriting a plain one fails, the key is still
            // returned, with stored false.
            load.stored = read.state == FileState::Protected || save_identity_key(load.key).has_value();
            return load;
        }
    }
    IdentityLoad load{IdentityKey::generate(), false};
    load.stored = save_identity_key(load.key).has_value();
    return load;
}

}  // namespace tolvenar::settings_store
