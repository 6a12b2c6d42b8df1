/*
 * Caches the outcome of sodium_init() in a function-local static; 1, for already initialised,
 * counts as success.
 */
#include "crypto/sodium_init.h"

#include <sodium.h>

#include "result/result.h"

namespace tolvenar::crypto {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium could not be initialised");
}

}  // namespace tolvenar::crypto
