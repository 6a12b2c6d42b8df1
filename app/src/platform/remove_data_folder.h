// Deleting the whole data folder for "Delete my data". The path comes from
// the environment, so it is removed only when it is what the program made:
// a real folder (not a link to one) named "Tolvenar" that is neither the
// root nor the home folder. The removal never follows a link, so a link
// planted inside cannot take anything outside the folder with it.
#pragma once

#include "result/result.h"

#include <filesystem>
#include <optional>

namespace tolvenar::platform {

// Success when the folder is gone, also when it never existed. `home` is
// the home folder to refuse, none when unknown.
Result<void> remove_data_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

}  // namespace tolvenar::platform
