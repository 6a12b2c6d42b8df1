// The desktop's bus services for the tests, on a private session bus: a
// notification-area watcher that reads back each item's tip and menu, and a
// notification server and the screen saver; on the system bus (with
// --con-sistema), logind's inhibitors. Every registration, tip, menu,
// notification, inhibit, release and removal is printed as one line;
// standard input takes "activate", "click <id>", "menu" and
// "restart-watcher".
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <map>
#include <string>

namespace {

// Plays several desktop services from one thread: the bus callbacks, the reads back from the item
// and the commands from standard input take turns in main's loop and share one Fakes. Callbacks
// that hear about the tray item do no calls of their own; they set flags in Fakes, and the loop
// makes the blocking calls after sd_bus_process has returned. Registration sets the item's bus
// name, which the print functions and several commands use as their destination, so an empty name
// means there is nobody to ask. Output goes through say, which lets a test follow the events in
// order.
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// One instance lives in main and is handed to sd-bus as the userdata of the object tables and
// signal matches, so it has to outlive their slots. There is no lock, since callbacks run inside
// sd_bus_process on the same thread as the loop.
struct Fakes {
    sd_bus* bus = nullptr;
    sd_bus* system = nullptr;
    int held_inhibitor = -1;  // the read end; it hangs up when the holder lets go
    std::uint32_t next_cookie = 1;
    std::uint32_t next_notification = 1;
    // Notification ids start at 1, which leaves 0 free to mean that the latest notification has no
    // default action to click.
    std::uint32_t last_notification = 0;  // the last one sent with a default action
    // An entry leaves either by UnInhibit or when its caller drops off the bus, so one cookie is
    // not reported both as released and as dropped.
    std::map<std::uint32_t, std::string> screen_inhibits;  // cookie: the caller's unique name
    std::string item;  // the registered item's bus name
    // Set by on_register and consumed by main's loop, which then asks the item for its icon, tip
    // and menu.
    bool read_back = false;
    // Set by on_item_signal. Being flags and not counters, they fold several signals handled in
    // one round into a single print.
    bool tip_changed = false, menu_changed = false;
};

// The flush matters when standard output is a pipe: it is then fully buffered, and a test waiting
// for a line would not see it until the buffer filled or the program ended.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Blocks until the item answers. The ToolTip property is a struct of icon name, pictures, title
// and text; just the title is printed.
void print_tip(Fakes& fakes) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(fakes.bus, fakes.item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                            "ToolTip", &error, &reply, "(sa(iiay)ss)") < 0) {
        say(std::string("tip-error ") + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        return;
    }
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    // The fields must be read in signature order, so the picture array is skipped to reach the
    // title. The chain stops at the first failure, hence title is set whenever the line is
    // printed. The strings point into the reply, which is why it is released afterwards.
    if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 && sd_bus_message_read(reply, "s", &icon) >= 0 &&
        sd_bus_message_skip(reply, "a(iiay)") >= 0 && sd_bus_message_read(reply, "ss", &title, &text) >= 0)
        say(std::string("tip ") + title);
    sd_bus_message_unref(reply);
}

// "icon tolvenar 22x22 32x32 48x48": the icon's name and the pictures
// offered, each whole (four bytes a pixel) and opaque at its middle.
void print_icon(Fakes& fakes) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* name = nullptr;
    std::string line = "icon ";
    // A failed name read is not fatal: the line goes on without a name. The error is then freed,
    // which also resets it for the next call.
    if (sd_bus_get_property_string(fakes.bus, fakes.item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "IconName", &error, &name) >= 0) {
        line += name;
        std::free(name);
    }
    sd_bus_error_free(&error);
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(fakes.bus, fakes.item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                            "IconPixmap", &error, &reply, "a(iiay)") < 0) {
        say(line + " pixmap-error " + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        return;
    }
    if (sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
        // Entering a container gives 0 at the end of the array and a negative value on failure;
        // both end the loop.
        while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
            std::int32_t width = 0, height = 0;
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (sd_bus_message_read(reply, "ii", &width, &height) < 0 ||
                sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0)
                break;
            line += " " + std::to_string(width) + "x" + std::to_string(height);
            const auto* argb = static_cast<const unsigned char*>(bytes);
            // Offset of the alpha byte of the middle pixel, as pixels are four bytes with alpha
            // first. For 22x22 it is (11 * 22 + 11) * 4 = 1012, within the 1936 bytes expected.
            const std::size_t middle = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
            // The size test has to come before the look at the middle byte: a picture with missing
            // bytes takes this branch, so argb is not indexed past its end.
            if (width <= 0 || height <= 0 || size != static_cast<std::size_t>(width) * height * 4)
                line += "(size " + std::to_string(size) + ")";
            else if (argb[middle] != 255)
                line += "(see-through)";
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    say(line);
}

// "menu 1:Open Tolvenar|-|2:Mute me[x]|…": separators as "-", check marks
// as [x] and [ ].
void print_menu(Fakes& fakes) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Asks for the layout under the root item 0, with depth -1 for no limit and an empty list of
    // property names, which stands for all properties. The last 0 is the length of that list, not
    // a string.
    if (sd_bus_call_method(fakes.bus, fakes.item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error,
                           &reply, "iias", 0, -1, 0) < 0) {
        say(std::string("menu-error ") + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        return;
    }
    std::string line = "menu ";
    std::uint32_t revision = 0;
    std::int32_t root = 0;
    sd_bus_message_read(reply, "u", &revision);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &root);
    // The root's own properties are not shown, but they must be stepped over to reach its
    // children.
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    bool first = true;
    // Each child comes as a variant around a struct of id, properties and children, so two
    // containers are entered here and two are left at the end of the round.
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        std::int32_t id = 0;
        sd_bus_message_read(reply, "i", &id);
        std::string label, type;
        // Stays empty for an entry without a toggle state, which tells a plain entry from an
        // unchecked one: none prints no mark, 0 prints [ ] and any other value prints [x].
        std::optional<int> toggle;
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            const std::string k = key;
            const char* contents = nullptr;
            // The type inside the variant is not known beforehand. It is peeked at because
            // entering the variant needs its exact signature.
            sd_bus_message_peek_type(reply, nullptr, &contents);
            sd_bus_message_enter_container(reply, 'v', contents);
            if (std::strcmp(contents, "s") == 0) {
                const char* value = nullptr;
                sd_bus_message_read(reply, "s", &value);
                if (k == "label") label = value;
                if (k == "type") type = value;
            } else if (std::strcmp(contents, "i") == 0) {
                std::int32_t value = 0;
                sd_bus_message_read(reply, "i", &value);
                if (k == "toggle-state") toggle = value;
            } else {
                // A value of another type, such as a boolean, still has to be consumed, since
                // sd-bus refuses to leave a container that has unread contents.
                sd_bus_message_skip(reply, contents);
            }
            // Leaves the variant, then the dictionary entry around it; the order mirrors how they
            // were entered.
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        // Grandchildren are skipped, so the contents of a submenu do not show up in the line.
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        // The bar goes before each entry but the first, so the line has no trailing one.
        if (!first) line += "|";
        first = false;
        if (type == "separator") {
            line += "-";
        } else {
            line += std::to_string(id) + ":" + label;
            if (toggle) line += *toggle ? "[x]" : "[ ]";
        }
    }
    sd_bus_message_unref(reply);
    say(line);
}

// The argument is kept as it came and later serves both as call destination and for comparison in
// on_owner_changed, so it has to be a bus name. A new registration replaces the earlier item. A
// negative return, here as in the other method handlers, reaches the caller as an error reply.
int on_register(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(message, "s", &service) < 0) return -EINVAL;
    fakes.item = service;
    say(std::string("register ") + service);
    // Read back once the item has its answer: it is waiting for it.
    fakes.read_back = true;
    return sd_bus_reply_method_return(message, "");
}

// For an array, sd-bus takes the element count before the elements: 0 gives an empty list while no
// item is registered, otherwise a list of one.
int watcher_items(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                  sd_bus_error*) {
    const Fakes& fakes = *static_cast<Fakes*>(userdata);
    if (fakes.item.empty()) return sd_bus_message_append(reply, "as", 0);
    return sd_bus_message_append(reply, "as", 1, fakes.item.c_str());
}
// Answers true at all times, so an item that checks for a host before showing itself finds one.
int watcher_host(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}
int watcher_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

// sd-bus keeps a pointer to the table instead of copying it, so this and the other tables have
// static lifetime. The registered items can change; the two properties marked constant do not.
const sd_bus_vtable WATCHER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", watcher_items, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", watcher_host, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ProtocolVersion", "i", watcher_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Prints the icon and then summary and body as two lines, and answers with a fresh id each time.
// The id to be replaced is read because it sits among the arguments, but it has no effect.
int on_notify(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
    // The actions come in pairs: a key, then its label.
    bool with_default = false;
    if (sd_bus_message_enter_container(message, 'a', "s") >= 0) {
        const char* key = nullptr;
        // With the actions "default", "Open", "mute", "Mute", is_key is true for the first and
        // third strings, so a label that happens to read "default" does not count.
        for (bool is_key = true; sd_bus_message_read(message, "s", &key) > 0; is_key = !is_key)
            if (is_key && std::strcmp(key, "default") == 0) with_default = true;
        sd_bus_message_exit_container(message);
    }
    say(std::string("notify-icon ") + icon);
    say(std::string("notify ") + summary + "|" + body);
    const std::uint32_t id = fakes.next_notification++;
    // A notification without a default action resets this to 0, so a later click-notification does
    // not fall back to an older one.
    fakes.last_notification = with_default ? id : 0;
    return sd_bus_reply_method_return(message, "u", id);
}
int on_capabilities(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "as", 1, "body");
}
int on_information(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "ssss", "fakes", "tests", "1", "1.2");
}

const sd_bus_vtable NOTIFICATIONS_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_information, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Hands out the write end of a pipe and keeps the read end. Once the last copy of the write end is
// closed, by the holder or by its exit, the read end hangs up and main's loop reports the release.
int on_inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    // One inhibitor is tracked at a time: a second request drops the read end of the first, whose
    // release is then no longer noticed.
    if (fakes.held_inhibitor >= 0) ::close(fakes.held_inhibitor);
    fakes.held_inhibitor = ends[0];
    say(std::string("inhibit ") + what + " " + mode);
    // Appending a descriptor to a message duplicates it. The local write end must then be closed,
    // or the pipe would keep a writer in this process and never hang up.
    const int r = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);  // the reply carries its own copy
    return r;
}

// This object is served on the system bus, where sd-bus checks a caller's privileges unless the
// method is marked unprivileged.
const sd_bus_vtable LOGIN_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Cookies count up from 1. The sender is the unique name the bus puts on the message, which is
// what on_owner_changed later compares with.
int on_screen_inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    const char *app = nullptr, *why = nullptr;
    if (sd_bus_message_read(message, "ss", &app, &why) < 0) return -EINVAL;
    const std::uint32_t cookie = fakes.next_cookie++;
    // As a screen saver does: the inhibit lasts while its caller's
    // connection does.
    if (const char* sender = sd_bus_message_get_sender(message)) fakes.screen_inhibits[cookie] = sender;
    say("inhibit screensaver " + std::to_string(cookie));
    return sd_bus_reply_method_return(message, "u", cookie);
}

int on_screen_uninhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    std::uint32_t cookie = 0;
    if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
    // Erasing a cookie that is not in the map does nothing; the release is still printed and
    // answered, so a test can see a repeated or mistaken one.
    fakes.screen_inhibits.erase(cookie);
    say("release screensaver " + std::to_string(cookie));
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable SCREEN_SAVER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", on_screen_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", on_screen_uninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The bus sends this for unique and well-known names alike, and an empty new owner means the name
// is gone. A name merely passing to another owner leaves the item and the inhibits as they are.
int on_owner_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (!fakes.item.empty() && fakes.item == name && (!new_owner || !*new_owner)) {
        say("unregistered " + fakes.item);
        fakes.item.clear();
    }
    if (!new_owner || !*new_owner) {
        // One caller may hold several cookies, so the whole map is walked. Erasing invalidates the
        // iterator, hence erase's result is taken as the next position and ++it is used just for
        // the entries that stay.
        for (auto it = fakes.screen_inhibits.begin(); it != fakes.screen_inhibits.end();) {
            if (it->second != name) {
                ++it;
                continue;
            }
            say("dropped screensaver " + std::to_string(it->first));
            it = fakes.screen_inhibits.erase(it);
        }
    }
    return 0;
}

// Only notes what changed; asking the item from here would block inside a callback. Signals that
// arrive while no item is registered are ignored.
int on_item_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Fakes& fakes = *static_cast<Fakes*>(userdata);
    if (fakes.item.empty()) return 0;
    const char* member = sd_bus_message_get_member(message);
    if (member && std::strcmp(member, "NewToolTip") == 0) fakes.tip_changed = true;
    if (member && std::strcmp(member, "LayoutUpdated") == 0) fakes.menu_changed = true;
    return 0;
}

// Runs one line of input. A command that needs an item does nothing, and prints nothing, while
// none is registered; so does an unknown command.
void command(Fakes& fakes, const std::string& line) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (line == "activate" && !fakes.item.empty()) {
        // The call waits for the item's answer, so "activated" is printed after the item has dealt
        // with it. The line tells that the call came back, not that it succeeded.
        sd_bus_call_method(fakes.bus, fakes.item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           "Activate", &error, nullptr, "ii", 0, 0);
        say("activated");
    } else if (line.rfind("click ", 0) == 0 && !fakes.item.empty()) {
        // Six is the length of "click ", so "click 12" gives id 12. The space keeps
        // "click-notification" out of this branch.
        const int id = std::atoi(line.c_str() + 6);
        // The variant in the signature takes two arguments, its type "i" and the value 0; the last
        // 0u is the event's timestamp.
        sd_bus_call_method(fakes.bus, fakes.item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error,
                           nullptr, "isvu", id, "clicked", "i", 0, 0u);
        say("clicked " + std::to_string(id));
    } else if (line == "click-notification") {
        // A click on the last notification, as a notification daemon tells it.
        if (fakes.last_notification == 0) {
            say("no default action");
        } else {
            sd_bus_emit_signal(fakes.bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "ActionInvoked", "us", fakes.last_notification, "default");
            say("clicked-notification");
        }
    } else if (line == "menu" && !fakes.item.empty()) {
        print_menu(fakes);
    } else if (line == "restart-watcher") {
        // Giving up the name and taking it again makes the bus announce an owner change each time,
        // which is how an item learns to register anew. The item is forgotten in between, so item
        // commands have no effect until it does.
        sd_bus_release_name(fakes.bus, WATCHER);
        fakes.item.clear();
        sd_bus_request_name(fakes.bus, WATCHER, 0);
        say("watcher-restarted");
    }
    sd_bus_error_free(&error);
}

}  // namespace

int main(int argc, char** argv) {
    bool with_watcher = true, with_system = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sin-bandeja") == 0) with_watcher = false;
        if (std::strcmp(argv[i], "--con-sistema") == 0) with_system = true;
    }
    Fakes fakes;
    if (sd_bus_open_user(&fakes.bus) < 0) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    // Zeroed so that slots never filled, such as the system bus one without --con-sistema, are
    // null at the end, which sd_bus_slot_unref accepts.
    sd_bus_slot* slots[8] = {};
    sd_bus_add_object_vtable(fakes.bus, &slots[5], "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                             SCREEN_SAVER_VTABLE, &fakes);
    // The object is added before the name is requested, so a client that sees the name appear
    // finds the object behind it.
    if (with_system) {
        if (sd_bus_open_system(&fakes.system) < 0 ||
            sd_bus_add_object_vtable(fakes.system, &slots[6], "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", LOGIN_VTABLE, &fakes) < 0 ||
            sd_bus_request_name(fakes.system, "org.freedesktop.login1", 0) < 0) {
            std::fprintf(stderr, "no system bus\n");
            return 1;
        }
    }
    sd_bus_add_object_vtable(fakes.bus, &slots[0], "/StatusNotifierWatcher", WATCHER, WATCHER_VTABLE, &fakes);
    sd_bus_add_object_vtable(fakes.bus, &slots[1], "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             NOTIFICATIONS_VTABLE, &fakes);
    // The matches on the item's own signals further down leave the sender open, because its bus
    // name is not known until it registers.
    sd_bus_match_signal(fakes.bus, &slots[2], "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameOwnerChanged", on_owner_changed, &fakes);
    sd_bus_match_signal(fakes.bus, &slots[3], nullptr, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                        "NewToolTip", on_item_signal, &fakes);
    sd_bus_match_signal(fakes.bus, &slots[4], nullptr, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                        on_item_signal, &fakes);
    // Names come after objects and matches, for the same reason as on the system bus. Without
    // flags a request does not queue behind another owner but fails, and the program ends before
    // printing "ready".
    if (sd_bus_request_name(fakes.bus, "org.freedesktop.Notifications", 0) < 0 ||
        sd_bus_request_name(fakes.bus, "org.freedesktop.ScreenSaver", 0) < 0 ||
        (with_watcher && sd_bus_request_name(fakes.bus, WATCHER, 0) < 0)) {
        std::fprintf(stderr, "names taken\n");
        return 1;
    }
    say("ready");

    std::string pending;
    for (;;) {
        int r = 0;
        // Handles one message per call and returns 0 when there is nothing left, so the queue is
        // emptied before the flags are looked at.
        while ((r = sd_bus_process(fakes.bus, nullptr)) > 0) {
        }
        if (r < 0) return 1;
        // Without a system bus the loop is not entered and r keeps the 0 from the session bus, so
        // the check below passes.
        while (fakes.system && (r = sd_bus_process(fakes.system, nullptr)) > 0) {
        }
        if (r < 0) return 1;
        if (fakes.read_back && !fakes.item.empty()) {
            fakes.read_back = false;
            // The full read back covers changes signalled so far, so their flags are cleared to
            // avoid printing the tip and menu twice. They are cleared before the calls; a signal
            // arriving during them is dispatched in a later round and sets its flag again.
            fakes.tip_changed = fakes.menu_changed = false;
            print_icon(fakes);
            print_tip(fakes);
            print_menu(fakes);
        }
        if (fakes.tip_changed && !fakes.item.empty()) {
            fakes.tip_changed = false;
            print_tip(fakes);
        }
        if (fakes.menu_changed && !fakes.item.empty()) {
            fakes.menu_changed = false;
            print_menu(fakes);
        }
        // Built anew each round, since the events sd-bus wants and the held inhibitor can change.
        // poll skips negative descriptors, which covers both an absent system bus and no
        // inhibitor.
        pollfd fds[4] = {{sd_bus_get_fd(fakes.bus), static_cast<short>(sd_bus_get_events(fakes.bus)), 0},
                         {STDIN_FILENO, POLLIN, 0},
                         {fakes.system ? sd_bus_get_fd(fakes.system) : -1,
                          static_cast<short>(fakes.system ? sd_bus_get_events(fakes.system) : 0), 0},
                         {fakes.held_inhibitor, POLLIN, 0}};
        // The 200 ms limit brings the loop back to sd_bus_process even if no descriptor stirs: the
        // blocking calls above can leave messages that sd-bus has already read from the socket but
        // not dispatched. A failed poll, for instance one cut short by a signal, just starts
        // another round.
        if (::poll(fds, 4, 200) < 0) continue;
        if (fakes.held_inhibitor >= 0 && (fds[3].revents & (POLLHUP | POLLIN))) {
            ::close(fakes.held_inhibitor);
            // Back to -1 so that the next poll skips the entry and on_inhibit does not close the
            // same number a second time.
            fakes.held_inhibitor = -1;
            say("release sleep:idle");
        }
        // A hangup is included so that a closed pipe leads to the read below, whose 0 ends the
        // loop.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) break;  // the test is done
            pending.append(buffer, static_cast<std::size_t>(got));
            // A read may end in the middle of a line. After "me" and then "nu\nclick 3\n", this
            // runs "menu" and "click 3"; an unfinished rest stays in pending for the next read.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                command(fakes, line);
            }
        }
    }
    // The slots hold references to their bus, so they are released before the connections are
    // flushed and closed.
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(fakes.bus);
    if (fakes.system) sd_bus_flush_close_unref(fakes.system);
    return 0;
}
