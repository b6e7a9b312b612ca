// SPDX-License-Identifier: MIT
// The memory this process can get, for refusing work that could never fit.
#pragma once

#include <cstdint>

namespace uhigh {

// The bytes that this process can still allocate: the least of the machine's
// physical memory, the system's available memory, and on Linux the room left
// under the process's cgroup limits (memory.max less its current use, at
// every level) and under RLIMIT_AS and RLIMIT_DATA. UINT64_MAX where none of
// them can be told.
std::uint64_t available_memory();

}  // namespace uhigh
