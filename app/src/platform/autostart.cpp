#include "platform/autostart.h"

#include "platform/data_folder.h"

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

namespace tolvenar::platform {

std::optional<std::filesystem::path> autostart_entry_path() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "autostart" / "tolvenar.desktop";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "autostart" / "tolvenar.desktop";
    return std::nullopt;
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
    // Exec quoting: the argument in double quotes, with the quote, the
    // backtick, the dollar and the backslash escaped by a backslash, which
    // the file's own string escaping doubles; a % is doubled, since it
    // starts a field code. Line breaks cannot be in a key's value.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (c == '\n' || c == '\r') continue;
        if (c == '"' || c == '`' || c == '$') quoted += R"(\\)";
        if (c == '\\') quoted += R"(\\\\)";
        else if (c == '%') quoted += "%%";
        else quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=Tolvenar\nIcon=tolvenar\nExec=" + quoted +
           " --bandeja\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
}

Result<void> set_autostart_entry(const std::filesystem::path& entry, const std::filesystem::path& executable, bool on) {
    std::error_code ec;
    if (!on) {
        std::filesystem::remove(entry, ec);
        if (ec) return fail(Error{ec.message()});
        return {};
    }
    const std::string text = autostart_entry_text(executable);
    {
        std::ifstream in(entry, std::ios::binary);
        std::stringstream current;
        current << in.rdbuf();
        if (in && current.str() == text) return {};
    }
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) return fail(Error{ec.message()});
    return write_file_atomic(entry, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tolvenar::platform
