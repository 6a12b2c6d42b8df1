// write_value/read_value: one call per field, whatever its kind. Included
// by compact.h; not meant to be included alone.
//
// Kinds and their encodings:
//   bool, u8                    one byte
//   u16, u32, u64               varint with the width's bounds
//   i16, i32, i64               zigzag, then the varint of that width
//   std::string                 text (checked as UTF-8 when read)
//   std::vector<std::uint8_t>   byte string
//   std::array<std::uint8_t, N>, SecretArray<N>   the bytes raw
//   std::array<T, N>            N values, no count
//   std::optional<T>            0, or 1 and the value
//   std::vector<T>, std::set<T> count, then the elements (a set ascending)
//   enums                       the variant index as a u32 varint; the enum's
//                               namespace declares
//                               `constexpr std::uint32_t compact_enum_count(E)`
//                               and its values run 0 .. count-1
//   std::variant<Ts...>         the index as a u32 varint, then the alternative
//   std::monostate              nothing
//   records                     TOLVENAR_COMPACT_FIELDS(...) in the struct
//   anything else               free functions found by argument lookup:
//                               void compact_write(CompactWriter&, const T&);
//                               CompactResult<void> compact_read(CompactReader&, T&);
#pragma once

#include <concepts>

namespace tolvenar::codec {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {};

template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsSecretArray : std::false_type {};
template <std::size_t N>
struct IsSecretArray<SecretArray<N>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <class T>
concept HasCustomWrite = requires(CompactWriter& w, const T& v) { compact_write(w, v); };
template <class T>
concept HasCustomRead = requires(CompactReader& r, T& v) {
    { compact_read(r, v) } -> std::same_as<CompactResult<void>>;
};
template <class T>
concept HasFields = requires(T& v, const T& c) {
    v.compact_fields();
    c.compact_fields();
};
template <class T>
concept CompactEnum = std::is_enum_v<T> && requires(T v) {
    { compact_enum_count(v) } -> std::convertible_to<std::uint32_t>;
};

template <class T>
inline constexpr bool always_false = false;

template <class T>
constexpr bool holds_secret_type();

template <class Fields>
struct FieldsHoldSecret;
template <class... Fs>
struct FieldsHoldSecret<std::tuple<Fs...>> {
    static constexpr bool value = (holds_secret_type<std::remove_cvref_t<Fs>>() || ...);
};

template <class Variant>
struct AlternativesHoldSecret;
template <class... Ts>
struct AlternativesHoldSecret<std::variant<Ts...>> {
    static constexpr bool value = (holds_secret_type<Ts>() || ...);
};

template <class T>
constexpr bool holds_secret_type() {
    if constexpr (std::is_same_v<T, SecureBytes> || IsSecretArray<T>::value) {
        return true;
    } else if constexpr (IsOptional<T>::value || IsVector<T>::value || IsSet<T>::value || IsArray<T>::value) {
        return holds_secret_type<typename T::value_type>();
    } else if constexpr (IsVariant<T>::value) {
        return AlternativesHoldSecret<T>::value;
    } else if constexpr (HasFields<T>) {
        return FieldsHoldSecret<decltype(std::declval<const T&>().compact_fields())>::value;
    } else {
        return false;
    }
}

}  // namespace detail

// Whether a value of type T can carry key material: a SecretArray or
// SecureBytes anywhere among its fields. Such values are encoded and
// decoded through buffers that are zeroed before they are let go.
template <class T>
inline constexpr bool can_hold_secret = detail::holds_secret_type<T>();

// Whether this value carries key material; for a message set, whether the
// message it holds does, so that only those pay for the wiping.
template <class T>
bool holds_secret(const T& value) {
    if constexpr (!can_hold_secret<T>) {
        return false;
    } else if constexpr (detail::IsVariant<T>::value) {
        return std::visit([](const auto& alternative) { return holds_secret(alternative); }, value);
    } else {
        return true;
    }
}

template <class T>
void write_value(CompactWriter& w, const T& value);
template <class T>
CompactResult<void> read_value(CompactReader& r, T& out);

// Reads into each target in turn, stopping at the first error.
template <class... Ts>
CompactResult<void> read_values(CompactReader& r, Ts&... targets) {
    CompactResult<void> result;
    (void)((result = read_value(r, targets), result.has_value()) && ...);
    return result;
}

template <class... Ts>
void write_values(CompactWriter& w, const Ts&... values) {
    (write_value(w, values), ...);
}

// A value read by kind, for codecs that build their result field by field.
template <class T>
CompactResult<T> read_as(CompactReader& r) {
    T value{};
    auto result = read_value(r, value);
    if (!result) return fail(result.error());
    return value;
}

namespace detail {

template <class T>
CompactResult<void> assign(CompactResult<T>&& read, T& out) {
    if (!read) return fail(read.error());
    out = read.release_value();
    return {};
}

template <class Variant, std::size_t I>
CompactResult<void> read_alternative(CompactReader& r, Variant& out) {
    auto& alternative = out.template emplace<I>();
    return read_value(r, alternative);
}

template <class Variant, std::size_t... I>
CompactResult<void> read_variant(CompactReader& r, Variant& out, std::uint32_t index,
                                 std::index_sequence<I...>) {
    using Reader = CompactResult<void> (*)(CompactReader&, Variant&);
    static constexpr Reader readers[] = {&read_alternative<Variant, I>...};
    return readers[index](r, out);
}

// Reads `count` elements through `add`, reserving by the advance rule.
template <class Element, class Container, class Add>
CompactResult<void> read_elements(CompactReader& r, Container& out, Add add) {
    auto count = r.read_seq_len();
    if (!count) return fail(count.error());
    if constexpr (requires { out.reserve(std::size_t{}); })
        out.reserve(r.advance_reserve(*count, sizeof(Element)));
    const bool beyond_input = *count > r.remaining();
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::size_t before = r.position();
        Element element{};
        auto read = read_value(r, element);
        if (!read) return read;
        // An element that takes no bytes cannot run the input out, so a
        // count beyond it would loop for ever.
        if (beyond_input && r.position() == before) return fail(CompactError::UnexpectedEnd);
        add(std::move(element));
    }
    return {};
}

}  // namespace detail

template <class T>
void write_value(CompactWriter& w, const T& value) {
    if constexpr (detail::HasCustomWrite<T>) {
        compact_write(w, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.write_bool(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        w.write_u8(value);
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                         std::is_same_v<T, std::uint64_t>) {
        w.write_varint_u64(value);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        w.write_i16(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        w.write_i32(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.write_i64(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.write_text(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        w.write_bytes(value);
    } else if constexpr (detail::IsSecretArray<T>::value) {
        w.write_raw(value.bytes());
    } else if constexpr (detail::IsArray<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
            w.write_raw(value);
        } else {
            for (const auto& element : value) write_value(w, element);
        }
    } else if constexpr (detail::IsOptional<T>::value) {
        w.write_option_tag(value.has_value());
        if (value) write_value(w, *value);
    } else if constexpr (detail::IsVector<T>::value || detail::IsSet<T>::value) {
        w.write_seq_len(value.size());
        for (const auto& element : value) write_value(w, element);
    } else if constexpr (detail::CompactEnum<T>) {
        w.write_variant_index(static_cast<std::uint32_t>(value));
    } else if constexpr (detail::IsVariant<T>::value) {
        w.write_variant_index(static_cast<std::uint32_t>(value.index()));
        std::visit([&w](const auto& alternative) { write_value(w, alternative); }, value);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
    } else if constexpr (detail::HasFields<T>) {
        std::apply([&w](const auto&... fields) { (write_value(w, fields), ...); }, value.compact_fields());
    } else {
        static_assert(detail::always_false<T>, "no compact encoding for this type");
    }
}

template <class T>
CompactResult<void> read_value(CompactReader& r, T& out) {
    if constexpr (detail::HasCustomRead<T>) {
        return compact_read(r, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::assign(r.read_bool(), out);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return detail::assign(r.read_u8(), out);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return detail::assign(r.read_u16(), out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return detail::assign(r.read_u32(), out);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return detail::assign(r.read_u64(), out);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return detail::assign(r.read_i16(), out);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return detail::assign(r.read_i32(), out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return detail::assign(r.read_i64(), out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::assign(r.read_text(), out);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        return detail::assign(r.read_byte_vec(), out);
    } else if constexpr (detail::IsSecretArray<T>::value) {
        auto raw = r.read_raw(T::size());
        if (!raw) return fail(raw.error());
        for (std::size_t i = 0; i < T::size(); ++i) out.mutable_bytes()[i] = (*raw)[i];
        return {};
    } else if constexpr (detail::IsArray<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
            return detail::assign(r.read_array<std::tuple_size_v<T>>(), out);
        } else {
            for (auto& element : out) {
                auto read = read_value(r, element);
                if (!read) return read;
            }
            return {};
        }
    } else if constexpr (detail::IsOptional<T>::value) {
        auto present = r.read_option_tag();
        if (!present) return fail(present.error());
        if (!*present) {
            out.reset();
            return {};
        }
        return read_value(r, out.emplace());
    } else if constexpr (detail::IsVector<T>::value) {
        out.clear();
        using Element = typename T::value_type;
        return detail::read_elements<Element>(r, out, [&out](Element&& e) { out.push_back(std::move(e)); });
    } else if constexpr (detail::IsSet<T>::value) {
        out.clear();
        using Element = typename T::value_type;
        return detail::read_elements<Element>(r, out, [&out](Element&& e) { out.insert(std::move(e)); });
    } else if constexpr (detail::CompactEnum<T>) {
        auto index = r.read_variant_index(static_cast<std::uint32_t>(compact_enum_count(T{})));
        if (!index) return fail(index.error());
        out = static_cast<T>(*index);
        return {};
    } else if constexpr (detail::IsVariant<T>::value) {
        constexpr std::size_t count = std::variant_size_v<T>;
        auto index = r.read_variant_index(static_cast<std::uint32_t>(count));
        if (!index) return fail(index.error());
        return detail::read_variant(r, out, *index, std::make_index_sequence<count>{});
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        return {};
    } else if constexpr (detail::HasFields<T>) {
        return std::apply([&r](auto&... fields) { return read_values(r, fields...); }, out.compact_fields());
    } else {
        static_assert(detail::always_false<T>, "no compact decoding for this type");
    }
}

// The exact number of bytes write_value appends for `value`: the same walk
// over the fields, adding lengths instead of copying bytes. It follows
// write_value kind by kind (the message tests check that both agree for
// every message); custom codecs are run into a counting writer.
template <class T>
std::size_t encoded_size(const T& value) {
    if constexpr (detail::HasCustomWrite<T>) {
        CompactWriter counter = CompactWriter::counting();
        compact_write(counter, value);
        return counter.size();
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t>) {
        return 1;
    } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                         std::is_same_v<T, std::uint64_t>) {
        return varint_length(value);
    } else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
                         std::is_same_v<T, std::int64_t>) {
        using U = std::make_unsigned_t<T>;
        const auto zigzag = static_cast<U>(static_cast<U>(static_cast<U>(value) << 1) ^
                                           static_cast<U>(value >> (sizeof(T) * 8 - 1)));
        return varint_length(zigzag);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::uint8_t>>) {
        return varint_length(value.size()) + value.size();
    } else if constexpr (detail::IsSecretArray<T>::value) {
        return T::size();
    } else if constexpr (detail::IsArray<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
            return std::tuple_size_v<T>;
        } else {
            std::size_t size = 0;
            for (const auto& element : value) size += encoded_size(element);
            return size;
        }
    } else if constexpr (detail::IsOptional<T>::value) {
        return 1 + (value ? encoded_size(*value) : 0);
    } else if constexpr (detail::IsVector<T>::value || detail::IsSet<T>::value) {
        std::size_t size = varint_length(value.size());
        for (const auto& element : value) size += encoded_size(element);
        return size;
    } else if constexpr (detail::CompactEnum<T>) {
        return varint_length(static_cast<std::uint32_t>(value));
    } else if constexpr (detail::IsVariant<T>::value) {
        return varint_length(value.index()) +
               std::visit([](const auto& alternative) { return encoded_size(alternative); }, value);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        return 0;
    } else if constexpr (detail::HasFields<T>) {
        return std::apply([](const auto&... fields) { return (std::size_t{0} + ... + encoded_size(fields)); },
                          value.compact_fields());
    } else {
        static_assert(detail::always_false<T>, "no compact encoding for this type");
    }
}

// write_value into a buffer grown once to the value's size. Grown by
// doubling, a large message would copy itself at every step, and blocks
// past the allocator's mmap threshold come as fresh pages each time.
template <class T>
void write_sized(CompactWriter& w, const T& value) {
    if constexpr (detail::IsVariant<T>::value && !detail::HasCustomWrite<T>) {
        // One dispatch on the message kind for both passes.
        std::visit(
            [&w, index = static_cast<std::uint32_t>(value.index())](const auto& alternative) {
                w.reserve(w.size() + varint_length(index) + encoded_size(alternative));
                w.write_variant_index(index);
                write_value(w, alternative);
            },
            value);
    } else {
        w.reserve(w.size() + encoded_size(value));
        write_value(w, value);
    }
}

// A whole value into a fresh buffer, or the first encoding error.
template <class T>
CompactResult<std::vector<std::uint8_t>> encode_compact(const T& value) {
    CompactWriter w;
    write_sized(w, value);
    if (auto error = w.error()) return fail(*error);
    return w.take();
}

// A whole value from the start of `bytes`; bytes after it are ignored.
template <class T>
CompactResult<T> decode_compact(std::span<const std::uint8_t> bytes) {
    CompactReader r(bytes);
    return read_as<T>(r);
}

}  // namespace tolvenar::codec
