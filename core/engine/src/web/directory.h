// Reading the web service's "@" name directory: one GET of the directory
// address with one query pair, the answer's status and bounded body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "result/result.h"
#include "util/http_client.h"

namespace tolvenar::web {

// The directory's answers are short JSON records.
inline constexpr std::size_t LOOKUP_ANSWER_MAX_BYTES = 4096;

struct LookupAnswer {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced
};

// The form-urlencoded text: ASCII letters, digits and "*-._" kept, a space
// "+", every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencoded(std::string_view text);

// GET of the directory address with "key=value" appended ("?", or "&" when
// the address has a query). Blocks; run it on the blocking pool. The
// status is not judged here. A transport failure, or an answer longer than
// LOOKUP_ANSWER_MAX_BYTES, is DirectoryUnavailable.
Result<LookupAnswer, CoreError> handle_lookup_request(util::PageUrl& directory, std::string_view key,
                                                      std::string_view value);

}  // namespace tolvenar::web
