// Randomness from the kernel, for session ids and the soak's coin.
#pragma once

#include <cstdint>

namespace vesk_double {

std::uint32_t random_u32();

}  // namespace vesk_double
