// Running a piece of a test as an unprivileged user, so that file-mode rules can be shown where
// the tests run as root (root passes every file mode): the piece runs in a forked child that
// drops to the user "nobody" first. Not root, the child keeps this process's user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ondrel::testing {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// The user the child runs as: "nobody" when this process is root, else this process's user;
// none when root and this machine has no unprivileged "nobody".
inline std::optional<UnprivilegedUser> unprivilegedUser() {
  if (::geteuid() != 0) return UnprivilegedUser{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return std::nullopt;
  return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid};
}

// Gives a folder tree to the unprivileged user (as root), so that the child may work in it.
inline void giveToUnprivilegedUser(const std::filesystem::path& root, const UnprivilegedUser& user) {
  if (::geteuid() != 0) return;
  (void)::lchown(root.c_str(), user.uid, user.gid);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    (void)::lchown(entry.path().c_str(), user.uid, user.gid);
}

// Runs `body` in a forked child as the unprivileged user and returns what it returned (a short
// account the parent checks); "error: ..." when the child could not drop its rights or `body`
// threw. Blocks until the child ends.
inline std::string runAsUnprivileged(const UnprivilegedUser& user, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "error: pipe";
  const pid_t child = ::fork();
  if (child < 0) return "error: fork";
  if (child == 0) {
    ::close(out[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
      result = "error: could not drop to the unprivileged user";
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("error: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(out[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "error: the child did not end normally";
  return result;
}

}  // namespace ondrel::testing
