// Shortcuts and remote-control keys keep Windows virtual-key codes; these
// map them onto X key symbols.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvenar::platform {

// The key symbols a virtual-key code stands for (both sides of a generic
// modifier); empty for a code with no symbol.
std::vector<unsigned long> vk_key_symbols(std::uint16_t vk);

}  // namespace tolvenar::platform
