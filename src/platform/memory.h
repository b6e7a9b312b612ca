// The machine's memory, for refusing work that could never fit in it.
#pragma once

#include <cstdint>

namespace uhigh {

// The size of the machine's physical memory in bytes; 0 where it cannot be
// told.
std::uint64_t physical_memory();

}  // namespace uhigh
