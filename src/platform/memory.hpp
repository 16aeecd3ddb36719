#pragma once
// Memory use of a process, in place of the working-set query: the resident size from /proc.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vorn::platform {

// Resident bytes of the process (resident pages of /proc/<pid>/statm times the page size);
// nothing when the process is gone or the file cannot be read.
std::optional<uint64_t> resident_set_bytes(pid_t pid);

}  // namespace vorn::platform
