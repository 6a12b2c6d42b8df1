// The settings record as the text of "ajustes.json": the writer's exact
// layout and the strict reader of the object and array forms.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "result/result.h"
#include "settings_store/json_value.h"
#include "settings_store/stored.h"

namespace tolvenar::settings_store {

// The number of keys of the record, in file order.
inline constexpr std::size_t STORED_KEY_COUNT = 75;

// The file text of the record. Secrets are protected under the key of the
// given data folder (made on first need); a failure to protect one fails the
// whole text, so that no secret is ever written in clear.
// A text given in reuse lends its storage to the result.
Result<std::string> write_stored_text(const Stored& stored, const std::filesystem::path& folder,
                                      std::string&& reuse = {});

// Reads a parsed settings value: an object by key names (read_stored_map),
// or an array by position. Protected values open under the folder's key when
// there is one; those that do not open are kept as stored.
Result<Stored> read_stored_value(const JsonValue& value, const std::optional<std::filesystem::path>& folder);

// The object form only.
Result<Stored> read_stored_map(const JsonValue& object, const std::optional<std::filesystem::path>& folder);

}  // namespace tolvenar::settings_store
