#include "util/page_links.h"

namespace tolvenar::util {

void set_page_base_url(std::string_view) {
    // FIXME: the page address.
}

std::string web_link_for_app_link(std::string_view text) { return std::string(text); }

}  // namespace tolvenar::util
