// How many processors this process may run on.
#pragma once

namespace velk::platform {

/// The processors in this process's CPU affinity (taskset, cgroup cpusets),
/// at least 1.
int UsableCpuCount();

}  // namespace velk::platform
