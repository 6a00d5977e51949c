// The peer rule with two real users: the server runs as an unprivileged user in a folder that user
// owns, and root connects. Root passes every file mode, so only the peer checks can refuse it:
// the client's check of the server and the server's check of the client.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ControlTestSupport.h"
#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlServer.h"

namespace ondrel {
namespace {

TEST(ControlPeerTest, RootAndAnotherUserRefuseEachOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user \"nobody\" on this machine";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  testing::TempFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0711), 0);  // the other user may pass through
  const std::string own = folder.path() + "/srv";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own.c_str(), uid, gid), 0);
  const std::string path = own + "/control.sock";

  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    char status = 'R';
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) status = 'U';
    std::optional<ControlServer> server;
    if (status == 'R') {
      try {
        server.emplace(path, ControlServer::Timing{1, 1, 1, 0.2});
        server->start([](const ControlRequest&, ControlServer::Reply reply) { reply(ControlResponse{.ok = true}); });
      } catch (...) {
        status = 'S';
      }
    }
    (void)!::write(ready[1], &status, 1);
    char c;
    (void)!::read(done[0], &c, 1);  // until the parent is finished
    if (server) server->stop();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  EXPECT_EQ(status, 'R') << "the server as \"nobody\" did not start";

  if (status == 'R') {
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);

    // The client refuses a server of another user before it sends anything.
    try {
      (void)ControlClient(path).request(ControlRequest(ControlAction::status), 5);
      ADD_FAILURE() << "the client accepted a server of another user";
    } catch (const ControlError& e) {
      EXPECT_EQ(e.kind(), ControlError::Kind::insecurePath);
    }
    // The server refuses a client of another user (a bare client that checks nothing itself).
    const int fd = testing::rawConnect(path);
    ASSERT_GE(fd, 0);
    testing::rawSend(fd, "{\"action\":\"status\"}\n");
    EXPECT_EQ(testing::rawReadLine(fd),
              encodeJSON(ControlResponse::failure("Control directory or peer is not owned by the current user.")));
    ::close(fd);
  }
  ::close(done[1]);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
}

}  // namespace
}  // namespace ondrel
