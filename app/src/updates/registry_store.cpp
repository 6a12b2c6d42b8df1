/*
 * Keeps registry-like values in one JSON file: an object whose members are full key paths, each
 * holding an object of named values. Nothing is cached, so each read parses the file, and each
 * change loads it, alters the tree in memory and saves the whole of it. Key paths are stored flat,
 * not nested, which is why deleting a tree compares path prefixes. Deletions that find nothing to
 * delete succeed without writing.
 */
#include "updates/registry_store.h"

#include <nlohmann/json.hpp>

#include "platform/data_folder.h"
#include "util/strict_json.h"

namespace tolvenar::updates {

namespace {

// 1 << 20 is 1,048,576 bytes, the bound handed to read_whole_file.
constexpr std::size_t REGISTRY_FILE_MAX = 1 << 20;

// The whole store; an unreadable or broken file reads as empty, and the next
// write starts it anew.
nlohmann::json load_registry(const std::filesystem::path& file) {
    auto bytes = platform::read_whole_file(file, REGISTRY_FILE_MAX);
    if (!bytes) return nlohmann::json::object();
    const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    auto parsed = util::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return nlohmann::json::object();
    return std::move(*parsed);
}

bool save_registry(const std::filesystem::path& file, const nlohmann::json& store) {
    if (platform::create_private_dir(file.parent_path()).is_error()) return false;
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8; building the text before the write means
        // such a failure leaves the stored file as it was.
        text = store.dump(2) + "\n";
    } catch (...) {
        return false;  // a text that is not UTF-8
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return !platform::write_file_atomic(file, bytes).is_error();
}

// A key's default value is stored under the empty name, so passing no name and passing an empty
// one reach the same value.
std::string value_name(std::optional<std::string_view> name) { return name ? std::string(*name) : std::string(); }

// UTF-16 units of a UTF-8 text: four-byte sequences take two.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up starts a
        // four-byte sequence. The bytes 61 C3 A9 count 1 + 0 + 1 units, that is 2, and F0 9F 98 80
        // also counts 2.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The character after the prefix must be a backslash: "Software\Classes\tolvenar\shell" lies under
// "Software\Classes\tolvenar", but "Software\Classes\tolvenar2" does not. The size test comes
// first so that the index is in range.
bool key_in_tree(std::string_view candidate, std::string_view key) {
    return candidate == key || (candidate.size() > key.size() && candidate.substr(0, key.size()) == key &&
                                candidate[key.size()] == '\\');
}

}  // namespace

std::optional<std::string> RegistryStore::read_string(std::string_view key,
                                                      std::optional<std::string_view> name) const {
    const nlohmann::json store = load_registry(m_file);
    const auto k = store.find(std::string(key));
    if (k == store.end() || !k->is_object()) return std::nullopt;
    const auto v = k->find(value_name(name));
    if (v == k->end() || !v->is_string()) return std::nullopt;
    std::string text = v->get<std::string>();
    if (utf16_units(text) > REG_STRING_MAX_UNITS) return std::nullopt;
    return text;
}

bool RegistryStore::write_string(std::string_view key, std::optional<std::string_view> name,
                                 std::string_view text) const {
    nlohmann::json store = load_registry(m_file);
    nlohmann::json& k = store[std::string(key)];
    // A new key starts as null, and a broken file may hold a number or text here; indexing those
    // last two by name would throw.
    if (!k.is_object()) k = nlohmann::json::object();
    k[value_name(name)] = std::string(text);
    return save_registry(m_file, store);
}

bool RegistryStore::write_dword(std::string_view key, std::string_view name, std::uint32_t value) const {
    nlohmann::json store = load_registry(m_file);
    nlohmann::json& k = store[std::string(key)];
    if (!k.is_object()) k = nlohmann::json::object();
    k[std::string(name)] = value;
    return save_registry(m_file, store);
}

bool RegistryStore::delete_tree(std::string_view key) const {
    nlohmann::json store = load_registry(m_file);
    bool changed = false;
    for (auto it = store.begin(); it != store.end();) {
        if (key_in_tree(it.key(), key)) {
            // erase returns the next element, so the iterator is advanced by hand only when
            // nothing was erased.
            it = store.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return !changed || save_registry(m_file, store);
}

bool RegistryStore::delete_value(std::string_view key, std::string_view name) const {
    nlohmann::json store = load_registry(m_file);
    const auto k = store.find(std::string(key));
    if (k == store.end() || !k->is_object() || !k->contains(std::string(name))) return true;
    k->erase(std::string(name));
    // A key left without values goes too, or remove_if_empty would still find it and keep the
    // file.
    if (k->empty()) store.erase(k);
    return save_registry(m_file, store);
}

void RegistryStore::remove_if_empty() const {
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec)) return;
    // Empty is meant as load_registry sees it, so a file that does not parse as an object is
    // deleted as well.
    if (load_registry(m_file).empty()) std::filesystem::remove(m_file, ec);
}

}  // namespace tolvenar::updates
