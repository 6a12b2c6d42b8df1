// The file forms of the records nested in the settings: linked phones,
// shortcuts, saved rooms, friends and their notes and volumes, signed
// documents, backdrops, communities, decorations, appearance and progress.

#include <algorithm>

#include "settings_store/codec_core.h"

namespace tolvenar::settings_store::codec {
namespace {

// The order of the entries is also the order of the array form: ["...", "p"] reads as id, then
// name. Swapping two entries changes how files in that form are read.
constexpr auto LINKED_DEVICE_FIELDS = std::tuple{
    field("id", &LinkedDevice::id, When::Always, Need::Required),
    field("name", &LinkedDevice::name, When::Always, Need::Required),
};

// Only the key is required. {"key": 77} and [77] leave the four modifiers false, [77, true] sets
// ctrl, and {"ctrl": true} fails with "missing field `key`".
constexpr auto HOTKEY_FIELDS = std::tuple{
    field("key", &Hotkey::key, When::Always, Need::Required),
    field("ctrl", &Hotkey::ctrl),
    field("shift", &Hotkey::shift),
    field("alt", &Hotkey::alt),
    field("win", &Hotkey::win),
};

// An unset optional entry leaves no key in the file, so a private room with keys ends at
// "private": true. The two secrets use different forms: text that is not recognised as key
// material is kept opaque under "keys", while the same text under "invite" is taken as the invite
// itself.
constexpr auto SAVED_ROOM_FIELDS = std::tuple{
    field("name", &SavedRoom::name, When::Always, Need::Required),
    field("keys", &SavedRoom::keys, When::IfSet, Need::Optional, Form::KeyMaterial),
    field("invite", &SavedRoom::invite, When::IfSet, Need::Optional, Form::Invite),
    field("private", &SavedRoom::private_room, When::IfSet),
    field("group", &SavedRoom::group, When::IfSet),
    field("from", &SavedRoom::from, When::IfSet),
};

// With all three required, the array form needs exactly three entries; two fail with "invalid
// length 2".
constexpr auto FRIEND_FIELDS = std::tuple{
    field("id", &Friend::id, When::Always, Need::Required),
    field("name", &Friend::name, When::Always, Need::Required),
    field("state", &Friend::state, When::Always, Need::Required),
};

constexpr auto FRIEND_NOTE_FIELDS = std::tuple{
    field("id", &FriendNote::id, When::Always, Need::Required),
    field("text", &FriendNote::text, When::Always, Need::Required),
};

// The table only demands that both numbers are there; null is refused. Their range is applied in
// the hand-written read_value below.
constexpr auto FRIEND_VOLUME_FIELDS = std::tuple{
    field("id", &FriendVolume::id, When::Always, Need::Required),
    field("voice", &FriendVolume::voice, When::Always, Need::Required),
    field("screen", &FriendVolume::screen, When::Always, Need::Required),
};

// The signature is a list of byte values, as in [1, 2, 255]. An empty one is still written, as
// "[]", and a text in its place is refused.
constexpr auto SIGNED_FIELDS = std::tuple{
    field("text", &Signed::text, When::Always, Need::Required),
    field("signature", &Signed::signature, When::Always, Need::Required),
};

// Nothing is required, so {} reads as a default backdrop.
constexpr auto BACKDROP_FIELDS = std::tuple{
    field("kind", &Backdrop::kind),
    field("blur", &Backdrop::blur),
};

// A last_channel of 0 counts as unset and is left out; 65536 is refused as too big for its type.
// An owner of "" reads as a present, empty value, which differs from an absent one.
constexpr auto SAVED_COMMUNITY_FIELDS = std::tuple{
    field("keys", &SavedCommunity::keys, When::Always, Need::Required, Form::KeyMaterial),
    field("owner", &SavedCommunity::owner, When::IfSet, Need::Optional, Form::KeyMaterial),
    field("charter", &SavedCommunity::charter, When::IfSet),
    field("last_channel", &SavedCommunity::last_channel, When::IfSet),
    field("decrees", &SavedCommunity::decrees, When::IfSet),
};

// Once a decor is written, its pieces all are: with only pronouns set, the five numbers appear as
// 0 and "colors" as null. Leaving out an unset decor is decided by the settings table.
constexpr auto DECOR_FIELDS = std::tuple{
    field("frame", &Decor::frame),
    field("effect", &Decor::effect),
    field("plate", &Decor::plate),
    field("name_style", &Decor::name_style),
    field("name_font", &Decor::name_font),
    field("colors", &Decor::colors),
    field("pronouns", &Decor::pronouns),
};

constexpr auto APPEARANCE_FIELDS = std::tuple{
    field("accent", &Appearance::accent, When::IfSet),
    field("css", &Appearance::css, When::IfSet),
};

// The file keys differ from the member names and must stay as they are. Unknown keys are skipped
// on reading, so a renamed optional key would quietly read as its default, and a renamed "nivel"
// would make existing records fail.
constexpr auto PROGRESS_FIELDS = std::tuple{
    field("xp", &Progress::xp, When::Always, Need::Required),
    field("nivel", &Progress::level, When::Always, Need::Required),
    field("hechos", &Progress::done),
    field("horas", &Progress::call_hours),
    field("uso", &Progress::usage_counted),
    field("dias", &Progress::days),
    field("diario", &Progress::days_open),
    field("comunidad", &Progress::community_days),
    field("invitados", &Progress::invited_joined),
};

// Gains beyond what the member sliders offer are not kept.
float clamp_gain(float gain) { return std::clamp(gain, 0.0f, 2.0f); }

}  // namespace

// Defines the reading and writing overloads of one record type from its table. The Form argument
// goes unused, since a form belongs to the single fields and is given in the table.
#define TOLVENAR_RECORD_CODEC(Type, fields)                                                          \
    ReadResult read_value(const JsonValue& value, Type& out, ReadContext& context, Form) {           \
        return read_record(value, out, context, fields, "struct " #Type);                           \
    }                                                                                                \
    void write_value(JsonWriter& writer, const Type& value, WriteContext& context, Form) {           \
        write_record(writer, value, context, fields);                                                \
    }
// FriendVolume is not in this list because its overloads below do extra work; adding it here would
// define them twice.
TOLVENAR_RECORD_CODEC(LinkedDevice, LINKED_DEVICE_FIELDS)
TOLVENAR_RECORD_CODEC(Hotkey, HOTKEY_FIELDS)
TOLVENAR_RECORD_CODEC(SavedRoom, SAVED_ROOM_FIELDS)
TOLVENAR_RECORD_CODEC(Friend, FRIEND_FIELDS)
TOLVENAR_RECORD_CODEC(FriendNote, FRIEND_NOTE_FIELDS)
TOLVENAR_RECORD_CODEC(Signed, SIGNED_FIELDS)
TOLVENAR_RECORD_CODEC(Backdrop, BACKDROP_FIELDS)
TOLVENAR_RECORD_CODEC(SavedCommunity, SAVED_COMMUNITY_FIELDS)
TOLVENAR_RECORD_CODEC(Decor, DECOR_FIELDS)
TOLVENAR_RECORD_CODEC(Appearance, APPEARANCE_FIELDS)
TOLVENAR_RECORD_CODEC(Progress, PROGRESS_FIELDS)
#undef TOLVENAR_RECORD_CODEC

ReadResult read_value(const JsonValue& value, FriendVolume& out, ReadContext& context, Form) {
    // A failed read returns here, so the clamping only sees a complete record.
    TRY(read_record(value, out, context, FRIEND_VOLUME_FIELDS, "struct FriendVolume"));
    // A voice of 9 becomes 2.0 and a screen of -1 becomes 0.0.
    out.voice = clamp_gain(out.voice);
    out.screen = clamp_gain(out.screen);
    return {};
}

void write_value(JsonWriter& writer, const FriendVolume& value, WriteContext& context, Form) {
    // The writer takes finite numbers only, so the replacement is made on a copy and the caller's
    // record keeps its value.
    FriendVolume finite = value;
    // Clamping would not do here, since std::clamp hands a NaN back unchanged. A finite 9 is
    // written as it is and brought to 2.0 at the next read.
    if (!std::isfinite(finite.voice)) finite.voice = 1.0f;
    if (!std::isfinite(finite.screen)) finite.screen = 1.0f;
    write_record(writer, finite, context, FRIEND_VOLUME_FIELDS);
}

}  // namespace tolvenar::settings_store::codec
