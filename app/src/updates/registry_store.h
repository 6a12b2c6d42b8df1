// The per-user registration values, kept in "registro.json" in the data
// folder under their key paths: the Uninstall entry, the link class and the
// Run value. Every write replaces the file atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::updates {

inline constexpr std::string_view REGISTRY_FILE = "registro.json";
inline constexpr std::string_view UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvenar";
inline constexpr std::string_view LINK_CLASS_KEY = "Software\\Classes\\tolvenar";
inline constexpr std::string_view LINK_ICON_KEY = "Software\\Classes\\tolvenar\\DefaultIcon";
inline constexpr std::string_view LINK_COMMAND_KEY = "Software\\Classes\\tolvenar\\shell\\open\\command";
inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Texts longer than this many UTF-16 units do not read back.
inline constexpr std::size_t REG_STRING_MAX_UNITS = 1024;

class RegistryStore {
public:
    explicit RegistryStore(std::filesystem::path data_dir) : m_file(std::move(data_dir) / REGISTRY_FILE) {}

    // None names the key's default value. A missing file, key or value, a
    // number where a text was, or a text past the bound give none.
    std::optional<std::string> read_string(std::string_view key, std::optional<std::string_view> name) const;
    // True when the file now holds the value.
    bool write_string(std::string_view key, std::optional<std::string_view> name, std::string_view text) const;
    bool write_dword(std::string_view key, std::string_view name, std::uint32_t value) const;
    // The key and every key under it; true when none is left.
    bool delete_tree(std::string_view key) const;
    bool delete_value(std::string_view key, std::string_view name) const;
    // Deletes the file once it holds no key.
    void remove_if_empty() const;

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

}  // namespace tolvenar::updates
