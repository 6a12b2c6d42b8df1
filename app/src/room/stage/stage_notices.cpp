#include "room/stage/stage_notices.h"

namespace tolvenar::room {

ConnectionStatus connection_status(const RoomScreenState&) {
    return {};  // FIXME: the stage header's status.
}

}  // namespace tolvenar::room
