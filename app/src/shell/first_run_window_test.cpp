// A first run of the real program on its own X server: the welcome screen
// with the keyboard in the name field, Continue's enabled states as the name
// and the "@" are typed, the "@" checked and reserved at the web service's
// stand-in, the legal links and the picture through the desktop's programs
// (fakes), and the rail once Enter in the name field has continued.
#include <gtest/gtest.h>

#include "gui/gui_shell.h"
#include "pictures/jpeg.h"
#include "settings_store/settings_file.h"
#include "shell/two_copies_support.h"
#include "util/strict_json.h"
#include "web/testing/usuarios_stub.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tolvenar::shell {
namespace first_run_window_tests {

using namespace two_copies;
using web::testing::UsuariosStub;

bool continue_is(const std::vector<Mark>& marks, std::string_view state) {
    return shows(marks, "button", "continuar-bienvenida", state);
}

TEST(FirstRunWindow, TheWelcomeScreenTakesANameAndAFreeAtAndGivesWayToTheRail) {
    TOLVENAR_REQUIRE_PULSE();
    auto stub = UsuariosStub::start(USUARIOS_STUB_PATH, {{"ana_bo", 200, R"({"libre":true})"}});
    ASSERT_TRUE(stub);
    tolvenar::testing::TempDir root;
    tolvenar::testing::FakePrograms fakes{root.path()};
    fakes.add("xdg-open");
    fakes.add("zenity");
    auto servers = call::harness::servers_listening(
        call::harness::start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    ASSERT_TRUE(servers);
    Copy ana(root.path(), "Ana", TOLVENAR_PATH);
    ASSERT_TRUE(ana.prepare("http://127.0.0.1:" + std::to_string(servers->relay_port), stub->base_url()));
    {
        // No name yet: only the test's servers are there besides the defaults.
        auto saved = ana.saved_settings();
        ASSERT_TRUE(saved);
        saved->name.clear();
        auto text = settings_store::write_stored_text(*saved, ana.data_folder());
        ASSERT_TRUE(text);
        std::ofstream(ana.data_folder() / settings_store::SETTINGS_FILE) << *text;
    }
    // The picture the fake file dialog answers with.
    const fs::path picture = root.path() / "cara.jpg";
    {
        gui::Picture p{200, 200, std::vector<std::uint8_t>(200 * 200 * 4, 150)};
        const auto jpeg = pictures::encode_jpeg(p, 90).value();
        std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                        static_cast<std::streamsize>(jpeg.size()));
    }
    ::setenv("TOLVENAR_FAKE_ANSWER", picture.c_str(), 1);
    auto process = ana.start({});
    ::unsetenv("TOLVENAR_FAKE_ANSWER");
    ASSERT_TRUE(process);

    // The keys go to the name field without a click; blanks are no name.
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return continue_is(m, "off") && !home_screen(m); },
                             "the welcome screen"));
    ASSERT_TRUE(ana.type("  "));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return shows(m, "item", "nombre-bienvenida", "  "); },
                             "the blanks in the name field"));
    EXPECT_TRUE(continue_is(ana.marks(), "off"));
    ASSERT_TRUE(ana.type("Ana "));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return continue_is(m, "on"); }, "Continue enabled by a name"));

    // The "@", looked up as typed, lower case and without its "@"; Continue
    // waits for the answer.
    ASSERT_TRUE(ana.click_item("usuario-bienvenida"));
    ASSERT_TRUE(ana.type("@Ana_Bo"));
    // A slow machine may pause long enough to check a part of it first.
    std::optional<std::string> query;
    while ((query = stub->next_query()) && *query != "/api/usuarios?libre=ana_bo") {
        EXPECT_TRUE(query->starts_with("/api/usuarios?libre=ana")) << *query;
    }
    ASSERT_TRUE(query);
    ASSERT_TRUE(ana.wait_for(
        [](const auto& m) { return shows(m, "item", "estado-usuario-bienvenida", "It's free") && continue_is(m, "on"); },
        "the free \"@\" and Continue enabled"));

    // The legal links, each as one argument of xdg-open.
    const std::string legal = stub->base_url() + "legal.html?lang=";
    ASSERT_TRUE(ana.click_item("enlace-terminos"));
    auto opened = fakes.arguments("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(legal) && opened[0].ends_with("#terminos")) << opened[0];
    ASSERT_TRUE(ana.click_item("enlace-privacidad"));
    opened = fakes.arguments("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(legal) && opened[0].ends_with("#privacidad")) << opened[0];

    // The picture, through the file dialog, at once and before Continue.
    ASSERT_TRUE(ana.click("cambiar-foto-bienvenida"));
    EXPECT_EQ(fakes.arguments("zenity"),
              (std::vector<std::string>{"--file-selection", "--title=Choose your profile picture",
                                        "--file-filter=Images | *.png *.jpg *.jpeg *.webp *.gif *.bmp"}));
    ASSERT_TRUE(until([&] { return fs::exists(ana.data_folder() / "avatar.rgba"); }));

    // Enter in the name field continues: the name stored trimmed, the "@"
    // reserved as shown to others, and the rail drawn.
    ASSERT_TRUE(ana.click_item("nombre-bienvenida"));
    ASSERT_TRUE(ana.tap("Return"));
    ASSERT_TRUE(ana.wait_for([](const auto& m) { return find_mark(m, "item", "barra-buscar") && home_screen(m); },
                             "the rail and the home screen"));
    std::optional<UsuariosStub::Request> reservation;
    while (auto request = stub->next_request()) {
        if (request->method == "POST" && request->target == "/api/usuarios") {
            reservation = std::move(request);
            break;
        }
    }
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->check, "firmada");
    auto body = util::parse_json_strict(reservation->body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["accion"], "reservar");
    EXPECT_EQ((*body)["usuario"], "ana_bo");
    EXPECT_EQ((*body)["visible"], true);
    ASSERT_TRUE(until([&] {
        auto saved = ana.saved_settings();
        return saved && saved->name == "Ana" && saved->handle == "ana_bo";
    }));
}

}  // namespace first_run_window_tests
}  // namespace tolvenar::shell
