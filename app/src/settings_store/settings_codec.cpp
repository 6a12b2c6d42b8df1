/*
 * Turns the whole settings record into file text and back, with one field table serving both
 * directions. Writing walks the table into a JsonWriter and hands the text out only if the context
 * has recorded no error. Reading fills a default record from an object or an array and then
 * repairs floats that are out of range or not finite. The two directions open the folder's key
 * differently: writing may create it, reading only uses one that exists.
 */
#include "settings_store/settings_codec.h"

#include <algorithm>

#include "settings_store/codec_core.h"

namespace tolvenar::settings_store {
namespace {

using namespace codec;
using S = Stored;

// The order is both the file's order and the positions of the array form, where an array of ten
// ends at gpu_video and leaves hide_ip onwards at their defaults. Names match exactly, so "Name"
// is an unknown key and is skipped. Entries marked IfSet are missing from the text while unset;
// the others are written even at their default.
constexpr auto STORED_FIELDS = std::tuple{
    field("name", &S::name),
    field("input_device", &S::input_device),
    field("output_device", &S::output_device),
    field("echo_cancellation", &S::echo_cancellation),
    field("noise_suppression", &S::noise_suppression),
    field("auto_gain", &S::auto_gain),
    field("gate_db", &S::gate_db),
    field("quality", &S::quality),
    field("share_audio", &S::share_audio),
    field("gpu_video", &S::gpu_video),
    field("hide_ip", &S::hide_ip),
    field("relay_url", &S::relay_url),
    field("code_length", &S::code_length),
    field("linked", &S::linked),
    field("links_page", &S::links_page),
    field("sounds", &S::sounds),
    field("sounds_volume", &S::sounds_volume),
    field("message_sound", &S::message_sound),
    field("language", &S::language),
    field("seen_version", &S::seen_version),
    field("hotkey_mute", &S::hotkey_mute),
    field("hotkey_deafen", &S::hotkey_deafen),
    field("default_hotkeys_removed", &S::default_hotkeys_removed),
    field("push_to_talk", &S::push_to_talk),
    field("hotkey_talk", &S::hotkey_talk),
    field("close_to_tray", &S::close_to_tray),
    field("notify_calls", &S::notify_calls),
    field("notify_knocks", &S::notify_knocks),
    field("notify_friends", &S::notify_friends),
    field("notify_invites", &S::notify_invites),
    field("tray_hint_shown", &S::tray_hint_shown),
    field("start_with_windows", &S::start_with_windows),
    field("compact", &S::compact),
    field("compact_opacity", &S::compact_opacity),
    field("compact_size", &S::compact_size),
    field("compact_anchor", &S::compact_anchor),
    field("compact_position", &S::compact_position),
    field("compact_screen_position", &S::compact_screen_position),
    field("compact_screen_width", &S::compact_screen_width),
    field("rooms", &S::rooms),
    field("friends", &S::friends),
    field("handle", &S::handle),
    field("handle_visible", &S::handle_visible),
    field("handle_hint_dismissed", &S::handle_hint_dismissed),
    field("friend_requests_open", &S::friend_requests_open),
    field("bio", &S::bio),
    field("card_theme", &S::card_theme),
    field("friend_notes", &S::friend_notes),
    field("friend_volumes", &S::friend_volumes),
    field("share_room_with_friends", &S::share_room_with_friends),
    field("availability", &S::availability),
    field("share_activity", &S::share_activity),
    field("share_usage", &S::share_usage),
    field("share_device", &S::share_device),
    field("share_crashes", &S::share_crashes),
    field("private_rooms", &S::private_rooms),
    field("permissions_intro", &S::permissions_intro),
    field("microphone_asked", &S::microphone_asked),
    field("camera_asked", &S::camera_asked),
    field("page_status", &S::page_status, When::IfSet),
    field("page_catalog", &S::page_catalog, When::IfSet),
    field("page_sanctions", &S::page_sanctions, When::IfSet),
    field("badge_worn", &S::badge_worn, When::IfSet),
    field("badge_by_name", &S::badge_by_name),
    field("backdrop", &S::backdrop),
    field("communities", &S::communities, When::IfSet),
    field("official_dismissed", &S::official_dismissed, When::IfSet),
    field("rail_rooms_folded", &S::rail_rooms_folded, When::IfSet),
    field("rail_communities_folded", &S::rail_communities_folded, When::IfSet),
    field("decor", &S::decor, When::IfSet),
    field("appearance", &S::appearance, When::IfSet),
    field("levels_off", &S::levels_off, When::IfSet),
    field("levels", &S::levels, When::IfSet),
    field("level_claims", &S::level_claims, When::IfSet),
    field("level_invite_sent", &S::level_invite_sent, When::IfSet),
};
// Adding or removing an entry stops the build until STORED_KEY_COUNT follows.
static_assert(std::tuple_size_v<decltype(STORED_FIELDS)> == STORED_KEY_COUNT);

// Volumes outside what the sliders offer are brought into range. Other
// floats are kept as the file has them, but a number too large for a float
// (an infinity once read) takes the default, since it could not be written.
void clamp_read_values(Stored& stored) {
    // Built once, so that replacements follow the initial values in Stored instead of repeating
    // them here.
    static const Stored defaults{};
    // 3 becomes 1.0 and -1 becomes 0.0; an infinity also ends at the nearer bound.
    stored.sounds_volume = std::clamp(stored.sounds_volume, 0.0f, 1.0f);
    for (float Stored::*member : {&Stored::gate_db, &Stored::compact_opacity, &Stored::compact_size,
                                  &Stored::compact_screen_width}) {
        // A finite value passes whatever its size; an infinite gate_db goes back to -45.0.
        if (!std::isfinite(stored.*member)) stored.*member = defaults.*member;
    }
    for (auto* position : {&stored.compact_position, &stored.compact_screen_position}) {
        // A position is kept or dropped as a whole: one infinite coordinate clears the pair, even
        // if the other is usable.
        if (*position && (!std::isfinite((*position)->x) || !std::isfinite((*position)->y))) position->reset();
    }
}

ReadContext read_context(const std::optional<std::filesystem::path>& folder) {
    // Reading must not create a key, as a new one could not open values protected under an earlier
    // one.
    return ReadContext{ProtectionSlot(folder, platform::KeyMode::ExistingOnly)};
}

}  // namespace

Result<std::string> write_stored_text(const Stored& stored, const std::filesystem::path& folder,
                                      std::string&& reuse) {
    // The second member is the error slot, empty at the start and filled by the writing code when
    // a secret cannot be protected.
    WriteContext context{ProtectionSlot(folder, platform::KeyMode::CreateIfMissing), std::nullopt};
    JsonWriter writer(std::move(reuse));
    write_record(writer, stored, context, STORED_FIELDS);
    // write_record returns nothing, so this check is the only place where a failure shows. It has
    // to come before take(), or a text with a failed secret in it would be handed out.
    if (context.error) return fail(Error{*context.error});
    return writer.take();
}

Result<Stored> read_stored_map(const JsonValue& object, const std::optional<std::filesystem::path>& folder) {
    // The array form, which read_stored_value accepts, is turned away here before anything is
    // read.
    if (object.kind != JsonValue::Kind::Object) return type_error(object, "a map");
    return read_stored_value(object, folder);
}

Result<Stored> read_stored_value(const JsonValue& value, const std::optional<std::filesystem::path>& folder) {
    ReadContext context = read_context(folder);
    // Starting from the defaults is what gives an absent key its value: {} reads as Stored{}.
    Stored stored;
    TRY(read_record(value, stored, context, STORED_FIELDS, "struct Stored"));
    // Runs after the whole record has been read, since a failed read has already returned.
    clamp_read_values(stored);
    return stored;
}

}  // namespace tolvenar::settings_store
