// Every clickable control of a screen pressed in the real program on its own
// X server, once with the click a hand gives (the button held 60-150 ms,
// so that the press and the release come in different frames) and once
// with a press and release at once (a touchpad tap), each followed by what
// it must change. Each table ends where it began, so that it runs twice.
#include <gtest/gtest.h>

#include "gui/person_input.h"
#include "shell/two_copies_support.h"

#include <functional>

namespace tolvenar::shell {
namespace {

using namespace two_copies;
using settings_store::Availability;

// One thing a person does on the screen, and what it must change there.
struct Act {
    std::string name;
    std::function<::testing::AssertionResult(const Copy&, Press)> act;
    std::function<bool(const Copy&)> effect;
};

using Marks = std::vector<Mark>;

// The acts.
auto press_item(std::string name) {
    return [name](const Copy& copy, Press how) { return copy.click_item(name, how); };
}
auto press_button(std::string name) {
    return [name](const Copy& copy, Press how) { return copy.click(name, how); };
}
// A point inside the item's box, as fractions of its width and height.
auto press_item_at(std::string name, float fx, float fy) {
    return [name, fx, fy](const Copy& copy, Press how) {
        Mark box;
        if (auto shown = copy.settled_mark("item", name, box); !shown) return shown;
        return copy.click_at(box.x0 + static_cast<int>(fx * static_cast<float>(box.x1 - box.x0)),
                             box.y0 + static_cast<int>(fy * static_cast<float>(box.y1 - box.y0)), how);
    };
}
auto tap(std::string keys) {
    return [keys](const Copy& copy, Press) { return copy.tap(keys); };
}
auto type(std::string text) {
    return [text](const Copy& copy, Press) { return copy.type(text); };
}

// The effects.
auto has(std::string kind, std::string name) {
    return [kind, name](const Copy& copy) { return find_mark(copy.marks(), kind, name) != nullptr; };
}
auto lacks(std::string kind, std::string name) {
    return [kind, name](const Copy& copy) {
        const Marks marks = copy.marks();
        return !marks.empty() && find_mark(marks, kind, name) == nullptr;
    };
}
auto item_is(std::string name, std::string state) {
    return [name, state](const Copy& copy) { return shows(copy.marks(), "item", name, state); };
}
auto screen_is(std::string screen) { return item_is("pantalla", screen); }
template <class... Effects>
auto all(Effects... effects) {
    return [=](const Copy& copy) { return (effects(copy) && ...); };
}
auto saved(std::function<bool(const settings_store::Stored&)> holds) {
    return [holds](const Copy& copy) {
        const auto stored = copy.saved_settings();
        return stored && holds(*stored);
    };
}

void run_acts(const Copy& copy, const std::vector<Act>& acts) {
    for (const Press how : {Press::Held, Press::Instant}) {
        const char* kind = how == Press::Held ? "held" : "instant";
        for (const Act& act : acts) {
            SCOPED_TRACE(std::string(kind) + ": " + act.name);
            ASSERT_TRUE(act.act(copy, how));
            ASSERT_TRUE(until([&] { return act.effect(copy); })) << copy.marks_text();
        }
    }
}

class PersonClicksWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVENAR_REQUIRE_PULSE();
        ASSERT_TRUE(ana.prepare("http://127.0.0.1:9"));
        process = ana.start({});
        ASSERT_TRUE(process);
        ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
    }

    tolvenar::testing::TempDir root;
    Copy ana{root.path(), "Ana", TOLVENAR_PATH};
    std::optional<netlab::Child> process;
};

TEST_F(PersonClicksWindow, HomeTheRailAndTheStatusMenu) {
    run_acts(ana, {
        {"the status chip opens its menu", press_item("estado-propio"), has("item", "estado-ausente")},
        {"Away is chosen and stored; the menu closes", press_item("estado-ausente"),
         all(item_is("estado-propio", "Away"), lacks("item", "estado-ausente"),
             saved([](const auto& s) { return s.availability == Availability::Away; }))},
        {"the chip opens the menu again", press_item("estado-propio"), has("item", "estado-no-molestar")},
        {"a second press on the chip closes it", press_item("estado-propio"), lacks("item", "estado-no-molestar")},
        {"the menu once more", press_item("estado-propio"), has("item", "estado-disponible")},
        {"Escape closes it without choosing", tap("Escape"),
         all(lacks("item", "estado-disponible"), item_is("estado-propio", "Away"))},
        {"the chip and Available", press_item("estado-propio"), has("item", "estado-disponible")},
        {"Available is chosen and stored", press_item("estado-disponible"),
         all(item_is("estado-propio", "Available"),
             saved([](const auto& s) { return s.availability == Availability::Available; }))},
        {"the private-room switch turns on", press_item("sala-privada"), item_is("sala-privada", "on")},
        {"and off", press_item("sala-privada"), item_is("sala-privada", "off")},
        {"the rail's My rooms", press_item("barra-mis-salas"), screen_is("mis-salas")},
        {"the rail's Friends", press_item("barra-amigos"), screen_is("amigos")},
        {"the rail's Communities", press_item("barra-comunidades"), screen_is("comunidades")},
        {"the rail's Home", press_item("barra-inicio"), screen_is("inicio")},
        {"the rail's plus opens its menu", press_item("barra-mas-comunidad"), has("item", "menu-crear-comunidad")},
        {"the plus again closes it", press_item("barra-mas-comunidad"), lacks("item", "menu-crear-comunidad")},
        {"the plus, then Escape", press_item("barra-mas-comunidad"), has("item", "menu-unirse-comunidad")},
        {"Escape closes the rail's menu", tap("Escape"), lacks("item", "menu-unirse-comunidad")},
        {"the bell opens the notices", press_item("barra-avisos"), has("item", "avisos")},
        {"the bell again closes them", press_item("barra-avisos"), lacks("item", "avisos")},
        {"Search opens the palette", press_item("barra-buscar"), has("item", "buscador-consulta")},
        {"typing right away reaches its field", type("Ajustes"), item_is("buscador-consulta", "Ajustes")},
        {"Escape closes the palette", tap("Escape"), lacks("item", "buscador-consulta")},
        {"the profile entry opens the settings", press_item("barra-perfil"), has("button", "cerrar-ajustes")},
        {"Close closes them", press_button("cerrar-ajustes"), all(lacks("button", "cerrar-ajustes"), screen_is("inicio"))},
    });
}

TEST_F(PersonClicksWindow, TheSettingsSectionsTheCodeLengthAndTheLanguage) {
    std::vector<Act> acts{{"the profile entry opens the settings", press_item("barra-perfil"),
                           has("button", "cerrar-ajustes")}};
    for (const char* section : {"niveles", "apariencia", "voz-y-audio", "notificaciones", "atajos-y-ventana",
                                "amigos-y-privacidad", "movil", "conexion"}) {
        const std::string mark = std::string("seccion-") + section;
        acts.push_back({std::string("the section ") + section, press_item(mark), item_is(mark, "actual")});
    }
    acts.insert(acts.end(), {
        {"8 of the segmented code length", press_item_at("longitud-codigo", 0.75f, 0.5f), item_is("longitud-codigo", "8")},
        {"6 of it", press_item_at("longitud-codigo", 0.25f, 0.5f), item_is("longitud-codigo", "6")},
        {"the profile section", press_item("seccion-perfil"), item_is("seccion-perfil", "actual")},
        {"the language selector opens its list", press_item("idioma"), has("item", "idioma-opcion-1")},
        {"Español takes effect", press_item("idioma-opcion-1"),
         all(item_is("idioma", "Español"), lacks("item", "idioma-opcion-1"))},
        {"the list again", press_item("idioma"), has("item", "idioma-opcion-0")},
        {"Escape closes it and keeps the language", tap("Escape"),
         all(lacks("item", "idioma-opcion-0"), item_is("idioma", "Español"), has("button", "cerrar-ajustes"))},
        {"the list once more", press_item("idioma"), has("item", "idioma-opcion-0")},
        {"English again", press_item("idioma-opcion-0"), item_is("idioma", "English")},
        {"Close", press_button("cerrar-ajustes"), lacks("button", "cerrar-ajustes")},
    });
    run_acts(ana, acts);
}

}  // namespace
}  // namespace tolvenar::shell
