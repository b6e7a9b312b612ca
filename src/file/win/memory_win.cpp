// SPDX-License-Identifier: MIT
// Windows' memory facts: the global memory status and the process's job.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <limits>

#include "file/memory.h"

namespace uhigh {

namespace {

// Collects what Windows reports about memory, for the machine and for the job this process may run
// in, and lets memory_bound make one figure of it. available_memory takes a forced value first and
// asks the system only without one. A failed query raises no error: it leaves its field as it was,
// or sets job_limit to 0 where the job cannot be read.
constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

windows_memory windows_facts() {
  windows_memory m;
  MEMORYSTATUSEX status{};
  // The call fails unless the length is set beforehand.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status))
    m.global = {{status.ullTotalPhys, status.ullAvailPhys, status.ullAvailVirtual}};
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
    m.job_limit = 0;  // not known: counts as assumed_room
    return m;
  }
  if (!in_job) return m;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    m.job_limit = 0;
    return m;
  }
  std::uint64_t limit = no_limit;
  if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit = job.ProcessMemoryLimit;
  // With both limits set the smaller one holds: 512 MiB per process and 2 GiB per job give 512
  // MiB.
  if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY)
    limit = std::min<std::uint64_t>(limit, job.JobMemoryLimit);
  // A job without a memory limit counts like no job.
  if (limit == no_limit) return m;
  m.job_limit = limit;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    m.job_used = counters.PrivateUsage;
  }
  return m;
}

}  // namespace

std::uint64_t available_memory() {
  if (const auto bound = detail::forced_available_memory()) return *bound;
  return memory_bound(windows_facts());
}

}  // namespace uhigh
