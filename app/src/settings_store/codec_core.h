// The machinery behind the settings file's record forms: each record lists
// its fields once (key, member, when it is written, whether it is required)
// and the generic reader and writer below work from that list. Internal to
// the settings store.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/data_protection.h"
#include "settings_store/json_value.h"
#include "settings_store/json_writer.h"
#include "settings_store/stored.h"
#include "wire/sanitize.h"

namespace tolvenar::settings_store::codec {

// How a text field is kept in the file.
enum class Form : std::uint8_t {
    // Form travels from a field's entry down through optionals, vectors and arrays to the
    // innermost value. Among the single-value overloads declared below, only the SecretText pair
    // names the parameter.
    Plain,
    KeyMaterial,  // protected; hexadecimal digits read as the older plain form
    Invite,       // protected; read as protected only when it is a whole blob
};

// IfSet leaves the key out when is_set says the value is empty. A member type that is_set does not
// accept is written even with IfSet.
enum class When : std::uint8_t { Always, IfSet };
// Used in reading only. An absent Optional field keeps the default from the record's own
// initialiser, while an absent Required one makes the whole read fail.
enum class Need : std::uint8_t { Optional, Required };

// One entry in a record's list. Its place in the tuple is also its place in the array form, so
// reordering or inserting entries changes what an array-form record means, while the object form
// goes by key alone.
template <class Record, class T>
struct Field {
    // Only the pointer is kept, so the text must outlive the list, as a string literal does.
    const char* key;
    T Record::*member;
    When when = When::Always;
    Need need = Need::Optional;
    Form form = Form::Plain;
};

// Deduces Record and T from the member pointer, so a list entry need not spell them out. The
// defaults describe a plain field that is written each time and may be absent on reading.
template <class Record, class T>
constexpr Field<Record, T> field(const char* key, T Record::*member, When when = When::Always,
                                 Need need = Need::Optional, Form form = Form::Plain) {
    return {key, member, when, need, form};
}

// Protection is opened on first use: a record without secrets never needs
// the key file, and reading never creates it.
class ProtectionSlot {
public:
    // Stores the folder and the mode and opens nothing; that waits for get().
    ProtectionSlot(std::optional<std::filesystem::path> folder, platform::KeyMode mode)
        : m_folder(std::move(folder)), m_mode(mode) {}
    // None (with the reason kept) when the key cannot be had.
    const platform::DataProtection* get();
    const std::string& failure() const { return m_failure; }

private:
    std::optional<std::filesystem::path> m_folder;
    platform::KeyMode m_mode;
    std::optional<platform::DataProtection> m_protection;
    bool m_tried = false;
    std::string m_failure;
};

// Passed by reference through the nested read_value calls, so the records inside a record share
// one protection slot.
struct ReadContext {
    ProtectionSlot protection;
};

// write_value returns nothing, so a failure deep inside a nested record can reach the caller only
// through this context. The text in the writer is fit to be stored only when error is still empty.
struct WriteContext {
    ProtectionSlot protection;
    // The first failure; the writer goes on and the caller checks this.
    std::optional<std::string> error;
};

using ReadResult = Result<void>;

// Both helpers give a Failure, which a function returning ReadResult can return directly.
Failure<Error> read_error(std::string text);
// The expected text is a noun phrase such as "a sequence", or the record's name when read_record
// calls it.
Failure<Error> type_error(const JsonValue& value, const char* expected);

// Primitive forms, declared before the templates that use them.
ReadResult read_value(const JsonValue& value, bool& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, float& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, std::uint64_t& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, std::uint32_t& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, std::uint16_t& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, std::uint8_t& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, std::string& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, UserId& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, SecretText& out, ReadContext&, Form form);
// An optional Point is read through the optional template below, which handles null itself and
// calls this for the rest.
ReadResult read_value(const JsonValue& value, Point& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, Language& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, CodeLength& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, CompactAnchor& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, FriendState& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, Availability& out, ReadContext&, Form);
ReadResult read_value(const JsonValue& value, BackdropKind& out, ReadContext&, Form);

void write_value(JsonWriter& writer, bool value, WriteContext&, Form);
void write_value(JsonWriter& writer, float value, WriteContext&, Form);
void write_value(JsonWriter& writer, std::uint64_t value, WriteContext&, Form);
void write_value(JsonWriter& writer, std::uint32_t value, WriteContext&, Form);
void write_value(JsonWriter& writer, std::uint16_t value, WriteContext&, Form);
void write_value(JsonWriter& writer, std::uint8_t value, WriteContext&, Form);
void write_value(JsonWriter& writer, const std::string& value, WriteContext&, Form);
void write_value(JsonWriter& writer, const UserId& value, WriteContext&, Form);
void write_value(JsonWriter& writer, const SecretText& value, WriteContext&, Form form);
// Takes the optional itself. A non-template overload wins over the optional template below, so
// this function also decides how an absent Point is written.
void write_value(JsonWriter& writer, const std::optional<Point>& value, WriteContext&, Form);
void write_value(JsonWriter& writer, Language value, WriteContext&, Form);
void write_value(JsonWriter& writer, CodeLength value, WriteContext&, Form);
void write_value(JsonWriter& writer, CompactAnchor value, WriteContext&, Form);
void write_value(JsonWriter& writer, FriendState value, WriteContext&, Form);
void write_value(JsonWriter& writer, Availability value, WriteContext&, Form);
void write_value(JsonWriter& writer, BackdropKind value, WriteContext&, Form);

// Nested records, defined in records_codec.cpp.
#define TOLVENAR_RECORD_CODEC(Type)                                                  \
    ReadResult read_value(const JsonValue& value, Type& out, ReadContext&, Form); \
    void write_value(JsonWriter& writer, const Type& value, WriteContext&, Form);
// Each line declares the reader and writer of one record type, which lets the templates below
// handle it as a member, in an optional or in a vector.
TOLVENAR_RECORD_CODEC(LinkedDevice)
TOLVENAR_RECORD_CODEC(Hotkey)
TOLVENAR_RECORD_CODEC(SavedRoom)
TOLVENAR_RECORD_CODEC(Friend)
TOLVENAR_RECORD_CODEC(FriendNote)
TOLVENAR_RECORD_CODEC(FriendVolume)
TOLVENAR_RECORD_CODEC(Signed)
TOLVENAR_RECORD_CODEC(Backdrop)
TOLVENAR_RECORD_CODEC(SavedCommunity)
TOLVENAR_RECORD_CODEC(Decor)
TOLVENAR_RECORD_CODEC(Appearance)
TOLVENAR_RECORD_CODEC(Progress)
#undef TOLVENAR_RECORD_CODEC

template <class T>
ReadResult read_value(const JsonValue& value, std::optional<T>& out, ReadContext& context, Form form) {
    // Null clears a value that the record's default may have put there, whereas an absent key
    // leaves that default alone.
    if (value.kind == JsonValue::Kind::Null) {
        out.reset();
        return {};
    }
    // Read into a temporary so that a failure, which TRY returns at once, leaves out unchanged.
    T inner{};
    TRY(read_value(value, inner, context, form));
    out = std::move(inner);
    return {};
}

template <class T>
ReadResult read_value(const JsonValue& value, std::vector<T>& out, ReadContext& context, Form form) {
    // A single value is not taken as a list of one; only a JSON array will do, and an empty one
    // gives an empty vector.
    if (value.kind != JsonValue::Kind::Array) return type_error(value, "a sequence");
    // The elements are gathered here and replace the old content of out only after the last one
    // has been read. One bad element refuses the whole list.
    std::vector<T> items;
    items.reserve(value.items.size());
    for (const JsonValue& item : value.items) {
        T inner{};
        TRY(read_value(item, inner, context, form));
        items.push_back(std::move(inner));
    }
    out = std::move(items);
    return {};
}

template <std::size_t N>
ReadResult read_value(const JsonValue& value, std::array<std::uint8_t, N>& out, ReadContext& context, Form form) {
    if (value.kind != JsonValue::Kind::Array) return type_error(value, "an array of bytes");
    // The length must match exactly: 31 items for N = 32 give "invalid length 31, expected an
    // array of length 32".
    if (value.items.size() != N) {
        return read_error("invalid length " + std::to_string(value.items.size()) + ", expected an array of length " +
                          std::to_string(N));
    }
    // Fills out directly, so a failure midway leaves the earlier bytes changed. read_record and
    // the optional and vector readers pass a temporary, which keeps this from their callers.
    for (std::size_t i = 0; i < N; ++i) TRY(read_value(value.items[i], out[i], context, form));
    return {};
}

// Null appears only for a field written with When::Always or for an element of a list; with IfSet,
// write_record drops the key before coming here.
template <class T>
void write_value(JsonWriter& writer, const std::optional<T>& value, WriteContext& context, Form form) {
    if (value.has_value()) {
        write_value(writer, *value, context, form);
    } else {
        writer.null();
    }
}

template <class T>
void write_value(JsonWriter& writer, const std::vector<T>& values, WriteContext& context, Form form) {
    writer.begin_array();
    for (const T& value : values) write_value(writer, value, context, form);
    writer.end_array();
}

// One array element per byte, the shape that the fixed-length reader above expects.
template <std::size_t N>
void write_value(JsonWriter& writer, const std::array<std::uint8_t, N>& values, WriteContext& context, Form form) {
    writer.begin_array();
    for (std::uint8_t value : values) write_value(writer, value, context, form);
    writer.end_array();
}

// Whether a key written only when set is set.
template <class T>
bool is_set(const std::optional<T>& value) {
    // Only presence counts: an optional that holds false or 0 is set and gets written.
    return value.has_value();
}
template <class T>
bool is_set(const std::vector<T>& value) {
    return !value.empty();
}
// IfSet loses nothing only where the value left out equals the member's default. A bool that
// defaults to true and is saved as false would lose its key and come back true.
inline bool is_set(bool value) { return value; }
// Wider integers have no overload of their own: a 32-bit value converts equally well to bool and
// to this type, the call is ambiguous, and write_record therefore writes the key even when the
// value is 0.
inline bool is_set(std::uint16_t value) { return value != 0; }
inline bool is_set(const Decor& value) { return !wire::decor_is_empty(value); }
inline bool is_set(const Appearance& value) { return value.accent.has_value() || value.css; }

// The comma fold runs left to right, so index is the field's place in the tuple. The visitor must
// be generic, as each entry may have its own type, and it cannot stop the walk, which is why the
// callers test their own error flag.
template <class Tuple, class Visit>
void for_each_field(const Tuple& fields, Visit&& visit) {
    std::apply([&](const auto&... each) {
        std::size_t index = 0;
        (visit(each, index++), ...);
    }, fields);
}

// Reads a record from an object (members by name, unknown keys skipped, a
// key twice refused, required keys checked) or from an array (values by
// position, trailing ones left out where they have a default).
template <class Record, class Tuple>
ReadResult read_record(const JsonValue& value, Record& out, ReadContext& context, const Tuple& fields,
                       const char* record_name) {
    constexpr std::size_t count = std::tuple_size_v<Tuple>;
    // Starts from the record's defaults, which is what fields not given end up with. The caller's
    // record is replaced only at the end, so a failed read leaves it as it was.
    Record record{};
    std::optional<Error> error;
    if (value.kind == JsonValue::Kind::Object) {
        // One bit per field, by position in the list; it serves both the duplicate check and the
        // check for missing keys.
        std::bitset<count> seen;
        for (const JsonMember& member : value.members) {
            if (error) break;
            for_each_field(fields, [&](const auto& f, std::size_t index) {
                if (error || member.key != f.key) return;
                // Tested before the value is read, so a repeated key is reported as such even when
                // its second value is also malformed. Repeated unknown keys match no field and
                // pass unnoticed.
                if (seen[index]) {
                    error = Error{std::string("duplicate field `") + f.key + "`"};
                    return;
                }
                // Set whatever the value is, so a required key holding null counts as given;
                // whether null is acceptable is left to read_value.
                seen[index] = true;
                auto read = read_value(member.value, record.*(f.member), context, f.form);
                if (read.is_error()) error = read.release_error();
            });
        }
        if (!error) {
            // Runs only when the members themselves read well, and reports the first missing field
            // in list order.
            for_each_field(fields, [&](const auto& f, std::size_t index) {
                if (!error && !seen[index] && f.need == Need::Required) {
                    error = Error{std::string("missing field `") + f.key + "`"};
                }
            });
        }
    } else if (value.kind == JsonValue::Kind::Array) {
        std::size_t given = value.items.size();
        if (given > count) {
            return read_error("invalid length " + std::to_string(given) + ", expected " + record_name + " with " +
                              std::to_string(count) + " elements");
        }
        for_each_field(fields, [&](const auto& f, std::size_t index) {
            if (error) return;
            // With three fields and two values given, indexes 0 and 1 are read; the third keeps
            // its default if Optional, or fails with "invalid length 2" if Required.
            if (index < given) {
                auto read = read_value(value.items[index], record.*(f.member), context, f.form);
                if (read.is_error()) error = read.release_error();
            } else if (f.need == Need::Required) {
                error = Error{"invalid length " + std::to_string(given) + ", expected " + record_name + " with " +
                              std::to_string(count) + " elements"};
            }
        });
    } else {
        return type_error(value, record_name);
    }
    if (error) return fail(std::move(*error));
    out = std::move(record);
    return {};
}

// Writes the object form only, with keys in list order; the array form is accepted on reading but
// not produced here.
template <class Record, class Tuple>
void write_record(JsonWriter& writer, const Record& record, WriteContext& context, const Tuple& fields) {
    // Built once per record type and list, and used only to replace non-finite floats, so a float
    // member's default must itself be finite.
    static const Record defaults{};
    writer.begin_object();
    for_each_field(fields, [&](const auto& f, std::size_t) {
        const auto& value = record.*(f.member);
        if constexpr (requires { is_set(value); }) {
            // Leaves the visitor for this field only; the walk goes on with the next one. It must
            // come before the key is written, since a key without a value would spoil the JSON.
            if (f.when == When::IfSet && !is_set(value)) return;
        }
        writer.key(f.key);
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, float>) {
            // A non-finite float has no JSON form the reader takes back.
            write_value(writer, std::isfinite(value) ? value : defaults.*(f.member), context, f.form);
        } else {
            write_value(writer, value, context, f.form);
        }
    });
    writer.end_object();
}

}  // namespace tolvenar::settings_store::codec
