// The asynchronous form of the code key: the Argon2id stretching runs on the
// task runtime's pool for blocking work while the calling task waits.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "codes/code_key.h"

namespace tolvenar::codes {

// Stretches `code_text` (normalised) on the blocking pool. The job's copy of
// the text is zeroed once the key is made.
asio::awaitable<CodeKey> derive_code_key(std::string code_text, CodeMode mode);

}  // namespace tolvenar::codes
