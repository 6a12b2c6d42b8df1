/*
 * Flips the coin that lets recv_either try its second channel first.
 */
#include "task/channel.h"

namespace tolvenar::task::detail {

bool pick_second_first() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return ((generator() >> 15) & 1) != 0;
}

}  // namespace tolvenar::task::detail
