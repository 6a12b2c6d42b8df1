/*
 * Hands the Argon2id work to the blocking pool as a job that owns its text.
 */
#include "codes/derive_code_key.h"

#include "secret/secure_bytes.h"
#include "task/blocking.h"

namespace tolvenar::codes {

asio::awaitable<CodeKey> derive_code_key(std::string code_text, CodeMode mode) {
    // The lambda is mutable because the job overwrites its captured text after use.
    auto job = [text = std::move(code_text), mode]() mutable {
        CodeKey key = code_key_from_text(text, mode);
        secure_zero(text.data(), text.size());
        return key;
    };
    secure_zero(code_text.data(), code_text.size());
    co_return co_await task::run_blocking(std::move(job));
}

}  // namespace tolvenar::codes
