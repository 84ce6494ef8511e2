// Random bytes for ids and private file names, straight from the kernel.
#pragma once

#include <cstddef>

namespace velmora {

// Fills `out` with `size` bytes from the kernel's generator (getrandom), which needs no set-up,
// unlike a library generator whose first use seeds itself at some cost. Throws when the kernel
// gives none.
void fill_random(unsigned char* out, std::size_t size);

}  // namespace velmora
