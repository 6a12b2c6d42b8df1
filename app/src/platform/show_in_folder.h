// Shows a file in the desktop's file manager: the file manager's ShowItems
// call on the session bus with the file's URI, else xdg-open on the folder
// that holds it.
#pragma once

#include "result/result.h"

#include <filesystem>
#include <string>

namespace tolvenar::platform {

// "file://" and the path with every byte but unreserved ones and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Fails with the system's text only when neither way could start.
Result<void> show_in_folder(const std::filesystem::path& path);

}  // namespace tolvenar::platform
