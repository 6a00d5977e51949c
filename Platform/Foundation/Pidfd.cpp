/*
 * Thin wrappers that issue both system calls directly, with flags of 0, and narrow the long result
 * to int.
 */
#include "Platform/Foundation/Pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ondrel {

int openPidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

int signalPidfd(int pidfd, int signal) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace ondrel
