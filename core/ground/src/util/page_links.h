// The address of the program's web pages and the web form of the
// program's own links, which people without the program can open.
#pragma once

#include <string>
#include <string_view>

namespace tolvenar::util {

// Stores the configured page address, trimmed; an empty one means the
// built-in site address.
void set_page_base_url(std::string_view text);

// An app link as a link under the page address; any other text unchanged.
std::string web_link_for_app_link(std::string_view text);

}  // namespace tolvenar::util
