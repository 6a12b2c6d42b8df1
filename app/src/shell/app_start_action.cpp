// The command line's start action and links handed over by a second copy.
#include "shell/app.h"

#include "shell/command_line.h"

namespace tolvenar::shell {

void App::take_start_action(gui::GuiFrame&) {}

void App::take_handed_links(gui::GuiFrame&, std::vector<std::string> args) {
    for (auto& arg : args)
        if (is_product_link(arg)) m_handed_links.push_back(std::move(arg));
}

}  // namespace tolvenar::shell
