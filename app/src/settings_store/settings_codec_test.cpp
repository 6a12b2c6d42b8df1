/*
 * Checks the settings text in both directions against a temporary data folder. Records are written
 * with write_stored_text, compared with expected text or searched for fragments, then parsed and
 * read back through read_text. A table of small JSON texts pins which forms the reader takes and
 * what its errors say. The last tests follow secrets: plain ones become protected at the next
 * write, and ones that do not open survive a rewrite. Those depend on the key file in the data
 * folder, which the first write of a secret creates.
 */
#include "settings_store/settings_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sodium.h>

#include "platform/data_protection.h"
#include "platform/temp_home_for_tests.h"

namespace tolvenar::settings_store {
namespace {

namespace fs = std::filesystem;
using SettingsText = testing::TempHome;

// Only a view is made, so the text must outlive the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes an ID from a real signing key, because the reader refuses IDs whose bytes are not a valid
// public key; arbitrary bytes could fail by chance.
UserId new_id() {
    // libsodium has to be initialised before it makes keys. It returns 1 when that was already
    // done, so only a negative result is a failure.
    if (sodium_init() < 0) ADD_FAILURE();
    std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    UserId id;
    std::copy(std::begin(public_key), std::end(public_key), id.begin());
    return id;
}

// 128 hex digits, a form the reader takes as plain key material. It is long and regular enough
// that finding it in a written text can only mean the secret was left in clear.
const std::string HEX_128 = std::string(64, 'a') + std::string(64, '0');

// Compared byte for byte, so there is no line feed before the first brace or after the last. The
// keys written only when set are absent, which is why the text ends with the backdrop. A changed
// default, a new unconditional key or a different order in the table must be matched here.
const char DEFAULT_TEXT[] = R"({
  "name": "",
  "input_device": null,
  "output_device": null,
  "echo_cancellation": true,
  "noise_suppression": true,
  "auto_gain": true,
  "gate_db": -45.0,
  "quality": 2,
  "share_audio": true,
  "gpu_video": true,
  "hide_ip": false,
  "relay_url": "",
  "code_length": "Six",
  "linked": [],
  "links_page": "",
  "sounds": true,
  "sounds_volume": 0.5,
  "message_sound": true,
  "language": "en",
  "seen_version": "",
  "hotkey_mute": null,
  "hotkey_deafen": null,
  "default_hotkeys_removed": true,
  "push_to_talk": false,
  "hotkey_talk": null,
  "close_to_tray": true,
  "notify_calls": true,
  "notify_knocks": true,
  "notify_friends": true,
  "notify_invites": true,
  "tray_hint_shown": false,
  "start_with_windows": false,
  "compact": false,
  "compact_opacity": 0.85,
  "compact_size": 1.0,
  "compact_anchor": "TopLeft",
  "compact_position": null,
  "compact_screen_position": null,
  "compact_screen_width": 420.0,
  "rooms": [],
  "friends": [],
  "handle": "",
  "handle_visible": true,
  "handle_hint_dismissed": false,
  "friend_requests_open": true,
  "bio": "",
  "card_theme": 0,
  "friend_notes": [],
  "friend_volumes": [],
  "share_room_with_friends": true,
  "availability": "Available",
  "share_activity": false,
  "share_usage": false,
  "share_device": false,
  "share_crashes": false,
  "private_rooms": false,
  "permissions_intro": false,
  "microphone_asked": false,
  "camera_asked": false,
  "badge_by_name": true,
  "backdrop": {
    "kind": "None",
    "blur": 0
  }
})";

// A record with every nested kind and every key off its default.
Stored full_record() {
    Stored s;
    // Quotes, a tab and a non-ASCII letter cover the escaped characters and one that is written as
    // it is.
    s.name = "Ana \"la\"\tÑ";
    s.input_device = "pulse:mic";
    s.gate_db = -52.5f;
    s.quality = 3;
    s.code_length = CodeLength::Eight;
    s.linked = {LinkedDevice{new_id(), "phone"}};
    s.language = Language::De;
    // The modifiers alternate, so that an exchange of two neighbouring fields in the table would
    // show in the text.
    s.hotkey_mute = Hotkey{77, true, false, true, false};
    s.hotkey_talk = Hotkey{0x20, false, false, false, true};
    s.compact_anchor = CompactAnchor::Custom;
    s.compact_position = Point{10.5f, -3.0f};
    s.compact_screen_width = 640.25f;
    // The two rooms complement each other: the first has keys and is private, the second has an
    // invite, a group flag and a sender. Each leaves out what the other writes.
    s.rooms = {SavedRoom{"mine", SecretText(HEX_128), std::nullopt, true, false, std::nullopt},
               SavedRoom{"friend's", std::nullopt, SecretText("tolvenar://sala/abc"), false, true, "Bea"}};
    UserId friend_id = new_id();
    s.friends = {Friend{friend_id, "Bea", FriendState::Received}};
    s.friend_notes = {FriendNote{friend_id, "note\nline"}};
    s.friend_volumes = {FriendVolume{friend_id, 1.5f, 0.25f}};
    s.card_theme = 7;
    s.availability = Availability::DoNotDisturb;
    // 255 is the largest byte value; the catalog below covers the empty signature.
    s.page_status = Signed{"status text", {1, 2, 255}};
    s.page_catalog = Signed{"catalog", {}};
    s.badge_worn = "early";
    s.backdrop = Backdrop{BackdropKind::Image, 40};
    // The first community has all its optional parts and the second none, so both the written and
    // the left-out keys make the round trip.
    s.communities = {SavedCommunity{SecretText(HEX_128), SecretText(std::string(64, 'f')), "abcd", 3, {"01", "02"}},
                     SavedCommunity{SecretText(HEX_128), std::nullopt, std::nullopt, 0, {}}};
    s.official_dismissed = true;
    s.rail_rooms_folded = true;
    s.rail_communities_folded = true;
    s.decor = Decor{1, 2, 3, 4, 5, std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}, "she/her"};
    s.appearance = Appearance{std::array<std::uint8_t, 3>{255, 0, 0}, true};
    s.levels_off = true;
    // The numbers all differ, so a value that lands in the wrong field is noticed.
    s.levels = Progress{100, 3, {"a", "b"}, 5, true, 6, 7, 8, 9};
    s.level_claims = {"c1"};
    s.level_invite_sent = true;
    return s;
}

// Parses and then reads, passing on the error of whichever step fails, so a test sees one result
// for both.
Result<Stored> read_text(std::string_view text, const fs::path& folder) {
    auto parsed = parse_json(text_bytes(text));
    if (parsed.is_error()) return fail(parsed.release_error());
    return read_stored_value(parsed.value(), folder);
}

TEST_F(SettingsText, WritesTheDefaultRecordExactly) {
    auto text = write_stored_text(Stored{}, data_folder());
    ASSERT_TRUE(text.has_value()) << text.error().text;
    EXPECT_EQ(text.value(), DEFAULT_TEXT);
    // Nothing secret to protect: no key file is made for it.
    EXPECT_FALSE(fs::exists(data_folder() / platform::LOCAL_KEY_FILE));
    // Reading the exact default text must lead back to the default record, which ties the two
    // directions together.
    auto back = read_text(text.value(), data_folder());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(settings_eq(back.value(), Stored{}));
}

TEST_F(SettingsText, RoundTripsEveryNestedKindWithSecretsProtected) {
    Stored record = full_record();
    auto text = write_stored_text(record, data_folder());
    ASSERT_TRUE(text.has_value()) << text.error().text;
    // The written text must hold none of the secrets: not the room and community keys, the invite,
    // or the owner key made of 64 times "f".
    EXPECT_EQ(text.value().find(HEX_128), std::string::npos);
    EXPECT_EQ(text.value().find("tolvenar://sala/abc"), std::string::npos);
    EXPECT_EQ(text.value().find(std::string(64, 'f')), std::string::npos);

    auto back = read_text(text.value(), data_folder());
    ASSERT_TRUE(back.has_value()) << back.error().text;
    // Equality also shows that the secrets opened again, under the key that the write above left
    // in the folder.
    EXPECT_TRUE(settings_eq(back.value(), record));

    // Exact layout of a few nested values.
    for (const char* snippet : {
             "  \"name\": \"Ana \\\"la\\\"\\tÑ\",\n",
             "  \"hotkey_mute\": {\n    \"key\": 77,\n    \"ctrl\": true,\n    \"shift\": false,\n"
             "    \"alt\": true,\n    \"win\": false\n  },\n",
             "  \"compact_position\": [\n    10.5,\n    -3.0\n  ],\n",
             "      \"name\": \"mine\",\n      \"keys\": \"",
             "      \"private\": true\n    },\n",
             "  \"page_catalog\": {\n    \"text\": \"catalog\",\n    \"signature\": []\n  },\n",
             "  \"decor\": {\n    \"frame\": 1,\n",
             "  \"appearance\": {\n    \"accent\": [\n      255,\n      0,\n      0\n    ],\n    \"css\": true\n  },\n",
             "  \"level_invite_sent\": true\n}",
         }) {
        // Indentation, commas and line ends are part of each fragment, so they fix depth and
        // neighbours as well as values. "private": true directly before the closing brace shows
        // that the unset group and sender were left out. The fragment for "keys" stops at the
        // opening quote, because the protected text cannot be predicted.
        EXPECT_NE(text.value().find(snippet), std::string::npos) << snippet;
    }
}

TEST_F(SettingsText, WritesConditionalKeysOnlyWhenSet) {
    Stored record;
    // One piece is enough to make the whole decor appear, with the others at 0 or null.
    record.decor.pronouns = "they";
    record.communities = {SavedCommunity{SecretText(HEX_128), std::nullopt, std::nullopt, 0, {}}};
    auto text = write_stored_text(record, data_folder());
    ASSERT_TRUE(text.has_value());
    // The fragment runs to the end of the object, so it also proves that no later key, such as
    // "levels", was written.
    EXPECT_NE(text.value().find("  \"decor\": {\n    \"frame\": 0,\n    \"effect\": 0,\n    \"plate\": 0,\n"
                                "    \"name_style\": 0,\n    \"name_font\": 0,\n    \"colors\": null,\n"
                                "    \"pronouns\": \"they\"\n  }\n}"),
              std::string::npos);
    std::size_t community = text.value().find("  \"communities\": [\n    {\n      \"keys\": \"");
    ASSERT_NE(community, std::string::npos);
    // Searches from the start of the list for an entry that closes right after a quoted text, as
    // it does when "keys" is its last member.
    std::size_t close = text.value().find("\"\n    }\n  ],\n", community);
    EXPECT_NE(close, std::string::npos);
    // The channel is 0 here, which counts as unset.
    EXPECT_EQ(text.value().find("last_channel"), std::string::npos);
    EXPECT_EQ(text.value().find("\"appearance\""), std::string::npos);
}

// Puts a NaN or an infinity in each kind of place that holds a float: a plain member, a clamped
// one, an optional pair and a nested record. The text must still be readable.
TEST_F(SettingsText, NeverWritesANonFiniteNumber) {
    Stored record;
    record.gate_db = std::numeric_limits<float>::quiet_NaN();
    record.sounds_volume = std::numeric_limits<float>::infinity();
    record.compact_position = Point{std::numeric_limits<float>::infinity(), 1.0f};
    record.friend_volumes = {FriendVolume{new_id(), std::numeric_limits<float>::quiet_NaN(), 2.0f}};
    auto text = write_stored_text(record, data_folder());
    ASSERT_TRUE(text.has_value());
    auto back = read_text(text.value(), data_folder());
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(back.value().gate_db, -45.0f);
    // The default, where clamping an infinity on reading would have given 1.0.
    EXPECT_EQ(back.value().sounds_volume, 0.5f);
    // The second coordinate is finite, yet the pair is dropped as a whole.
    EXPECT_FALSE(back.value().compact_position.has_value());
    // The replacement made by the FriendVolume writer, not a clamped value; the finite 2.0 beside
    // it needs none.
    EXPECT_EQ(back.value().friend_volumes[0].voice, 1.0f);
}

TEST_F(SettingsText, ReadsTheAcceptedFormsAndRefusesTheRest) {
    std::string id = write_id_text(new_id());
    // The same ID in capitals with white space around it: two spaces in front, a tab and an
    // ideographic space behind. The doubled backslashes put the escapes themselves into the JSON
    // text, for the parser to resolve.
    std::string shouted = id;
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    shouted = "  " + shouted + "\\t\\u3000";
    std::string bad_point;
    // Not all 32-byte values are valid public keys. The loop tries first bytes from 0 until the
    // written ID no longer decodes, which gives a text that is well formed and wrong only in its
    // key.
    for (int first = 0; first < 64 && bad_point.empty(); ++first) {
        UserId candidate{};
        candidate[0] = static_cast<std::uint8_t>(first);
        candidate[1] = 0x55;
        if (!decode_id_text(write_id_text(candidate))) bad_point = write_id_text(candidate);
    }
    // Without a hit, the row that uses it would test an empty ID instead.
    ASSERT_FALSE(bad_point.empty());

    using Check = bool (*)(const Stored&);
    // A row with a check must read successfully and satisfy it; a row with nullptr must fail with
    // an error containing the given part. A failing row needs that part filled in, since an empty
    // one is found in any message.
    struct Row {
        const char* name;
        std::string text;
        // A plain function pointer, so the lambdas cannot capture. Rows with a generated ID
        // therefore check sizes and names, not the ID itself.
        Check check;              // for a read that succeeds
        const char* error = "";   // for one that fails: a part of its text
    };
    // Many rows come in pairs that mark a boundary: null is fine for optional values but not for a
    // text, a boolean or a required number, and -45 reads as a float while 2.5 is no whole number.
    // Positional forms may stop early only after the last required field, so ["r"] is a room,
    // while a friend of two entries is refused.
    const Row rows[] = {
        {"empty object", "{}", [](const Stored& s) { return settings_eq(s, Stored{}); }},
        {"only unknown keys", R"({"zzz": [1, {"a": null}], "Name": 1})",
         [](const Stored& s) { return settings_eq(s, Stored{}); }},
        {"whole gate", R"({"gate_db": -45})", [](const Stored& s) { return s.gate_db == -45.0f; }},
        {"fractional quality", R"({"quality": 2.5})", nullptr, "expected u64"},
        {"card theme 256", R"({"card_theme": 256})", nullptr, "expected u8"},
        {"negative xp", R"({"levels": {"xp": 1, "nivel": 1, "horas": -1}})", nullptr, "expected u64"},
        {"language in capitals", R"({"language": "EN"})", nullptr, "unknown variant `EN`"},
        {"code length in lower case", R"({"code_length": "six"})", nullptr, "unknown variant"},
        {"variant as an object", R"({"compact_anchor": {"Custom": null}})",
         [](const Stored& s) { return s.compact_anchor == CompactAnchor::Custom; }},
        {"pair of three", R"({"compact_position": [10, 20, 30]})", nullptr, "invalid length 3"},
        {"pair of one", R"({"compact_position": [10]})", nullptr, "invalid length 1"},
        {"null pair", R"({"compact_position": null})", [](const Stored& s) { return !s.compact_position; }},
        {"hotkey by name", R"({"hotkey_mute": {"key": 77}})",
         [](const Stored& s) { return s.hotkey_mute == Hotkey{77, false, false, false, false}; }},
        {"hotkey by position", R"({"hotkey_mute": [77, true]})",
         [](const Stored& s) { return s.hotkey_mute == Hotkey{77, true, false, false, false}; }},
        {"hotkey without key", R"({"hotkey_mute": {"ctrl": true}})", nullptr, "missing field `key`"},
        {"empty hotkey array", R"({"hotkey_mute": []})", nullptr, "invalid length 0"},
        {"hotkey of six", R"({"hotkey_mute": [1, true, true, true, true, true]})", nullptr, "invalid length 6"},
        {"name twice", R"({"name": "a", "name": "b"})", nullptr, "duplicate field `name`"},
        {"text as null", R"({"name": null})", nullptr, "expected a string"},
        {"bool as number", R"({"sounds": 1})", nullptr, "expected a boolean"},
        {"linked id loosely written",
         R"({"linked": [{"name": "p", "id": ")" + shouted + R"("}]})",
         [](const Stored& s) { return s.linked.size() == 1 && s.linked[0].name == "p"; }},
        {"linked by position", R"({"linked": [[")" + id + R"(", "p"]]})",
         [](const Stored& s) { return s.linked.size() == 1; }},
        {"linked without name", R"({"linked": [{"id": ")" + id + R"("}]})", nullptr, "missing field `name`"},
        {"linked id not a key", R"({"linked": [{"id": ")" + bad_point + R"(", "name": "p"}]})", nullptr,
         "that Tolvenar ID is not valid"},
        {"linked id too short", R"({"linked": [{"id": ")" + id.substr(1) + R"(", "name": "p"}]})", nullptr,
         "that Tolvenar ID is not valid"},
        {"room with only a name", R"({"rooms": [["r"]]})",
         [](const Stored& s) { return s.rooms.size() == 1 && !s.rooms[0].keys && !s.rooms[0].private_room; }},
        {"room with null keys", R"({"rooms": [{"name": "r", "keys": null, "private": false}]})",
         [](const Stored& s) { return !s.rooms[0].keys; }},
        {"room with null private", R"({"rooms": [{"name": "r", "private": null}]})", nullptr, "expected a boolean"},
        {"friend state in lower case", R"({"friends": [[")" + id + R"(", "f", "mutual"]]})", nullptr,
         "unknown variant"},
        {"friend state as an object", R"({"friends": [[")" + id + R"(", "f", {"Sent": null}]]})",
         [](const Stored& s) { return s.friends[0].state == FriendState::Sent; }},
        {"friend of two", R"({"friends": [[")" + id + R"(", "f"]]})", nullptr, "invalid length 2"},
        {"friend with unknown key", R"({"friends": [{"id": ")" + id + R"(", "x": {}, "name": "f", "state": "Sent"}]})",
         [](const Stored& s) { return s.friends.size() == 1; }},
        {"volume without screen", R"({"friend_volumes": [{"id": ")" + id + R"(", "voice": 1}]})", nullptr,
         "missing field `screen`"},
        {"volume as null", R"({"friend_volumes": [{"id": ")" + id + R"(", "voice": null, "screen": 1}]})",
         nullptr, "expected f32"},
        {"volume clamped", R"({"friend_volumes": [{"id": ")" + id + R"(", "voice": 9, "screen": -1}]})",
         [](const Stored& s) { return s.friend_volumes[0].voice == 2.0f && s.friend_volumes[0].screen == 0.0f; }},
        {"sounds volume clamped", R"({"sounds_volume": 3})", [](const Stored& s) { return s.sounds_volume == 1.0f; }},
        {"community without keys", R"({"communities": [{"owner": null}]})", nullptr, "missing field `keys`"},
        {"community channel too big", R"({"communities": [{"keys": "", "last_channel": 65536}]})", nullptr,
         "expected u16"},
        {"signature as text", R"({"page_status": {"text": "t", "signature": "ab"}})", nullptr, "expected a sequence"},
        {"empty backdrop", R"({"backdrop": {}})",
         [](const Stored& s) { return s.backdrop == Backdrop{}; }},
        {"backdrop in lower case", R"({"backdrop": {"kind": "card"}})", nullptr, "unknown variant"},
        {"backdrop kind as object", R"({"backdrop": {"kind": {"Image": null}}})",
         [](const Stored& s) { return s.backdrop.kind == BackdropKind::Image; }},
        {"accent of two", R"({"appearance": {"accent": [255, 0]}})", nullptr, "invalid length 2"},
        {"colors of five", R"({"decor": {"colors": [1, 2, 3, 4, 5]}})", nullptr, "invalid length 5"},
        {"null levels", R"({"levels": null})", [](const Stored& s) { return !s.levels; }},
        {"levels without nivel", R"({"levels": {"xp": 1}})", nullptr, "missing field `nivel`"},
        {"levels with only the required", R"({"levels": {"xp": 1, "nivel": 2}})",
         [](const Stored& s) { return s.levels == Progress{1, 2, {}, 0, false, 0, 0, 0, 0}; }},
        {"hints differ by default", R"({})",
         [](const Stored& s) { return s.handle_visible && !s.handle_hint_dismissed && s.default_hotkeys_removed; }},
        {"array of ten", R"(["n", "in", null, false, false, false, -10, 0, false, false])",
         [](const Stored& s) {
             // Ten entries fill name to gpu_video; hide_ip and the screen width lie beyond them
             // and keep their defaults.
             return s.name == "n" && s.input_device == "in" && !s.echo_cancellation && s.gate_db == -10.0f &&
                    s.quality == 0 && !s.gpu_video && !s.hide_ip && s.compact_screen_width == 420.0f;
         }},
        {"array of 76", "", nullptr, "invalid length 76"},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, as the assertions below are shared by all rows.
        SCOPED_TRACE(row.name);
        std::string text = row.text;
        // This row's text is built here, one entry longer than the table. The entries are null,
        // which "name" would refuse with "expected a string", so the expected length error shows
        // that the count is checked first.
        if (std::string_view(row.name) == "array of 76") {
            text = "[";
            for (int i = 0; i < 76; ++i) text += i ? ", null" : "null";
            text += "]";
        }
        auto read = read_text(text, data_folder());
        if (row.check) {
            // ASSERT leaves the test, so the rows after a read that should have worked are not
            // run; a failed EXPECT goes on to the next row.
            ASSERT_TRUE(read.has_value()) << read.error().text;
            EXPECT_TRUE(row.check(read.value()));
        } else {
            ASSERT_TRUE(read.is_error());
            // Only a part is compared, so the rest of the message may change without touching the
            // table.
            EXPECT_NE(read.error().text.find(row.error), std::string::npos) << read.error().text;
        }
    }
}

TEST_F(SettingsText, SecretsReadInThePlainFormAreWrittenProtected) {
    // Secrets in clear are accepted on reading, including an empty owner.
    std::string text = R"({"rooms": [{"name": "r", "keys": ")" + HEX_128 +
                       R"(", "invite": "ABC123"}], "communities": [{"keys": ")" + HEX_128 + R"(", "owner": ""}]})";
    auto read = read_text(text, data_folder());
    ASSERT_TRUE(read.has_value()) << read.error().text;
    const Stored& stored = read.value();
    EXPECT_EQ(stored.rooms[0].keys->view(), HEX_128);
    EXPECT_EQ(stored.rooms[0].invite->view(), "ABC123");
    // The empty text comes back as a present value; dereferencing the owner relies on that.
    EXPECT_EQ(stored.communities[0].owner->view(), "");

    auto written = write_stored_text(stored, data_folder());
    ASSERT_TRUE(written.has_value());
    // One read and one write are enough to bring a plain file into the protected form.
    EXPECT_EQ(written.value().find(HEX_128), std::string::npos);
    EXPECT_EQ(written.value().find("ABC123"), std::string::npos);
    auto again = read_text(written.value(), data_folder());
    ASSERT_TRUE(again.has_value());
    // Opening the protected values must give the same record as the plain file did.
    EXPECT_TRUE(settings_eq(again.value(), stored));
}

TEST_F(SettingsText, KeepsSecretsThatDoNotOpenAsTheyWereStored) {
    // Written under this user's key, then read where that key is missing.
    Stored record;
    record.rooms = {SavedRoom{"r", SecretText(HEX_128), SecretText("tolvenar://sala/x"), false, false, {}}};
    record.communities = {SavedCommunity{SecretText(HEX_128), std::nullopt, std::nullopt, 0, {}}};
    auto written = write_stored_text(record, data_folder());
    ASSERT_TRUE(written.has_value());
    // Removing the key file takes the place of moving the settings to another user or computer:
    // the values are intact but nothing can open them.
    fs::remove(data_folder() / platform::LOCAL_KEY_FILE);

    auto read = read_text(written.value(), data_folder());
    // A secret that does not open is no error; the rest of the settings must stay readable.
    ASSERT_TRUE(read.has_value()) << read.error().text;
    const Stored& opaque = read.value();
    // ASSERT rather than EXPECT, since the stored texts of these two are what the rewrite is
    // compared with.
    ASSERT_TRUE(opaque.rooms[0].keys->is_opaque());
    ASSERT_TRUE(opaque.rooms[0].invite->is_opaque());
    EXPECT_TRUE(opaque.communities[0].keys.is_opaque());

    // This write may create a key, but opaque values must not be protected a second time, or the
    // original key could no longer open them.
    auto rewritten = write_stored_text(opaque, data_folder());
    ASSERT_TRUE(rewritten.has_value());
    // For an opaque value view() is the stored text, so finding it in the new file shows that it
    // was carried over unchanged.
    EXPECT_NE(rewritten.value().find(std::string(opaque.rooms[0].keys->view())), std::string::npos);
    EXPECT_NE(rewritten.value().find(std::string(opaque.rooms[0].invite->view())), std::string::npos);
    EXPECT_NE(rewritten.value().find(std::string(opaque.communities[0].keys.view())), std::string::npos);

    // A value in neither form (a Windows blob, say) is kept too, while an
    // invite text that merely looks like Base64 is an invite text.
    auto odd = read_text(R"({"rooms": [{"name": "r", "keys": "AQIDBA==", "invite": "AQIDBA=="}]})", data_folder());
    // The same text meets two forms of the room table: under "keys" it is kept as opaque, under
    // "invite" it is plain.
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd.value().rooms[0].keys->is_opaque());
    EXPECT_FALSE(odd.value().rooms[0].invite->is_opaque());
    EXPECT_EQ(odd.value().rooms[0].invite->view(), "AQIDBA==");
}

}  // namespace
}  // namespace tolvenar::settings_store
