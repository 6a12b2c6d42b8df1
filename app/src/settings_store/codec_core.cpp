/*
 * Converts single settings values between parsed JSON and C++ types through overloads of
 * read_value and write_value. A reader checks the JSON kind, fills out and returns a ReadResult
 * whose error says what was wrong; a writer sends the value to the JsonWriter. Only secrets make
 * use of the context: both directions ask its ProtectionSlot, which opens the data protection at
 * the first need. A secret that cannot be opened is carried as opaque text and written back
 * unchanged, and one that cannot be protected is reported through context.error.
 */
#include "settings_store/codec_core.h"

#include <cfloat>
#include <span>
#include <string_view>

#include "encoding/base64.h"
#include "i18n/i18n.h"

namespace tolvenar::settings_store::codec {
namespace {

using Kind = JsonValue::Kind;

// Words the value found for an error message, for example integer `300` or string "abc". Kinds
// without a case of their own are left to json_type_name.
std::string describe(const JsonValue& value) {
    switch (value.kind) {
        case Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
        case Kind::Negative: return "integer `" + std::to_string(value.negative_value) + "`";
        case Kind::Float: return "floating point `" + format_f32(static_cast<float>(value.float_value)) + "`";
        case Kind::String: return "string \"" + value.text + "\"";
        default: return json_type_name(value);
    }
}

// out changes only on success. max must not exceed what T holds, as it is the one check before the
// narrowing cast: 300 read as u8 is above 255 and is refused, where a bare cast would store 44.
template <class T>
ReadResult read_unsigned(const JsonValue& value, T& out, std::uint64_t max, const char* name) {
    if (value.kind == Kind::Unsigned) {
        if (value.unsigned_value > max) {
            return read_error("invalid value: " + describe(value) + ", expected " + name);
        }
        out = static_cast<T>(value.unsigned_value);
        return {};
    }
    // A zero filed under the Negative kind still fits an unsigned type and is accepted, while -1
    // is refused.
    if (value.kind == Kind::Negative) {
        if (value.negative_value == 0) {
            out = 0;
            return {};
        }
        return read_error("invalid value: " + describe(value) + ", expected " + name);
    }
    return type_error(value, name);
}

// Takes a variant as a string, "Six", or as an object with that single key and a null value,
// {"Six": null}. The index in names becomes the enum value, so "Eight" gives the enumerator
// numbered 1. The comparison is case-sensitive, and out keeps its value on failure.
template <class Enum, std::size_t N>
ReadResult read_enum(const JsonValue& value, Enum& out, const std::array<const char*, N>& names) {
    const std::string* name = nullptr;
    if (value.kind == Kind::String) {
        name = &value.text;
    } else if (value.kind == Kind::Object && value.members.size() == 1 &&
               value.members[0].value.kind == Kind::Null) {
        name = &value.members[0].key;
    } else {
        return type_error(value, "a variant name");
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (*name == names[i]) {
            out = static_cast<Enum>(i);
            return {};
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) expected += std::string(i ? ", `" : "`") + names[i] + "`";
    return read_error("unknown variant `" + *name + "`, expected one of " + expected);
}

// A value beyond the table is written as the first name, so the index stays inside the array and
// the output is a name read_enum accepts.
template <class Enum, std::size_t N>
void write_enum(JsonWriter& writer, Enum value, const std::array<const char*, N>& names) {
    auto index = static_cast<std::size_t>(value);
    writer.string(index < N ? names[index] : names[0]);
}

// Each table must follow the numeric order of its enum, since index and value are cast into each
// other. Changing a spelling makes read_enum reject values saved under the old one.
constexpr std::array<const char*, 6> LANGUAGE_NAMES = {"en", "es", "fr", "de", "pt", "it"};
constexpr std::array<const char*, 2> CODE_LENGTH_NAMES = {"Six", "Eight"};
constexpr std::array<const char*, 9> ANCHOR_NAMES = {"TopLeft",    "Top",    "TopRight",    "Left",  "Right",
                                                     "BottomLeft", "Bottom", "BottomRight", "Custom"};
constexpr std::array<const char*, 4> FRIEND_STATE_NAMES = {"Mutual", "Sent", "Received", "Ignored"};
constexpr std::array<const char*, 3> AVAILABILITY_NAMES = {"Available", "Away", "DoNotDisturb"};
constexpr std::array<const char*, 4> BACKDROP_NAMES = {"None", "Card", "Banner", "Image"};

// Empty text passes, so outside the Invite form an empty secret is read as clear text.
bool all_hex_digits(std::string_view text) {
    for (char c : text) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto bytes = encoding::base64_decode(text);
    if (bytes.is_error()) return std::nullopt;
    return bytes.release_value();
}

// A stored protected value: opened when the key allows, else kept as it is.
SecretText open_stored(const std::string& stored, const std::vector<std::uint8_t>& blob, ReadContext& context) {
    const platform::DataProtection* protection = context.protection.get();
    if (protection != nullptr) {
        auto plain = protection->unprotect(blob);
        if (plain.has_value()) {
            const SecureBytes& bytes = plain.value();
            return SecretText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
    }
    // Reached without a protection and also when unprotect fails. Keeping the stored text lets
    // write_value put it back as it was, so a save does not destroy a secret that cannot be opened
    // now.
    return SecretText::opaque(stored);
}

}  // namespace

// Opens the protection on the first call only. A failure is remembered with its reason, and later
// calls return null without trying again. The pointer refers to a member of the slot, so it must
// not outlive the slot.
const platform::DataProtection* ProtectionSlot::get() {
    if (!m_tried) {
        m_tried = true;
        if (!m_folder) {
            m_failure = std::string(tr("the data folder was not found"));
        } else {
            auto opened = platform::DataProtection::open(*m_folder, m_mode);
            if (opened.has_value()) {
                m_protection.emplace(opened.release_value());
            } else {
                m_failure = opened.error().text;
            }
        }
    }
    return m_protection ? &*m_protection : nullptr;
}

Failure<Error> read_error(std::string text) { return fail(Error{std::move(text)}); }

Failure<Error> type_error(const JsonValue& value, const char* expected) {
    return read_error("invalid type: " + describe(value) + ", expected " + expected);
}

// Nothing is converted from other kinds: 1 and "true" are type errors.
ReadResult read_value(const JsonValue& value, bool& out, ReadContext&, Form) {
    if (value.kind != Kind::Bool) return type_error(value, "a boolean");
    out = value.boolean;
    return {};
}

ReadResult read_value(const JsonValue& value, float& out, ReadContext&, Form) {
    if (!value.is_number()) return type_error(value, "f32");
    double number = value.as_double();
    // Out of the float range: an infinity, which the callers clamp or drop.
    if (number > FLT_MAX) {
        // 1e39 is above FLT_MAX, about 3.4e38, and ends here. Casting such a double to float is
        // undefined behaviour, so the range is tested before the cast.
        out = INFINITY;
    } else if (number < -FLT_MAX) {
        out = -INFINITY;
    } else {
        out = static_cast<float>(number);
    }
    return {};
}

ReadResult read_value(const JsonValue& value, std::uint64_t& out, ReadContext&, Form) {
    return read_unsigned(value, out, UINT64_MAX, "u64");
}
ReadResult read_value(const JsonValue& value, std::uint32_t& out, ReadContext&, Form) {
    return read_unsigned(value, out, UINT32_MAX, "u32");
}
ReadResult read_value(const JsonValue& value, std::uint16_t& out, ReadContext&, Form) {
    return read_unsigned(value, out, UINT16_MAX, "u16");
}
ReadResult read_value(const JsonValue& value, std::uint8_t& out, ReadContext&, Form) {
    return read_unsigned(value, out, UINT8_MAX, "u8");
}

ReadResult read_value(const JsonValue& value, std::string& out, ReadContext&, Form) {
    if (value.kind != Kind::String) return type_error(value, "a string");
    out = value.text;
    return {};
}

ReadResult read_value(const JsonValue& value, UserId& out, ReadContext&, Form) {
    if (value.kind != Kind::String) return type_error(value, "a string");
    auto id = decode_id_text(value.text);
    if (!id) return read_error("that Tolvenar ID is not valid");
    out = *id;
    return {};
}

// The form decides how clear and protected text are told apart. An invite is clear unless it
// decodes to bytes that is_protected_blob recognises. Otherwise hex digits mean clear text, valid
// base64 is tried as a blob, and the rest is kept opaque.
ReadResult read_value(const JsonValue& value, SecretText& out, ReadContext& context, Form form) {
    if (value.kind != Kind::String) return type_error(value, "a string");
    const std::string& stored = value.text;
    if (form == Form::Invite) {
        auto blob = decode_base64(stored);
        if (blob && platform::is_protected_blob(*blob)) {
            out = open_stored(stored, *blob, context);
        } else {
            out = SecretText(stored);
        }
        return {};
    }
    // Must come before the base64 step, because hex digits belong to that alphabet too: "deadbeef"
    // would decode to six bytes and be treated as a blob.
    if (all_hex_digits(stored)) {
        out = SecretText(stored);
        return {};
    }
    auto blob = decode_base64(stored);
    out = blob ? open_stored(stored, *blob, context) : SecretText::opaque(stored);
    return {};
}

// TRY returns at the first error, so when y fails x has already been replaced; out is meaningful
// only on success.
ReadResult read_value(const JsonValue& value, Point& out, ReadContext& context, Form form) {
    if (value.kind != Kind::Array) return type_error(value, "a pair");
    if (value.items.size() != 2) {
        return read_error("invalid length " + std::to_string(value.items.size()) + ", expected a tuple of size 2");
    }
    TRY(read_value(value.items[0], out.x, context, form));
    TRY(read_value(value.items[1], out.y, context, form));
    return {};
}

// read_enum does not tie a table to its enum, and a wrong table would still compile. Each reader
// must name the same table as its writer below.
ReadResult read_value(const JsonValue& value, Language& out, ReadContext&, Form) {
    return read_enum(value, out, LANGUAGE_NAMES);
}
ReadResult read_value(const JsonValue& value, CodeLength& out, ReadContext&, Form) {
    return read_enum(value, out, CODE_LENGTH_NAMES);
}
ReadResult read_value(const JsonValue& value, CompactAnchor& out, ReadContext&, Form) {
    return read_enum(value, out, ANCHOR_NAMES);
}
ReadResult read_value(const JsonValue& value, FriendState& out, ReadContext&, Form) {
    return read_enum(value, out, FRIEND_STATE_NAMES);
}
ReadResult read_value(const JsonValue& value, Availability& out, ReadContext&, Form) {
    return read_enum(value, out, AVAILABILITY_NAMES);
}
ReadResult read_value(const JsonValue& value, BackdropKind& out, ReadContext&, Form) {
    return read_enum(value, out, BACKDROP_NAMES);
}

void write_value(JsonWriter& writer, bool value, WriteContext&, Form) { writer.boolean(value); }
void write_value(JsonWriter& writer, float value, WriteContext&, Form) { writer.float_number(value); }
void write_value(JsonWriter& writer, std::uint64_t value, WriteContext&, Form) { writer.unsigned_number(value); }
void write_value(JsonWriter& writer, std::uint32_t value, WriteContext&, Form) { writer.unsigned_number(value); }
void write_value(JsonWriter& writer, std::uint16_t value, WriteContext&, Form) { writer.unsigned_number(value); }
void write_value(JsonWriter& writer, std::uint8_t value, WriteContext&, Form) { writer.unsigned_number(value); }
void write_value(JsonWriter& writer, const std::string& value, WriteContext&, Form) { writer.string(value); }
void write_value(JsonWriter& writer, const UserId& value, WriteContext&, Form) {
    writer.string(write_id_text(value));
}

void write_value(JsonWriter& writer, const SecretText& value, WriteContext& context, Form) {
    // Opaque text is already in its stored form, and protecting it again would wrap it twice.
    // Testing it first also lets it be saved when no protection can be opened.
    if (value.is_opaque()) {
        writer.string(value.view());
        return;
    }
    const platform::DataProtection* protection = context.protection.get();
    if (protection == nullptr) {
        // Never written in clear: the save fails instead.
        if (!context.error) context.error = context.protection.failure();
        // The null fills the value's place so the JSON stays well formed. The first failure
        // recorded in the context is the one kept.
        writer.null();
        return;
    }
    std::string_view plain = value.view();
    auto blob = protection->protect({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    writer.string(encoding::base64_encode(blob));
}

// Both coordinates are checked before the array opens, so no half pair is written. JSON has no
// infinity: a point read from [1e39, 5] has an infinite x and is written as null.
void write_value(JsonWriter& writer, const std::optional<Point>& value, WriteContext&, Form) {
    if (!value || !std::isfinite(value->x) || !std::isfinite(value->y)) {
        writer.null();
        return;
    }
    writer.begin_array();
    writer.float_number(value->x);
    writer.float_number(value->y);
    writer.end_array();
}

void write_value(JsonWriter& writer, Language value, WriteContext&, Form) {
    write_enum(writer, value, LANGUAGE_NAMES);
}
void write_value(JsonWriter& writer, CodeLength value, WriteContext&, Form) {
    write_enum(writer, value, CODE_LENGTH_NAMES);
}
void write_value(JsonWriter& writer, CompactAnchor value, WriteContext&, Form) {
    write_enum(writer, value, ANCHOR_NAMES);
}
void write_value(JsonWriter& writer, FriendState value, WriteContext&, Form) {
    write_enum(writer, value, FRIEND_STATE_NAMES);
}
void write_value(JsonWriter& writer, Availability value, WriteContext&, Form) {
    write_enum(writer, value, AVAILABILITY_NAMES);
}
void write_value(JsonWriter& writer, BackdropKind value, WriteContext&, Form) {
    write_enum(writer, value, BACKDROP_NAMES);
}

}  // namespace tolvenar::settings_store::codec
