// The home frame's interface pass, CPU only, under the headless toolkit:
// the Home screen with 8 room tiles, 100 online friends and 20 communities,
// against the home frame as it was before it, whose body was the
// create-and-join card alone (kept below as the anchor, drawn over the same
// App frame with an empty body). The right panel shows the same sidebar in
// both. Each round times the subject and its anchor back to back; the
// figures are the median with min and max.
#include "communities/store/stored_keys.h"
#include "community/test_support.h"
#include "home/home_screen.h"
#include "i18n/i18n.h"
#include "shell/app.h"
#include "social/saved_rooms.h"
#include "text/text_rules.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include "app_bench_support.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;
using theme::theme_color;

// Two App instances live in one ImGui context and take turns drawing: one stays on the Home
// screen, the other is clicked over to the Communities screen and gets the old card drawn on top.
// Both are filled from the same list of communities, so their data match. The record of the last
// drawn home is shared between them, so a frame of the right App has to come just before each read
// of it. Only the interface pass of a frame is timed, and each round yields one mean per App and
// their ratio.
constexpr int ROUNDS = 7;
constexpr int FRAMES_PER_ROUND = 200;
constexpr std::size_t ROOMS = 8, FRIENDS = 100, COMMUNITIES = 20;
// Wide enough for eight tiles beside the sidebar.
constexpr float WINDOW_WIDTH = 1600, WINDOW_HEIGHT = 900;

// The first byte is n + 1, which alone keeps the ids distinct for the 100 friends (1 to 100). The
// others follow a fixed pattern, so every run gets the same ids: for n = 2, byte 1 is (262 + 17) &
// 0xff = 23.
social::UserId numbered_id(std::size_t n) {
    social::UserId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((n * 131 + i * 17) & 0xff);
    id[0] = static_cast<std::uint8_t>(n + 1);
    return id;
}

// Rooms of the three kinds, friends in a third of them and elsewhere, and
// communities with people around in some.
void fill(shell::App& app, const std::vector<settings_store::SavedCommunity>& communities) {
    settings_store::Stored& settings = app.settings();
    settings.name = "Ana";
    std::vector<std::string> codes;
    for (std::size_t r = 0; r < ROOMS; ++r) {
        std::array<std::uint8_t, 32> identity, key;
        identity.fill(static_cast<std::uint8_t>(r + 1));
        key.fill(static_cast<std::uint8_t>(r + 100));
        settings_store::SavedRoom room;
        room.name = "Sala " + std::to_string(r);
        // The last of the eight rooms is saved by invitation text, the others by their keys. Among
        // those, rooms 1 and 4 are groups.
        if (r == 7) {
            room.invite = settings_store::SecretText("ABC-DEF");
        } else {
            room.keys = social::saved_room_keys_text(identity, key);
            room.group = r % 3 == 1;
        }
        settings.rooms.push_back(std::move(room));
        // Derived from the same key the room is saved with, so that a friend's profile can name
        // this room by its code.
        codes.push_back(codes::derive_short_code(key, codes::CodeLength::Six, codes::CodeMode::Room));
    }
    for (std::size_t f = 0; f < FRIENDS; ++f) {
        const social::UserId id = numbered_id(f);
        settings.friends.push_back({id, "Amigo " + std::to_string(f), settings_store::FriendState::Mutual});
        pairing::FriendProfile profile;
        profile.name = settings.friends.back().name;
        // Of 100 friends, 34 are in a saved room, 33 in some other room and 33 in none. As f runs
        // 0, 3, 6, 9, the index f % 4 runs 0, 3, 2, 1, so the first group spreads over rooms 0 to
        // 3.
        if (f % 3 == 0) profile.room = wire::friend_room::Open{codes[f % 4]};
        else if (f % 3 == 1) profile.room = wire::friend_room::Open{"tolvenar://sala/otra-" + std::to_string(f)};
        app.social().friend_profiles[id] = {profile, Clock::now()};
    }
    settings.communities = communities;
    // Every third community gets a live channel room: 0, 3 and so on to 18, seven of the 20. One
    // whose keys yield no id is passed over.
    for (std::size_t c = 0; c < communities.size(); c += 3)
        if (auto id = communities::community_invite_id(communities[c].keys.view()))
            app.communities().channel_rooms[{*id, 0}] = {
                communities::channel_room_state::LiveWithNames{{}, static_cast<std::uint8_t>(c + 1)},
                task::SteadyTime{}};
}

std::vector<settings_store::SavedCommunity> make_communities() {
    std::vector<settings_store::SavedCommunity> saved;
    for (std::size_t c = 0; c < COMMUNITIES; ++c) {
        const community::testing::Community made;
        community::Charter charter = community::testing::sample_charter();
        charter.name = "Comunidad " + std::to_string(c);
        charter.icon = static_cast<std::uint8_t>(c % 16);
        charter.colour = static_cast<std::uint8_t>(c % 8);
        const community::CommunityId id = made.id();
        // The saved text is the hex of the id followed directly by the secret. fill later reads
        // the id back out of this text, so the order matters.
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        const auto secret = made.secret.bytes();
        keys.insert(keys.end(), secret.begin(), secret.end());
        settings_store::SavedCommunity community;
        community.keys = settings_store::SecretText(communities::to_hex_lower(keys));
        community.charter = communities::to_hex_lower(community::encode_signed_charter(made.seal(std::move(charter))));
        saved.push_back(std::move(community));
    }
    return saved;
}

// The home screen's body before the Home screen: the create-and-join card,
// as it was drawn, without its actions.
void landed_create_and_join_card(std::string& join_text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float inner = width - 16;
    const bool side_by_side = inner >= 440;
    // The card's height is known only once its content is laid out, yet its background must lie
    // beneath. The content therefore goes into channel 1 first, the background into channel 0
    // afterwards, and the merge puts channel 0 underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 8));
    ImGui::BeginGroup();
    widgets::TextButton create;
    create.text = std::string(tr("Create a room"));
    create.icon = widgets::ICON_PLUS;
    create.height = 54;
    create.font_size = 15;
    create.corner_radius = 13;
    if (!side_by_side) create.min_width = inner;
    ImGui::PushID("crear-sala");
    const widgets::Response create_response = widgets::text_button(create);
    widgets::mark_button("crear-sala", create, create_response);
    ImGui::PopID();
    if (side_by_side) ImGui::SameLine();
    const float box_x = ImGui::GetCursorScreenPos().x;
    // Side by side, the box takes what the button leaves. With a width of 600 and a button 160
    // wide, the box starts 8 + 160 + 8 = 176 in and gets 592 - 176 = 416.
    const float box_width = side_by_side ? at.x + 8 + inner - box_x : inner;
    const ImVec2 box(box_x, ImGui::GetCursorScreenPos().y + (side_by_side ? (54 - 52) / 2.f : 0));
    const ImVec2 box_end(box.x + box_width, box.y + 52);
    draw->AddRectFilled(box, box_end, widgets::draw_color(theme_color(theme::Field)), 13);
    draw->AddRect(box, box_end, widgets::draw_color(theme_color(theme::Line)), 13, 0, 1);
    const float row_width = box_width - 16 - 7;
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, 17);
    const ImVec2 glyph_size = widgets::text_size(glyph_font, widgets::ICON_LINK);
    widgets::draw_text(draw, glyph_font, ImVec2(box.x + 16, box.y + 6 + 20 - glyph_size.y / 2),
                       theme_color(theme::Text3), widgets::ICON_LINK);
    const float field_x = box.x + 16 + glyph_size.x + 8;
    // The 96 are the 88 of the Join button and a gap of 8. A box of 416 with a glyph 17 wide
    // leaves 393 - 25 - 96 = 272 for the field, which also selects the short hint below. The floor
    // of 80 keeps the field usable in a narrow box.
    const float field_width = std::max(row_width - (glyph_size.x + 8) - 96, 80.f);
    ImGui::SetCursorScreenPos(ImVec2(field_x, box.y + 6));
    const std::string hint(field_width < 280 ? tr("Code or link") : tr("Paste a code or an invitation link"));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::to_draw_color(theme_color(theme::Text3)));
    widgets::line_edit("##unirse", join_text, hint, field_width, 40,
                       widgets::font_for(gui::Family::Proportional, 14), 2048);
    widgets::mark_item("unirse", join_text);
    ImGui::PopStyleColor();
    // Text made of white space alone counts as empty and leaves Join disabled.
    const bool has_text = !text::trim_ascii_white_space(join_text).empty();
    widgets::TextButton join;
    join.text = std::string(tr("Join"));
    join.height = 40;
    join.kind = 1;
    join.enabled = has_text;
    ImGui::SetCursorScreenPos(ImVec2(box_end.x - 7 - 88, box.y + 6));
    join.min_width = 88;
    ImGui::PushID("unirse");
    const widgets::Response join_response = widgets::text_button(join);
    widgets::mark_button("unirse", join, join_response);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(box.x, box_end.y));
    // Moving the cursor does not itself grow a group. This item of no height does, so the group
    // reaches the lower edge of the box.
    ImGui::Dummy(ImVec2(box_width, 0));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // After EndGroup the last item is the whole group, so this takes the lower of the group and
    // the box, plus the same padding of 8 as at the top.
    const float bottom = std::max(ImGui::GetItemRectMax().y, box_end.y) + 8;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(at, ImVec2(at.x + width, bottom), widgets::draw_color(theme_color(theme::Card)), 18);
    draw->AddRect(at, ImVec2(at.x + width, bottom), widgets::draw_color(theme_color(theme::Line)), 18, 0, 1);
    draw->ChannelsMerge();
}

struct HomeFrames {
    // Declared before app so that it is destroyed after it.
    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::unique_ptr<shell::App> app;
    std::vector<gui::InputEvent> events;
    std::string join_text;
    bool anchor = false;

    HomeFrames(const std::string& folder, const std::vector<settings_store::SavedCommunity>& communities) {
        shell::AppOptions options;
        options.data_dir = folder;
        options.start_update = bench::answer_at_once;
        app = std::make_unique<shell::App>(gui::CreationContext{context, nullptr}, options);
        // The start-up state lasts a minimum time, so the first frame must come after it. The data
        // go in once that state is left, and the second frame draws them.
        std::this_thread::sleep_for(shell::LOADING_MINIMUM + std::chrono::milliseconds(50));
        frame();  // leaves the start-up state
        fill(*app, communities);
        frame();
    }
    // The anchor's App shows an empty body: a community card's click opens
    // the Communities screen, whose body is not drawn yet.
    void empty_the_body() {
        anchor = true;
        // This reads the shared record, so the anchor must have been the last App to draw. With no
        // community card drawn, at(0) throws.
        const home::DrawnRect r = home::last_drawn_home().communities.at(0).rect;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        // ImGui finds clicks by comparing the mouse between frames, so hovering, pressing and
        // releasing each need a frame of their own. The mouse then moves off the window, so that
        // no widget is hovered in the timed frames.
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-100, -100);
        frame();
    }
    // One frame; the interface pass's time.
    Clock::duration frame() {
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        // The clock starts after NewFrame and the logic step, and stops after Render, which builds
        // the draw lists but sends nothing to a GPU.
        const auto began = Clock::now();
        app->frame_ui(f);
        if (anchor) draw_landed_body();
        ImGui::Render();
        return Clock::now() - began;
    }
    void draw_landed_body() {
        // The layout comes from the frame_ui call just made, so the card follows the present
        // panel. Without a central panel nothing is drawn.
        const shell::Panel* panel = app->last_layout().find(shell::PanelRole::CentralArea);
        if (!panel) return;
        const shell::Rect area = panel->inner();
        const shell::CentredColumn column = shell::centred_column(area.width());
        ImGui::SetNextWindowPos(ImVec2(area.x0 + column.margin, area.y0 + 24));
        ImGui::SetNextWindowSize(ImVec2(column.width, 200));
        // The App has already drawn its frame, so the card needs a window of its own. It has no
        // background because the card paints one itself.
        ImGui::Begin("##cuerpo-anterior", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        landed_create_and_join_card(join_text, column.width);
        ImGui::End();
    }
};

double median_of(std::vector<double> values) {
    // Sorts its own copy, so the caller's order survives. The list must not be empty; seven values
    // give index 3, the true middle, and an even count gives the upper of the two middle ones.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_HomeScreenAgainstTheLandedCard(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Stops ImGui from reading or writing a settings file, so window state does not carry over
    // between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(WINDOW_WIDTH, WINDOW_HEIGHT);
    io.DeltaTime = 1.f / 60.f;
    {
        // The inner block destroys both Apps before the ImGui context goes away below.
        const std::vector<settings_store::SavedCommunity> communities = make_communities();
        const std::string home = std::getenv("HOME");
        // Each App has a data folder of its own. The anchor is built second, so its frame is the
        // latest on record when empty_the_body looks for a card to click.
        HomeFrames subject(home + "/inicio", communities), anchor(home + "/anterior", communities);
        anchor.empty_the_body();
        if (anchor.app->screen() != shell::MainScreen::Communities) state.SkipWithError("the anchor's body is not empty");
        subject.frame();
        if (home::last_drawn_home().tiles.size() != ROOMS) state.SkipWithError("not eight tiles");
        const auto frames_us = [](HomeFrames& frames) {
            Clock::duration total{};
            for (int i = 0; i < FRAMES_PER_ROUND; ++i) total += frames.frame();
            return std::chrono::duration<double, std::micro>(total).count() / FRAMES_PER_ROUND;
        };
        std::vector<double> subject_us, anchor_us, ratios;
        for (auto _ : state) {
            for (int round = 0; round < ROUNDS; ++round) {
                const double s = frames_us(subject), a = frames_us(anchor);
                subject_us.push_back(s);
                anchor_us.push_back(a);
                // Pairing within a round lets a slow spell weigh on both sides. The median of
                // ratios can differ from the ratio of medians: 10/5, 30/10 and 12/8 give 2, while
                // the medians 12 and 8 give 1.5.
                ratios.push_back(s / a);
            }
        }
        // The last timed frames were the anchor's, so one more subject frame is needed for the
        // counts below to describe the subject.
        subject.frame();
        state.counters["tiles"] = static_cast<double>(home::last_drawn_home().tiles.size());
        state.counters["community_cards"] = static_cast<double>(home::last_drawn_home().communities.size());
        state.counters["subject_us"] = median_of(subject_us);
        state.counters["subject_us_min"] = *std::min_element(subject_us.begin(), subject_us.end());
        state.counters["subject_us_max"] = *std::max_element(subject_us.begin(), subject_us.end());
        state.counters["anchor_us"] = median_of(anchor_us);
        state.counters["anchor_us_min"] = *std::min_element(anchor_us.begin(), anchor_us.end());
        state.counters["anchor_us_max"] = *std::max_element(anchor_us.begin(), anchor_us.end());
        state.counters["ratio"] = median_of(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    ImGui::DestroyContext();
}
// One iteration already holds 7 rounds of 200 frames for each App, 2800 in all. The time the
// library prints covers that whole run, logic steps included, so the counters carry the result.
BENCHMARK(BM_HomeScreenAgainstTheLandedCard)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
