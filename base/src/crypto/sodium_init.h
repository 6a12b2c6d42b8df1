// libsodium must be initialised once before use; every wrapper here calls
// ensure_sodium() first, and code that calls libsodium directly should too.
#pragma once

namespace tolvenar::crypto {

// Thread-safe and cheap after the first call. A failure ends the program:
// without it there is no secure random source.
void ensure_sodium();

}  // namespace tolvenar::crypto
