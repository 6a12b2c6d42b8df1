// Every clickable control of a screen pressed in the real program on its own
// X server, once with the click a hand gives (the button held 60-150 ms,
// so that the press and the release come in different frames) and once
// with a press and release at once (a touchpad tap), each followed by what
// it must change. Each table ends where it began, so that it runs twice.
#include <gtest/gtest.h>

#include "call/harness_test_support.h"
#include "gui/person_input.h"
#include "shell/two_copies_support.h"

#include <functional>

namespace tolvenar::shell {
namespace {

using namespace two_copies;
using settings_store::Availability;

// One thing a person does on the screen, and what it must change there.
struct Act {
    // Shown in the trace when the act fails, after the word for the kind of press.
    std::string name;
    // Does the act once. The result carries its own message, so a control that could not be
    // pressed is reported by the helper that failed and not as a missing effect.
    std::function<::testing::AssertionResult(const Copy&, Press)> act;
    // Read again and again until it holds, so it must only look at the copy and never press or
    // type.
    std::function<bool(const Copy&)> effect;
};

using Marks = std::vector<Mark>;

// The acts.
auto press_item(std::string name) {
    // The name is captured by value: the table keeps this function and calls it long after the
    // parameter here is gone.
    return [name](const Copy& copy, Press how) { return copy.click_item(name, how); };
}
// Goes through click() where press_item() goes through click_item(). The tables pair it with marks
// of kind "button", and press_item() with marks of kind "item".
auto press_button(std::string name) {
    return [name](const Copy& copy, Press how) { return copy.click(name, how); };
}
// A point inside the item's box, as fractions of its width and height.
auto press_item_at(std::string name, float fx, float fy) {
    return [name, fx, fy](const Copy& copy, Press how) {
        Mark box;
        // A box that could not be read ends the act here with that failure, so no click is ever
        // made at the coordinates of an unfilled Mark.
        if (auto shown = copy.settled_mark("item", name, box); !shown) return shown;
        // With a box from x0 = 100 to x1 = 300 and fx = 0.75 the click falls at 100 + 150 = 250.
        // The cast drops any fraction, so the point never rounds past the wanted place.
        return copy.click_at(box.x0 + static_cast<int>(fx * static_cast<float>(box.x1 - box.x0)),
                             box.y0 + static_cast<int>(fy * static_cast<float>(box.y1 - box.y0)), how);
    };
}
// Keys have no held or instant form here: the Press is ignored and both passes send the same
// thing.
auto tap(std::string keys) {
    return [keys](const Copy& copy, Press) { return copy.tap(keys); };
}
// Types into whatever has the keyboard, without pressing a field first. That lets a row prove that
// the act before it moved the focus.
auto type(std::string text) {
    return [text](const Copy& copy, Press) { return copy.type(text); };
}

// The effects.
auto has(std::string kind, std::string name) {
    // The found pointer is compared with null inside the same expression and never kept, so it
    // does not matter that the marks it points into may be temporary.
    return [kind, name](const Copy& copy) { return find_mark(copy.marks(), kind, name) != nullptr; };
}
auto lacks(std::string kind, std::string name) {
    return [kind, name](const Copy& copy) {
        const Marks marks = copy.marks();
        // An empty list counts as "not known yet" and not as absence. Without this check, a moment
        // with no marks to read would satisfy every lacks() in the tables.
        return !marks.empty() && find_mark(marks, kind, name) == nullptr;
    };
}
auto item_is(std::string name, std::string state) {
    return [name, state](const Copy& copy) { return shows(copy.marks(), "item", name, state); };
}
auto screen_is(std::string screen) { return item_is("pantalla", screen); }
// For states of which a row knows just the beginning. The comparison minds upper and lower case,
// so "Undeafen" does not pass for a state that must start with "Deafen me".
auto item_starts(std::string name, std::string start) {
    return [name, start](const Copy& copy) {
        // The list is held in a local because the mark found below is still read on the next
        // lines.
        const Marks marks = copy.marks();
        const Mark* mark = find_mark(marks, "item", name);
        return mark && mark->state.starts_with(start);
    };
}
template <class... Effects>
auto all(Effects... effects) {
    // The effects are copied into the function, which outlives this call. They are tried from left
    // to right and stop at the first that fails. Each takes its own reading of the copy, so two of
    // them may see different frames; the repeated reads in run_acts() make up for that.
    return [=](const Copy& copy) { return (effects(copy) && ...); };
}
auto saved(std::function<bool(const settings_store::Stored&)> holds) {
    return [holds](const Copy& copy) {
        // Settings that could not be read count as not holding yet, so the caller simply tries
        // again.
        const auto stored = copy.saved_settings();
        return stored && holds(*stored);
    };
}

// The field pressed, its text selected and cut away, so that the table can
// type into it again.
Act emptied(std::string field) {
    return {"the field " + field + " emptied",
            [field](const Copy& copy, Press how) {
                // Each step depends on the one before: without the focus the keys would go
                // elsewhere, so the first failure is returned at once.
                if (auto pressed = copy.click_item(field, how); !pressed) return pressed;
                // BackSpace alone would take away one character; with everything selected it
                // empties the field whatever its length. The local named all hides the helper of
                // that name within this function.
                if (auto all = copy.tap("ctrl+a"); !all) return all;
                return copy.tap("BackSpace");
            },
            item_is(field, "")};
}

// Runs the whole table with held presses and then again with instant ones. The acts run in order
// and each starts from the state the last one left, so a row cannot be moved or removed without
// looking at its neighbours. The first failure leaves the function, since the later rows would
// start from the wrong screen.
void run_acts(const Copy& copy, const std::vector<Act>& acts) {
    for (const Press how : {Press::Held, Press::Instant}) {
        const char* kind = how == Press::Held ? "held" : "instant";
        for (const Act& act : acts) {
            SCOPED_TRACE(std::string(kind) + ": " + act.name);
            // The act is done once and never retried. Many rows are toggles, and a second press
            // would undo the first.
            ASSERT_TRUE(act.act(copy, how));
            // Held over three reads, so that a frame in passing (a panel
            // laid out anew) is not taken for the effect.
            int held = 0;
            // One read that fails sets the count back to zero: yes, yes, no, yes, yes, yes counts
            // 1, 2, 0, 1, 2, 3 and passes at the sixth read. On a failure the marks then on the
            // screen are printed.
            ASSERT_TRUE(until([&] { return (held = act.effect(copy) ? held + 1 : 0) >= 3; })) << copy.marks_text();
        }
    }
}

// Starts a fresh copy for each test, with its own directory, and waits for its home screen. A
// fatal failure in SetUp() keeps the test's body from running, so the bodies may count on a
// running program.
class PersonClicksWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVENAR_REQUIRE_PULSE();
        ASSERT_TRUE(ana.prepare("http://127.0.0.1:9"));
        process = ana.start({});
        ASSERT_TRUE(process);
        ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
    }

    // Declared before the copy that is built on its path. Members are destroyed in reverse, so the
    // process goes first, then the copy and last the directory.
    tolvenar::testing::TempDir root;
    Copy ana{root.path(), "Ana", TOLVENAR_PATH};
    std::optional<netlab::Child> process;
};

// The rows around Escape lean on the Away chosen earlier: it must still be shown after the menu is
// dismissed. The table ends on Available, with the private room off and on the home screen. The
// palette row types with no press on the field, so it passes only if opening the palette gave it
// the keyboard.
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
    // The profile section is left out here and pressed further down. The order matters at the end
    // of the list: the code length rows that follow run with "conexion" as the section last
    // opened.
    for (const char* section : {"niveles", "apariencia", "voz-y-audio", "notificaciones", "atajos-y-ventana",
                                "amigos-y-privacidad", "movil", "conexion"}) {
        // For "niveles" this gives "seccion-niveles", both the item pressed and the one whose
        // state must become "actual".
        const std::string mark = std::string("seccion-") + section;
        acts.push_back({std::string("the section ") + section, press_item(mark), item_is(mark, "actual")});
    }
    // The control is one item holding two choices, so it is pressed at the middle of its right and
    // left halves: in a box 200 wide, 150 and 50 from its left edge. The language rows need the
    // profile section opened first, and end on English so that the second pass can see Español
    // take effect again.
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

// A room Ana hosts with Vera in it, a member of another process.
TEST(PersonClicksRoomWindow, TheCallBarThePeopleTheChatAndTheRoomsDialogs) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH));
    // Taken only once prepare() has succeeded. It refers into set_up, which is declared first and
    // so outlives it.
    const Copy& ana = *set_up.a;
    std::optional<netlab::Child> process;
    std::string invite;
    ASSERT_TRUE(host_and_copy_link(ana, process, invite));
    // Vera joins with the link Ana's copy gave, so the room must be hosted before she starts.
    auto vera = call::harness::start({ROOM_HARNESS_PATH, "join", invite, "Vera", "--relay", set_up.relay});
    ASSERT_TRUE(vera);
    ASSERT_TRUE(call::harness::read_after(*vera, "you "));
    std::string more;
    ASSERT_TRUE(ana.wait_for(
        [&](const Marks& marks) {
            // The row is found by the name it shows, since its number is not known beforehand: a
            // mark "fila-7" whose state starts with "Vera" loses its first five characters and
            // gives "mas-opciones-7".
            for (const Mark& mark : marks)
                if (mark.name.starts_with("fila-") && mark.state.starts_with("Vera")) more = "mas-opciones-" + mark.name.substr(5);
            // The row alone is not enough: the table presses its options item, so that must be on
            // the screen too. The name found is kept from one read to the next.
            return !more.empty() && find_mark(marks, "item", more) != nullptr;
        },
        "Vera's row"));

    // The draft "hola" is typed once and must outlive Escape and the leave dialog. It is emptied
    // near the end, while the chat is still open, so that the second pass types into an empty
    // field; the chat is then closed, as the first chat row expects.
    run_acts(ana, {
        {"deafen", press_item("ensordecer"), item_starts("ensordecer", "Undeafen")},
        {"and undeafen", press_item("ensordecer"), item_starts("ensordecer", "Deafen me")},
        {"the chat button opens the chat", press_button("chat"),
         all(item_is("chat-estado", "Hide the chat"), has("item", "mensaje"))},
        {"the field takes the keyboard", press_item("mensaje"), has("item", "mensaje")},
        {"typing at once reaches it", type("hola"), item_is("mensaje", "hola")},
        {"Escape in the field", tap("Escape"), has("item", "mensaje")},
        {"Leave asks first, and the draft stayed", press_button("salir"),
         all(has("button", "salir-cancelar"), item_is("mensaje", "hola"))},
        {"Escape closes the dialog without leaving", tap("Escape"),
         all(lacks("button", "salir-cancelar"), has("button", "chat"))},
        {"More options on Vera's row opens her menu", press_item(more), has("item", "menu-ver-perfil")},
        {"a second press closes it", press_item(more), lacks("item", "menu-ver-perfil")},
        {"and a third opens it", press_item(more), has("item", "menu-ver-perfil")},
        {"Escape closes the menu", tap("Escape"), all(lacks("item", "menu-ver-perfil"), has("button", "chat"))},
        {"the call's settings", press_button("ajustes-llamada"), has("button", "cerrar-ajustes")},
        {"Close goes back to the call", press_button("cerrar-ajustes"),
         all(lacks("button", "cerrar-ajustes"), has("button", "chat"))},
        emptied("mensaje"),
        {"the chat button closes the chat", press_button("chat"),
         all(item_is("chat-estado", "Show the chat"), lacks("item", "mensaje"))},
    });
}

// A community Ana made, with its text channel "chat".
TEST_F(PersonClicksWindow, ACommunityItsMenuAndItsTextChannel) {
    // Done once and outside the table, because no row removes the community again and a second
    // pass would make another.
    ASSERT_TRUE(ana.click_item("barra-mas-comunidad"));
    ASSERT_TRUE(ana.click_item("menu-crear-comunidad"));
    ASSERT_TRUE(ana.click_item("nombre-comunidad"));
    ASSERT_TRUE(ana.type("Viernes"));
    // Saving waits until the whole name is shown, so that the community is not made with part of
    // it. The rail row looked for below carries that name.
    ASSERT_TRUE(ana.wait_for([](const Marks& marks) { return shows(marks, "item", "nombre-comunidad", "Viernes"); },
                             "the typed name"));
    ASSERT_TRUE(ana.click("editor-guardar"));
    ASSERT_TRUE(ana.wait_for([](const Marks& marks) { return find_mark(marks, "item", "barra-comunidad-Viernes"); },
                             "the community in the rail"));
    ASSERT_TRUE(widen_window(ana));

    // Home comes first because the table ends on the community's page: in the second pass, opening
    // the community would otherwise change nothing that could be seen. The draft is checked with
    // the notices open over it, and emptied at the end for the next pass.
    run_acts(ana, {
        {"the rail's Home", press_item("barra-inicio"), screen_is("inicio")},
        {"the rail's community row opens it", press_item("barra-comunidad-Viernes"),
         all(screen_is("comunidades"), item_is("mas-comunidad", "Viernes"))},
        {"More opens the community's menu", press_item("mas-comunidad"), has("item", "comunidad-invitar")},
        {"a second press closes it", press_item("mas-comunidad"), lacks("item", "comunidad-invitar")},
        {"and a third opens it", press_item("mas-comunidad"), has("item", "comunidad-llave")},
        {"Escape closes it and the community stays", tap("Escape"),
         all(lacks("item", "comunidad-llave"), item_is("mas-comunidad", "Viernes"))},
        {"the text channel's row opens its page", press_item("chat-1"), has("item", "borrador-canal")},
        {"its field takes the keyboard", press_item("borrador-canal"), has("item", "borrador-canal")},
        {"typing at once reaches it", type("hola"), item_is("borrador-canal", "hola")},
        {"Escape in the field", tap("Escape"), has("item", "borrador-canal")},
        {"the bell opens the notices, and the draft stayed", press_item("barra-avisos"),
         all(has("item", "avisos"), item_is("borrador-canal", "hola"))},
        {"the bell again", press_item("barra-avisos"), lacks("item", "avisos")},
        emptied("borrador-canal"),
    });
}

}  // namespace
}  // namespace tolvenar::shell
