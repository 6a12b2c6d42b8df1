/*
 * Asks the desktop's file manager over D-Bus to show a path, and when that call fails opens the
 * parent folder with xdg-open instead. A bus failure is not reported: the caller sees an error
 * only when the fallback fails too.
 */
#include "platform/show_in_folder.h"

#include "platform/spawn.h"

#include <systemd/sd-bus.h>

namespace tolvenar::platform {

namespace {

// A desktop without a file manager service answers at once; one that hangs
// must not hold the caller for long.
constexpr std::uint64_t CALL_TIMEOUT_US = 2'000'000;

bool show_items(const std::string& uri) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_US);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The signature "ass" means an array of strings and then a string: 1 is the array's length,
    // the URI its one element, and the last argument fills the final string.
    const int called = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                          "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1,
                                          uri.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return called >= 0;
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes must be unsigned: a negative char would give c >> 4 a negative index into HEX. A
    // space becomes %20, and ñ in UTF-8 becomes %C3%B1.
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

Result<void> show_in_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    // absolute returns an empty path on error, in which case the path is used as given.
    if (absolute.empty()) absolute = path;
    if (show_items(file_uri(absolute))) return {};
    return start_program({"xdg-open", absolute.parent_path().string()});
}

}  // namespace tolvenar::platform
