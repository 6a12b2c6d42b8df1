#include "widgets/menu_item_row.h"

namespace tolvenar::widgets {

bool menu_item_row(std::string_view, std::string_view, theme::Slot) {
    return false;  // FIXME: the popup menus' rows.
}

}  // namespace tolvenar::widgets
