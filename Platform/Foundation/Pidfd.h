// Process descriptors, reached through syscall(2) so that the build does not depend on whether the C
// library's <sys/pidfd.h> declares its wrappers with C linkage (some point releases do not).
#pragma once

#include <sys/types.h>

namespace ondrel {

// pidfd_open(2): a descriptor that refers to process `pid`. Returns -1 with errno set on failure.
// Any thread; never throws.
int openPidfd(pid_t pid) noexcept;

// pidfd_send_signal(2) with no extra information. Returns 0, or -1 with errno set.
// Any thread; never throws.
int signalPidfd(int pidfd, int signal) noexcept;

}  // namespace ondrel
