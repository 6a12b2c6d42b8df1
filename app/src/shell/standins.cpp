#include "shell/standins.h"

#include <algorithm>
#include <thread>

#include "shell/app.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "i18n/i18n.h"
#include "widgets/buttons.h"
#include "room_screen/dialogs/dialog_parts.h"

#include <imgui.h>

namespace tolvenar::shell {



}  // namespace tolvenar::shell
