/*
 * Exercises the control protocol's transport inside one process: path checks, deadlines, sending,
 * connecting and splitting a byte stream into lines. Most socket tests write on one end of a
 * connected pair and read on the other, while errorKind turns an expected exception into a value
 * to compare. Deadlines are absolute times in nanoseconds on the Wire::now() clock, so subtracting
 * 1 from the current time gives one that has already passed.
 */
#include "OndrelControl/Wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "ControlTestSupport.h"
#include "OndrelControl/ControlRequest.h"

namespace ondrel {
namespace {

using ErrorKind = ControlError::Kind;

// Owns both ends of a connected stream pair. The ends are non-blocking, so recv on an empty one
// returns -1 with EAGAIN at once; tests use that to prove that nothing was sent.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  void closeB() {
    ::close(b);
    // Marks the end as closed, so the destructor does not close the same number again after the
    // system may have given it to another descriptor.
    b = -1;
  }
};

// Runs f and returns the kind of the ControlError it throws; exceptions of other types pass
// through to the test framework.
template <class F>
ErrorKind errorKind(F&& f) {
  try {
    f();
  } catch (const ControlError& e) {
    return e.kind();
  }
  // Recorded explicitly because the value returned next is itself a real kind, and a caller
  // expecting system would otherwise pass without an exception.
  ADD_FAILURE() << "no ControlError";
  return ErrorKind::system;
}

TEST(ControlErrorTest, FixedTexts) {
  const std::pair<ErrorKind, const char*> texts[] = {
      {ErrorKind::invalidPath, "Invalid or overly long control socket path."},
      {ErrorKind::timeout, "Control request timed out."},
      {ErrorKind::disconnected, "Control connection closed."},
      {ErrorKind::oversizedMessage, "Control message exceeds 64 KiB."},
      {ErrorKind::insecurePath, "Control directory or peer is not owned by the current user."},
      {ErrorKind::alreadyStarted, "Control server is already running."},
  };
  for (const auto& [kind, text] : texts) EXPECT_STREQ(ControlError(kind).what(), text);
  const auto e = ControlError::system("connect", ECONNREFUSED);
  EXPECT_STREQ(e.what(), "connect: Connection refused");
  EXPECT_EQ(e.operation(), "connect");
  EXPECT_EQ(e.errorNumber(), ECONNREFUSED);
  EXPECT_STREQ(ControlError::system("socket already in use", EADDRINUSE).what(),
               "socket already in use: Address already in use");
}

TEST(WireTest, AddressRules) {
  // 1 + 102 = 103 bytes is the longest path accepted; one more byte is refused.
  const std::string at103 = "/" + std::string(102, 'a');
  // The slash and 51 two-byte characters also make 103 bytes, though just 52 characters, so the
  // limit must count bytes.
  const std::string utf8At103 = "/" + [] { std::string s; for (int i = 0; i < 51; ++i) s += "\xC3\xA9"; return s; }();
  struct Case {
    std::string path;
    bool valid;
  };
  // The last path is given with its length of 8 to keep the zero byte inside it. Without the
  // length the string would end at "/tmp/a", which is a valid path.
  const Case cases[] = {
      {"/tmp/control.sock", true},
      {at103, true},
      {utf8At103, true},
      {at103 + "a", false},
      {utf8At103 + "\xC3\xA9", false},  // 53 characters, but 105 bytes
      {"", false},
      {"tmp/control.sock", false},
      {"./control.sock", false},
      {std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      const sockaddr_un addr = Wire::address(c.path);
      EXPECT_EQ(addr.sun_family, AF_UNIX);
      EXPECT_EQ(std::string(addr.sun_path), c.path);
      EXPECT_EQ(addr.sun_path[c.path.size()], '\0');
    } else {
      EXPECT_EQ(errorKind([&] { (void)Wire::address(c.path); }), ErrorKind::invalidPath) << c.path.size();
    }
  }
}

TEST(WireTest, DeadlinesAndPollSlices) {
  const auto span = [](double seconds) {
    const auto before = Wire::now();
    const auto d = Wire::deadline(seconds);
    return static_cast<double>(d - before) / 1e9;  // at most a little more than the span
  };
  // Spans are held between 1 ms and 60 s: -5 becomes 0.001 and 3600 becomes 60. Infinity and NaN
  // take 5 s, so infinity is not treated as merely a very long span.
  const std::pair<double, double> cases[] = {
      {0, 0.001}, {-5, 0.001}, {0.001, 0.001}, {0.0011, 0.0011}, {1.5, 1.5}, {60, 60}, {3600, 60},
      {std::numeric_limits<double>::infinity(), 5}, {std::nan(""), 5}};
  for (const auto& [seconds, expected] : cases) {
    EXPECT_GE(span(seconds), expected - 1e-9) << seconds;
    EXPECT_LT(span(seconds), expected + 0.01) << seconds;
  }
  // Nanoseconds become whole milliseconds rounded up, 2.5 ms giving 3. A result of 0 would make
  // poll return at once, so the least is 1; the most is 60000.
  EXPECT_EQ(Wire::pollTimeout(2'500'000), 3);
  EXPECT_EQ(Wire::pollTimeout(400'000), 1);
  EXPECT_EQ(Wire::pollTimeout(0), 1);
  EXPECT_EQ(Wire::pollTimeout(120'000'000'000ull), 60'000);
}

TEST(WireTest, PassedDeadlineFailsBeforePollingOrWriting) {
  SocketPair pair;
  const auto past = Wire::now() - 1;
  // A fresh socket is writable, so polling it would succeed. The timeout shows that the deadline
  // is looked at first.
  EXPECT_EQ(errorKind([&] { Wire::wait(pair.a, Wire::pollOut, past); }), ErrorKind::timeout);
  EXPECT_EQ(errorKind([&] { Wire::sendLine("{}", pair.a, past); }), ErrorKind::timeout);
  char c;
  EXPECT_EQ(::recv(pair.b, &c, 1, 0), -1);  // nothing was written
  EXPECT_EQ(errno, EAGAIN);
  const auto start = std::chrono::steady_clock::now();
  // Nothing is waiting to be read at this end, so the wait has to last its full 50 ms; the bounds
  // below leave room for timer and scheduling error.
  EXPECT_EQ(errorKind([&] { Wire::wait(pair.a, Wire::pollIn, Wire::deadline(0.05)); }), ErrorKind::timeout);
  EXPECT_GE(testing::secondsSince(start), 0.049);
  EXPECT_LT(testing::secondsSince(start), 0.5);
}

TEST(WireTest, SendRefusesOversizedTextsAndNeverRaisesSIGPIPE) {
  SocketPair pair;
  ControlRequest r(ControlAction::librarySearch);
  const std::string bare = encodeJSON(ControlRequest(ControlAction::librarySearch));
  // {"version":1,"action":"library-search","query":"..."} is the bare text plus ,"query":"" (11).
  r.query = std::string(Wire::maxMessageBytes - bare.size() - 11, 'q');
  ASSERT_EQ(encodeJSON(r).size(), Wire::maxMessageBytes);

  // Reads while the main thread sends, since a message of this size may not fit in the socket's
  // buffer and the sender would then wait for room until its deadline.
  std::thread reader([&] {
    LineReader lines(pair.b);
    auto line = lines.next(Wire::deadline(5));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), Wire::maxMessageBytes);
    EXPECT_EQ(decodeJSON<ControlRequest>(*line).query, r.query);
  });
  Wire::send(r, pair.a, Wire::deadline(5));
  reader.join();

  // One byte over the limit. The reader thread has already taken the first message, so anything
  // found on the other end below would come from this refused one.
  r.query->push_back('q');
  EXPECT_EQ(errorKind([&] { Wire::send(r, pair.a, Wire::deadline(1)); }), ErrorKind::oversizedMessage);
  char c;
  EXPECT_EQ(::recv(pair.b, &c, 1, 0), -1);  // nothing of it was written
  EXPECT_EQ(errno, EAGAIN);

  pair.closeB();  // a write to a closed peer fails as "closed", and the process lives on
  EXPECT_EQ(errorKind([&] { Wire::sendLine("{}", pair.a, Wire::deadline(1)); }), ErrorKind::disconnected);
}

TEST(LineReaderTest, FramesLinesAcrossReads) {
  SocketPair pair;
  LineReader reader(pair.a);
  testing::rawSend(pair.b, "{\"a\":1}\n{\"b\":2}\n\n");
  EXPECT_EQ(reader.next(Wire::deadline(1)), "{\"a\":1}");
  // The second object's 7 bytes and two newlines make 9.
  EXPECT_EQ(reader.buffered(), 9u);  // the rest came in the same read
  EXPECT_EQ(reader.next(Wire::now() - 1), "{\"b\":2}");  // returned without reading or waiting
  EXPECT_EQ(reader.next(Wire::now() - 1), "");           // a lone newline is an empty line

  // A line that arrives partly before a timeout and partly after is returned whole.
  testing::rawSend(pair.b, "{\"par");
  // The timeout must leave the five bytes received so far in the reader, which is why one reader
  // has to be kept for the whole life of a connection.
  EXPECT_THROW((void)reader.next(Wire::deadline(0.02)), ControlError);
  testing::rawSend(pair.b, "tial\":3}\n");
  EXPECT_EQ(reader.next(Wire::deadline(1)), "{\"partial\":3}");

  // A half line followed by the end of the stream is never returned.
  testing::rawSend(pair.b, "{\"half\":");
  pair.closeB();
  EXPECT_EQ(reader.next(Wire::deadline(1)), std::nullopt);
  EXPECT_EQ(reader.next(std::nullopt), std::nullopt);  // and stays ended
}

TEST(LineReaderTest, SizeLimitAndResetConnection) {
  {
    SocketPair pair;
    std::thread writer([&] {
      // The first line takes 65536 bytes with its newline. The second run has no newline at all,
      // so the reader must refuse it by the bytes gathered, without waiting for a line end.
      testing::rawSend(pair.b, std::string(65535, 'x') + "\n" + std::string(65536, 'y'));
    });
    LineReader reader(pair.a);
    auto line = reader.next(Wire::deadline(5));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), 65535u);
    EXPECT_EQ(errorKind([&] { (void)reader.next(Wire::deadline(5)); }), ErrorKind::oversizedMessage);
    writer.join();
  }
  {
    SocketPair pair;
    testing::rawSend(pair.a, "unread");  // closing with unread input resets the connection
    pair.closeB();
    LineReader reader(pair.a);
    // A reset counts as the end of the stream and gives no line, instead of surfacing as a system
    // error.
    EXPECT_EQ(reader.next(Wire::deadline(1)), std::nullopt);
  }
}

TEST(WireTest, ConnectFailures) {
  testing::TempFolder folder;
  // The address rules apply before connecting, so a relative path gives invalidPath and not a
  // system error.
  EXPECT_EQ(errorKind([&] { (void)Wire::connect("relative.sock", Wire::deadline(1)); }), ErrorKind::invalidPath);
  try {
    (void)Wire::connect(folder.path() + "/missing.sock", Wire::deadline(1));
    FAIL();
  } catch (const ControlError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::system);
    EXPECT_STREQ(e.what(), "connect: No such file or directory");
  }
}

}  // namespace
}  // namespace ondrel
