/*
 * Shows an icon, tooltip, menu and notifications on the desktop panel over the user's D-Bus, from
 * one detached thread that owns the connection. Callers leave a menu state, notification texts or
 * a removal request under a mutex and wake that thread through an eventfd; its loop answers the
 * bus, handles a removal, applies the state, sends the texts and sleeps in poll. Clicks travel
 * back as queued actions, each followed by a repaint request so that a frame collects them. The
 * icon is registered while the published state asks for close_to_tray and a watcher is on the bus.
 * Without a successful start_tray_thread the wake-ups do nothing, and after a removal the icon
 * does not return.
 */
#include "desktop/tray.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gui/gui_context.h"
#include "gui/window_icon.h"
#include "i18n/i18n.h"

namespace tolvenar::desktop {

namespace {

using i18n::tr;

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
// Ids for the separator rows. The menu holds at most two, which is why two constants are enough; a
// third separator would get the second id again.
constexpr int FIRST_SEPARATOR = 100, SECOND_SEPARATOR = 101;

// Each queue or state has its own mutex, held just for a copy, a swap or a push, so neither side
// waits for the other's bus calls or drawing.
std::mutex g_inbox_mutex;
std::vector<TrayAction> g_inbox;
std::mutex g_menu_mutex;
TrayMenuState g_menu;
std::mutex g_balloon_mutex;
std::vector<std::string> g_balloons;

// -1 until start_tray_thread has succeeded, which is how the functions below recognise that there
// is no thread to wake or wait for.
std::atomic<int> g_wake_fd{-1};
// Whether the watcher name has an owner on the bus, as last seen by the tray thread.
std::atomic<bool> g_host{false};
// Follows Tray::registered for readers on other threads: the watcher accepted the item and has not
// gone since.
std::atomic<bool> g_icon{false};
// Turns true once the first look for a watcher is over, also when the bus could not be opened, so
// that wait_for_tray_host need not sit out its bound.
std::atomic<bool> g_looked{false};

// Guards the two flags below. Neither goes back to false, so a second remove_tray_icon after a
// finished one finds g_removed set and returns at once.
std::mutex g_remove_mutex;
std::condition_variable g_removed_cv;
bool g_remove_requested = false;
bool g_removed = false;

// Adds 1 to the eventfd counter, which makes poll in run_tray return. Several wakes before the
// thread looks add up to one pass, so whatever is handed over must be stored before this call.
void wake_tray() {
    const int fd = g_wake_fd.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// The tray thread's own state; only "bandeja" touches it.
struct Tray {
    sd_bus* bus = nullptr;
    std::string name;
    // Kept apart from registered: when the watcher leaves, the name is still ours, and the next
    // registration must not request it again.
    bool owns_name = false;
    bool registered = false;
    // Set once by a removal; from then on neither a new state nor a new watcher registers the icon
    // again.
    bool removed = false;
    // The state last applied; empty until the first pass of the loop, which on_name_owner_changed
    // has to allow for.
    std::optional<TrayMenuState> shown;
    // Layout number that GetLayout returns and LayoutUpdated announces; it grows by one per
    // announced change, so the first signal carries 2.
    std::uint32_t revision = 1;
    std::vector<std::uint32_t> notifications;  // the ids of the last ones sent, newest last
};

int get_string(sd_bus_message* reply, const char* value) { return sd_bus_message_append(reply, "s", value); }

int property_category(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "Communications");
}
int property_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "tolvenar");
}
int property_title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "Tolvenar");
}
int property_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "Active");
}
int property_icon_name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "tolvenar");
}
// The program's icon as pictures too, for a host without the themed icon:
// ARGB32 in network byte order, at the sizes panels draw.
int property_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Drawn on the first request and kept, since a host may ask for the icon again and again.
    static const std::vector<gui::Picture> pictures = [] {
        std::vector<gui::Picture> made;
        for (int size : {22, 32, 48})
            made.push_back(gui::window_icon(gui::ICON_START_COLOR[0], gui::ICON_START_COLOR[1], gui::ICON_START_COLOR[2], size));
        return made;
    }();
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const gui::Picture& picture : pictures) {
        std::vector<std::uint8_t> argb(picture.rgba.size());
        // Moves alpha from last to first in each pixel: the bytes 10 20 30 FF become FF 10 20 30.
        // Written byte by byte, so the result does not depend on the machine's byte order.
        for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
            argb[i] = picture.rgba[i + 3];
            argb[i + 1] = picture.rgba[i];
            argb[i + 2] = picture.rgba[i + 1];
            argb[i + 3] = picture.rgba[i + 2];
        }
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(reply, "ii", picture.width, picture.height);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb.data(), argb.size());
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}
int property_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}
// False tells the host that a plain click should call Activate rather than open the menu.
int property_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}
int property_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", MENU_PATH);
}
// Built from the current state at each request, with four parts: icon name, pictures, title and
// text. The first two and the last stay empty, so just the title is shown.
int property_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string tip = fit_wide_field(tray_tip(tray_menu_state()), TIP_UNITS);
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = sd_bus_message_append(reply, "a(iiay)", 0);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", tip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

// Runs on the tray thread, so it just queues the action and replies; opening the window is left to
// whoever takes the queue.
int method_activate(sd_bus_message* message, void*, sd_bus_error*) {
    push_tray_action({TrayAction::Kind::Open, {}});
    return sd_bus_reply_method_return(message, "");
}
// Answers calls that need no action here with an empty reply, so the host does not get an error.
// The menu needs no ContextMenu work because the host reads it from MENU_PATH and draws it.
int method_nothing(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

// The signatures must match what the handlers append. Properties marked CONST may be cached by
// clients; ToolTip is not marked because it follows the call, and apply_menu_state announces its
// change with NewToolTip.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", property_category, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", property_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", property_title, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", property_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", property_window, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", property_icon_name, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", property_icon_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", property_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", property_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", property_tooltip, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", method_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", method_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", method_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", method_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Writes one key and variant pair of an a{sv} dictionary. The value follows
// sd_bus_message_append_basic: for 's' it is the character pointer itself, for 'i' the address of
// a 32-bit integer.
int append_entry(sd_bus_message* m, const char* key, char type, const void* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    const char signature[2] = {type, 0};
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', signature);
    if (r >= 0) r = sd_bus_message_append_basic(m, type, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// An item with id 0 is a separator and gets no label. Only checkable items carry the toggle
// entries, so the plain commands show no check mark.
int append_item_properties(sd_bus_message* m, const TrayMenuItem& item) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (item.id == 0) {
        if (r >= 0) r = append_entry(m, "type", 's', "separator");
    } else {
        if (r >= 0) r = append_entry(m, "label", 's', item.label.c_str());
        if (item.checkable) {
            const std::int32_t state = item.checked ? 1 : 0;
            if (r >= 0) r = append_entry(m, "toggle-type", 's', "checkmark");
            if (r >= 0) r = append_entry(m, "toggle-state", 'i', &state);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Separators get ids of their own outside the commands' 1 to 5.
std::vector<std::pair<std::int32_t, TrayMenuItem>> numbered_items() {
    std::vector<std::pair<std::int32_t, TrayMenuItem>> out;
    int separators = 0;
    for (TrayMenuItem& item : tray_menu_items(tray_menu_state())) {
        const std::int32_t id = item.id != 0 ? item.id : (separators++ == 0 ? FIRST_SEPARATOR : SECOND_SEPARATOR);
        out.emplace_back(id, std::move(item));
    }
    return out;
}

// Sends the whole menu whatever parent, depth or property names were asked for: a root with id 0
// marked as a submenu, and one level of children. The items are read afresh, while the revision is
// the last one announced.
int method_get_layout(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const Tray& tray = *static_cast<Tray*>(userdata);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(message, &reply);
    if (r < 0) return r;
    const auto items = numbered_items();
    r = sd_bus_message_append(reply, "u", tray.revision);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(reply, "i", 0);
    if (r >= 0) r = sd_bus_message_append(reply, "a{sv}", 1, "children-display", "s", "submenu");
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
    for (const auto& [id, item] : items) {
        // The children array holds variants, so each row's structure is wrapped in one; its own
        // empty "av" says that it has no children.
        if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_item_properties(reply, item);
        if (r >= 0) r = sd_bus_message_append(reply, "av", 0);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Sending takes its own reference, so ours is dropped here on success and failure alike.
    sd_bus_message_unref(reply);
    return r;
}

// Answers for all rows without reading the requested ids or names; the root is not among them.
int method_group_properties(sd_bus_message* message, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(message, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const auto& [id, item] : numbered_items()) {
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = append_item_properties(reply, item);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Turns a click on menu id 1 to 5 into the action with value 0 to 4, so the order of
// TrayAction::Kind must match the ids in tray_menu_items. Separators (100, 101), the root and
// other events such as hovering are dropped.
void menu_event(std::int32_t id, const char* event) {
    if (std::strcmp(event, "clicked") != 0 || id < 1 || id > 5) return;
    push_tray_action({static_cast<TrayAction::Kind>(id - 1), {}});
}

int method_event(sd_bus_message* message, void*, sd_bus_error*) {
    std::int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(message, "is", &id, &event);
    if (r < 0) return r;
    menu_event(id, event);
    return sd_bus_reply_method_return(message, "");
}

// Hosts may bundle several events in one call; each goes through menu_event in order.
int method_event_group(sd_bus_message* message, void*, sd_bus_error*) {
    int r = sd_bus_message_enter_container(message, 'a', "(isvu)");
    if (r < 0) return r;
    // Entering returns 0 at the end of the array, which ends the loop, and a negative value on
    // failure, which is returned below it.
    while ((r = sd_bus_message_enter_container(message, 'r', "isvu")) > 0) {
        std::int32_t id = 0;
        const char* event = nullptr;
        if ((r = sd_bus_message_read(message, "is", &id, &event)) < 0) return r;
        menu_event(id, event);
        // The event's data and timestamp are unused but must be stepped over: sd-bus refuses to
        // leave a structure that has not been read to its end.
        if ((r = sd_bus_message_skip(message, "vu")) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    if (r < 0) return r;
    // The empty array is the list of ids that were not found.
    return sd_bus_reply_method_return(message, "ai", 0);
}

// False means that the host need not fetch the layout again before showing the menu; changes are
// announced by LayoutUpdated instead.
int method_about_to_show(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "b", 0);
}

// Only a command's label is looked up; another property name, an unknown id or a separator yields
// an empty string.
int method_get_property(sd_bus_message* message, void*, sd_bus_error*) {
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(message, "is", &id, &name);
    if (r < 0) return r;
    for (const auto& [item_id, item] : numbered_items())
        if (item_id == id && std::strcmp(name, "label") == 0 && item.id != 0)
            return sd_bus_reply_method_return(message, "v", "s", item.label.c_str());
    return sd_bus_reply_method_return(message, "v", "s", "");
}

int property_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
}
int property_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return get_string(reply, "ltr");
}
int property_menu_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
    return get_string(reply, "normal");
}

const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", property_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", property_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", property_menu_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", method_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", method_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", method_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", method_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", method_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", method_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_VTABLE_END,
};

// Takes the bus name first, because the watcher is given that name to find the item by. If the
// watcher refuses, the name is kept and registered stays false, so apply_menu_state tries again on
// a later pass while a host is present.
void register_with_watcher(Tray& tray) {
    if (!tray.owns_name) {
        if (sd_bus_request_name(tray.bus, tray.name.c_str(), 0) < 0) return;
        tray.owns_name = true;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(tray.bus, WATCHER, "/StatusNotifierWatcher", WATCHER,
                                     "RegisterStatusNotifierItem", &error, nullptr, "s", tray.name.c_str());
    sd_bus_error_free(&error);
    tray.registered = r >= 0;
    g_icon = tray.registered;
}

// The watcher sees the name go and takes the icon away.
void unregister(Tray& tray) {
    if (tray.owns_name) sd_bus_release_name(tray.bus, tray.name.c_str());
    tray.owns_name = false;
    tray.registered = false;
    g_icon = false;
}

// The bus sends this signal for every name that changes hands, hence the filter. An empty new
// owner means that the watcher has gone.
int on_name_owner_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Tray& tray = *static_cast<Tray*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (std::strcmp(name, WATCHER) != 0) return 0;
    const bool present = new_owner && *new_owner;
    g_host = present;
    // A new watcher knows no items: register again.
    if (present && !tray.removed && tray.shown && tray.shown->close_to_tray) register_with_watcher(tray);
    if (!present) {
        // The name is not released here, so a watcher that comes back only needs the registration
        // call.
        tray.registered = false;
        g_icon = false;
    }
    // Lets the next frame read tray_host_present again.
    gui::request_repaint();
    return 0;
}

// Sends one desktop notification and remembers its id, by which on_notification_action later knows
// a click as ours. If the call fails, the text is dropped.
void notify(Tray& tray, const std::string& text) {
    const std::string title = fit_wide_field("Tolvenar", BALLOON_TITLE_UNITS);
    const std::string body = fit_wide_field(text, BALLOON_TEXT_UNITS);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The default action: a click on the notification does what a click on
    // the tray icon does.
    if (sd_bus_call_method(tray.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", "Tolvenar", 0u,
                           "tolvenar", title.c_str(), body.c_str(), 2, "default", "Tolvenar", 0, -1) >= 0) {
        std::uint32_t id = 0;
        if (sd_bus_message_read(reply, "u", &id) >= 0 && id != 0) {
            tray.notifications.push_back(id);
            constexpr std::size_t KEPT = 32;
            // With 33 ids the oldest goes, so the list stays bounded; a click on that notification
            // is then ignored.
            if (tray.notifications.size() > KEPT) tray.notifications.erase(tray.notifications.begin());
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

int on_notification_action(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Tray& tray = *static_cast<Tray*>(userdata);
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(message, "us", &id, &action) < 0 || !action) return 0;
    // Only ours: every program's notifications send this signal.
    if (std::strcmp(action, "default") != 0 || std::ranges::find(tray.notifications, id) == tray.notifications.end())
        return 0;
    push_tray_action({TrayAction::Kind::Open, {}});
    return 0;
}

// Brings the bus in line with the published state on each pass of the loop. It registers,
// unregisters or announces a change, at most one of them per call.
void apply_menu_state(Tray& tray) {
    const TrayMenuState now = tray_menu_state();
    const bool was_shown = tray.shown && tray.shown->close_to_tray;
    const bool changed = !tray.shown || *tray.shown != now;
    // Stored even after a removal, and before registering, since on_name_owner_changed decides by
    // it.
    tray.shown = now;
    if (tray.removed) return;
    if (now.close_to_tray && !tray.registered && g_host) {
        register_with_watcher(tray);
    } else if (!now.close_to_tray && (tray.registered || tray.owns_name)) {
        unregister(tray);
    } else if (changed && was_shown && tray.registered) {
        sd_bus_emit_signal(tray.bus, ITEM_PATH, "org.kde.StatusNotifierItem", "NewToolTip", "");
        // Raised before the signal so that the host's following GetLayout returns the same number
        // it was told.
        ++tray.revision;
        sd_bus_emit_signal(tray.bus, MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated", "ui", tray.revision, 0);
    }
}

void run_tray(int wake_fd) {
    Tray tray;
    if (sd_bus_open_user(&tray.bus) < 0) {
        g_looked = true;
        return;
    }
    // In microseconds: a peer that does not answer holds the thread for 2 s per call at most.
    sd_bus_set_method_call_timeout(tray.bus, 2'000'000);
    // The form watchers expect, with process id and item number: process 4242 gives
    // org.kde.StatusNotifierItem-4242-1.
    tray.name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    sd_bus_slot* item_slot = nullptr;
    sd_bus_slot* menu_slot = nullptr;
    sd_bus_slot* match_slot = nullptr;
    sd_bus_slot* action_slot = nullptr;
    if (sd_bus_add_object_vtable(tray.bus, &item_slot, ITEM_PATH, "org.kde.StatusNotifierItem", ITEM_VTABLE, &tray) <
            0 ||
        sd_bus_add_object_vtable(tray.bus, &menu_slot, MENU_PATH, "com.canonical.dbusmenu", MENU_VTABLE, &tray) < 0 ||
        sd_bus_match_signal(tray.bus, &match_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", on_name_owner_changed, &tray) < 0 ||
        sd_bus_match_signal(tray.bus, &action_slot, nullptr, "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "ActionInvoked", on_notification_action, &tray) < 0) {
        sd_bus_flush_close_unref(tray.bus);
        g_looked = true;
        return;
    }
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(tray.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", WATCHER) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        // A failed call leaves has at 0 and counts as no host. g_host is written before g_looked
        // so that a waiter who sees g_looked reads the answer.
        g_host = has != 0;
        g_looked = true;
    }

    for (;;) {
        int r = 0;
        // Drains the bus until nothing is left, which is where the handlers above run. Messages
        // may already sit in the library's own queue, and poll on the socket would not report
        // those.
        while ((r = sd_bus_process(tray.bus, nullptr)) > 0) {
        }
        if (r < 0) break;  // the bus went away
        bool remove = false;
        {
            std::lock_guard lock(g_remove_mutex);
            // The request flag stays set, so tray.removed keeps this to one time.
            remove = g_remove_requested && !tray.removed;
        }
        if (remove) {
            unregister(tray);
            // The release must be out before g_removed is set, because the waiting caller may end
            // the process right after. Marking tray.removed here also keeps apply_menu_state below
            // from registering again in the same pass.
            sd_bus_flush(tray.bus);
            tray.removed = true;
            {
                std::lock_guard lock(g_remove_mutex);
                g_removed = true;
            }
            g_removed_cv.notify_all();
        }
        apply_menu_state(tray);
        std::vector<std::string> balloons;
        {
            std::lock_guard lock(g_balloon_mutex);
            // Swapped out under the lock and sent after it, so show_tray_balloon does not wait for
            // a notification call. Texts that find no registered icon are discarded.
            balloons.swap(g_balloons);
        }
        for (const std::string& text : balloons)
            if (tray.registered) notify(tray, text);
        sd_bus_flush(tray.bus);

        std::uint64_t timeout_us = 0;
        int timeout_ms = -1;
        // sd-bus gives an absolute time on the monotonic clock, with UINT64_MAX for none, while
        // poll wants milliseconds from now; -1 waits without limit.
        if (sd_bus_get_timeout(tray.bus, &timeout_us) >= 0 && timeout_us != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
            // Rounded up: 1500 µs left become 2 ms. Rounding down would wake poll before the
            // deadline and spin through empty passes. A deadline already past gives 0.
            timeout_ms = timeout_us > now_us ? static_cast<int>((timeout_us - now_us + 999) / 1000) : 0;
        }
        pollfd fds[2] = {{sd_bus_get_fd(tray.bus), static_cast<short>(sd_bus_get_events(tray.bus)), 0},
                         {wake_fd, POLLIN, 0}};
        // A signal interrupting poll is no failure; revents are still 0 then, and the loop just
        // goes round again.
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the counter to 0; otherwise poll would return at once for ever.
            [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
        }
    }
    g_host = false;
    g_icon = false;
    sd_bus_slot_unref(action_slot);
    sd_bus_slot_unref(match_slot);
    sd_bus_slot_unref(menu_slot);
    sd_bus_slot_unref(item_slot);
    sd_bus_flush_close_unref(tray.bus);
    {
        std::lock_guard lock(g_remove_mutex);
        // Also set when the bus is lost, so a caller in remove_tray_icon does not wait for an icon
        // that is gone already.
        g_removed = true;
    }
    g_removed_cv.notify_all();
}

}  // namespace

// The action is queued before the repaint is asked for, so the frame this causes finds it.
void push_tray_action(TrayAction action) {
    {
        std::lock_guard lock(g_inbox_mutex);
        g_inbox.push_back(std::move(action));
    }
    gui::request_repaint();
}

// Hands over the actions in the order they came and leaves the queue empty, so each is taken once.
std::vector<TrayAction> take_tray_actions() {
    std::lock_guard lock(g_inbox_mutex);
    return std::exchange(g_inbox, {});
}

// Returns whether the state changed. An equal one does not wake the thread, so this can be called
// each frame. A state published before the thread starts is kept and applied on its first pass.
bool publish_tray_menu_state(const TrayMenuState& state) {
    {
        std::lock_guard lock(g_menu_mutex);
        if (g_menu == state) return false;
        g_menu = state;
    }
    wake_tray();
    return true;
}

TrayMenuState tray_menu_state() {
    std::lock_guard lock(g_menu_mutex);
    return g_menu;
}

// Rows in display order; the empty items are the separators. Ids 2 to 4 exist only in a room, and
// menu_event relies on these numbers.
std::vector<TrayMenuItem> tray_menu_items(const TrayMenuState& state) {
    std::vector<TrayMenuItem> items;
    items.push_back({1, std::string(tr("Open Tolvenar")), false, false, true});
    if (state.in_room) {
        items.push_back({});
        // Deafened takes precedence: when both are set, only "Deafen me" is checked.
        items.push_back({2, std::string(tr("Mute me")), true, state.muted && !state.deafened, false});
        items.push_back({3, std::string(tr("Deafen me")), true, state.deafened, false});
        items.push_back({4, std::string(tr("Leave the room")), false, false, false});
    }
    items.push_back({});
    items.push_back({5, std::string(tr("Quit Tolvenar")), false, false, false});
    return items;
}

std::string tray_tip(const TrayMenuState& state) {
    return state.in_room ? std::string(tr("Tolvenar · in a call")) : std::string("Tolvenar");
}

// Cuts UTF-8 text to fit a field counted in UTF-16 units, one of them kept for the terminator,
// without splitting a character. With 4 units, "a😀b" keeps "a😀" (1 + 2 units) and drops "b"; with
// 3 it keeps just "a". Zero units give an empty string.
std::string fit_wide_field(std::string_view text, std::size_t units) {
    if (units == 0) return {};
    const std::size_t room = units - 1;
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length. A stray byte that starts no character passes
        // as one byte and one unit, so the loop moves on whatever the input.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A character cut off at the end of the text is taken byte by byte, which keeps i within
        // the text.
        if (i + length > text.size()) length = 1;
        const std::size_t wide = length == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
        if (used + wide > room) break;
        used += wide;
        i += length;
    }
    return std::string(text.substr(0, i));
}

bool start_tray_thread() {
    // Non-blocking, so that neither a wake nor the read in run_tray can stall its thread.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    try {
        std::thread([fd] {
            pthread_setname_np(pthread_self(), "bandeja");
            run_tray(fd);
        }).detach();
    } catch (...) {
        ::close(fd);
        return false;
    }
    // Stored only once the thread exists; after a failure it stays at -1 and the descriptor is
    // closed above.
    g_wake_fd = fd;
    return true;
}

bool tray_host_present() { return g_host.load(); }

// Looks every 5 ms until the thread has asked for a watcher, and returns at once if no thread was
// started. False can also mean that the bound ran out before the answer came.
bool wait_for_tray_host(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!g_looked && g_wake_fd.load() >= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_host.load();
}

void show_tray_balloon(std::string_view text) {
    if (!g_icon) return;  // no balloon without an icon
    {
        std::lock_guard lock(g_balloon_mutex);
        // Copies the text, because the tray thread sends it after this call has returned.
        g_balloons.emplace_back(text);
    }
    wake_tray();
}

// Asks the tray thread to take the icon away and waits up to one second, so a stalled bus cannot
// hold up the caller for longer.
void remove_tray_icon() {
    if (g_wake_fd.load() < 0) return;
    std::unique_lock lock(g_remove_mutex);
    g_remove_requested = true;
    lock.unlock();
    wake_tray();
    lock.lock();
    // The thread may finish between the unlock and this wait; the predicate is checked first, so
    // that notification is not missed.
    g_removed_cv.wait_for(lock, std::chrono::seconds(1), [] { return g_removed; });
}

}  // namespace tolvenar::desktop
