// The real Ondrel serving its phone remote in a network namespace of the test's own (run by the
// PhoneRemoteNamespaceTests entry under `unshare -n`): "home" on 192.0.2.10/24 with its router's
// neighbour entry, a second interface on 198.51.100.0/24, and a phone in a namespace of its own
// on 192.0.2.20, reached over a veth pair. The remote is switched on and paired through the
// settings window with keys sent by xdotool; the phone is headless Chromium.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <regex>

#include <nlohmann/json.hpp>

#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlCoding.h"
#include "support/HeadlessChromium.h"
#include "tests/OndrelApp/OndrelRunSupport.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"
#include "tests/OndrelControl/ControlTestSupport.h"

namespace ondrel::testing {
namespace {

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A connection to address:7317 from `source`; -1 with errno when it cannot be made.
int connectFrom(const char* source, const char* address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{}, to{};
  local.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  to.sin_port = htons(7317);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

class PhoneRemoteNamespaceRunTest : public OndrelRunTest {
 protected:
  PhoneRemoteNamespaceRunTest() { extraEnvironment = {"ONDREL_CONTROL_SOCKET=" + socket}; }

  ControlResponse ask(const std::string& request) const {
    return client.request(decodeJSON<ControlRequest>(request), 10);
  }
  // The loudest level (dB) of half a second of the sink, recorded from a moment after now.
  double level() {
    server.startRecording();
    server.recordFor(11025);
    const std::size_t from = server.recordedFrames();
    server.recordFor(22050);
    std::vector<float> samples = server.stopRecording();
    return loudestDb(std::vector<float>(samples.begin() + std::min(samples.size(), from * 2), samples.end()), 2, 0);
  }
  // The window's picture as import takes it, saved as `name` in the run's folder.
  std::filesystem::path picture(unsigned long id, const std::string& name) const {
    const std::filesystem::path file = root / name;
    std::filesystem::remove(file);
    x.run("import -window " + std::to_string(id) + " '" + file.string() + "'");
    return file;
  }
  // Keys to the active window, one xdotool call.
  void keys(const std::string& names) const { ASSERT_EQ(x.run("xdotool key --delay 60 " + names), 0) << names; }
  // Whether the remote answers "/" to a peer of the home link.
  bool serves() const {
    int fd = connectFrom("192.0.2.10", "192.0.2.10");
    if (fd < 0) return false;
    sendAll(fd, "GET / HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
    const std::string answer = readToEnd(fd, 10).value_or("");
    ::close(fd);
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }

  TempFolder short_;
  std::string socket = short_.path() + "/c.sock";
  ControlClient client{socket};
};

TEST_F(PhoneRemoteNamespaceRunTest, APhonePairsThroughTheSettingsWindowAndPlaysOnTheHomeLinkOnly) {
  const char* flag = std::getenv("ONDREL_PRIVATE_NETWORK");
  if (!flag || std::string(flag) != "1") GTEST_SKIP() << "runs in a network namespace of its own";
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_TRUE(HeadlessChromium::program()) << "chromium is not installed";
  shell("ip link set lo up");
  shell("ip link add home0 type veth peer name router0 && ip link add side0 type veth peer name far0");
  shell("ip addr add 192.0.2.10/24 dev home0 && ip addr add 198.51.100.10/24 dev side0");
  shell("for l in home0 router0 side0 far0; do ip link set $l up; done");
  shell("ip route add default via 192.0.2.1 dev home0");
  shell("ip neigh replace 192.0.2.1 lladdr 0a:1b:2c:3d:4e:5f dev home0 nud permanent");
  // The phone: a network namespace held by a sleeping process, with the home link's other end.
  const pid_t phone = ::fork();
  if (phone == 0) {
    ::execlp("unshare", "unshare", "-n", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  running.push_back(phone);
  const auto netns = [](const std::string& pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", error).string();
  };
  ASSERT_TRUE(x.waitFor([&] { return netns(std::to_string(phone)) != netns("self"); }));
  const std::string enter = "nsenter -t " + std::to_string(phone) + " -n ";
  shell("ip link set router0 netns " + std::to_string(phone));
  shell(enter + "sh -c 'ip link set lo up && ip addr add 192.0.2.20/24 dev router0 && ip link set router0 up'");

  // Three tagged tones.
  const std::filesystem::path tones = root / "tones";
  std::filesystem::create_directories(tones);
  shell("sox -n -r 44100 -c 2 '" + (root / "tone.wav").string() + "' synth 20 sine 1000 vol 0.1");
  const char* const titles[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i)
    shell("ffmpeg -loglevel error -y -i '" + (root / "tone.wav").string() + "' -metadata artist=Ann -metadata title=" +
       titles[i] + " '" + (tones / (std::to_string(i + 1) + ".flac")).string() + "'");
  std::filesystem::remove(root / "tone.wav");

  pid_t ondrel = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  ControlResponse opened = ask(R"({"action":"open","paths":[)" + nlohmann::json(tones.string()).dump() + "]}");
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  ASSERT_EQ(opened.state->state, "playing");
  const std::string first = opened.state->currentItemID.value_or("");
  EXPECT_FALSE(serves()) << "off until switched on";

  // 1. Ctrl+, opens the settings; the remote's switch is the form's last control (this build has
  // no update feed), one Shift+Tab back from the first; the pairing buttons show once it is on.
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == main; }));
  keys("ctrl+comma");
  const unsigned long settings = window("Ondrel Settings");
  ASSERT_NE(settings, 0u);
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == settings; }));
  const int offHeight = x.geometry(settings).height;
  keys("shift+Tab space");
  ASSERT_TRUE(x.waitFor([&] { return serves(); }, 20)) << slurp(errors);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(settings).height > offHeight; })) << "the pairing buttons show";
  EXPECT_EQ(preferences().value("remoteHomeNetwork", ""), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(preferences().value("remoteEnabled", false), true);
  // "Pair a Phone…" follows the switch; the window's QR code gives the pairing address.
  keys("Tab space");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name = host;
  name = name.substr(0, name.find('.'));
  const std::regex pairing("http://" + name + "\\.local:7317/#pair=([0-9]{6})\n");
  std::string url;
  ASSERT_TRUE(x.waitFor([&] {
    const std::filesystem::path shot = picture(settings, "pairing.png");
    url = x.output("zbarimg --raw -q '" + shot.string() + "'");
    return std::regex_match(url, pairing);
  })) << url;
  url.pop_back();

  // 2. The phone, in its own namespace, opens the address: it pairs and shows the playing title;
  // "next" moves the player on, "toggle" silences the sink.
  {
    HeadlessChromium browser(root / "phone-profile", {}, {"--host-resolver-rules=MAP " + name + ".local 192.0.2.10"},
                             {"nsenter", "-t", std::to_string(phone), "-n"});
    const std::string page = browser.open(url);
    EXPECT_TRUE(browser.waitFor(page, "(localStorage.getItem('ondrelKey') || '').length === 43"));
    EXPECT_TRUE(browser.waitFor(page, "location.hash === ''"));
    EXPECT_TRUE(browser.waitFor(page, "document.getElementById('title').textContent === 'One'"));
    EXPECT_EQ(browser.evaluate(page, "document.getElementById('sub').textContent"), "Ann");
    browser.evaluate(page, "document.getElementById('next').click()");
    EXPECT_TRUE(browser.waitFor(page, "document.getElementById('title').textContent === 'Two'"));
    EXPECT_NE(ask(R"({"action":"status"})").state->currentItemID.value_or(first), first);
    EXPECT_GT(level(), -30) << "the next tone plays";
    browser.evaluate(page, "document.getElementById('toggle').click()");
    EXPECT_TRUE(x.waitFor([&] { return ask(R"({"action":"status"})").state->state == "paused"; }));
    EXPECT_LT(level(), -60) << "paused is silent";

    // 3. A peer on the second interface's subnet: closed without an answer.
    int far = connectFrom("198.51.100.10", "192.0.2.10");
    ASSERT_GE(far, 0);
    sendAll(far, "GET / HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
    EXPECT_EQ(readToEnd(far, 10).value_or("<timeout>"), "");
    ::close(far);

    // 4. "Reset Pairing…" (the keyboard stays on the switch through each change of the section),
    // then the confirmation's destructive button: the page's next poll asks to pair again.
    const std::filesystem::path paired = picture(settings, "paired.png");
    keys("Tab Tab space");
    const unsigned long confirmation = window("Reset pairing[?]");
    ASSERT_NE(confirmation, 0u);
    ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == confirmation; }));
    keys("Tab space");
    EXPECT_TRUE(browser.waitFor(page, "!document.getElementById('pairing').classList.contains('hidden')"));
    EXPECT_EQ(browser.evaluate(page, "localStorage.getItem('ondrelKey')"), nullptr);
  }

  // 5. Another router: the remote stops within a second (connections refused); "Make This My Home
  // Network" brings it back.
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == settings; }));
  auto changed = std::chrono::steady_clock::now();
  shell("ip neigh replace 192.0.2.1 lladdr 02:00:00:00:00:01 dev home0 nud permanent");
  bool refused = x.waitFor([&] {
    int fd = connectFrom("192.0.2.10", "192.0.2.10");
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ECONNREFUSED;
  }, 10);
  EXPECT_TRUE(refused);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count(), 2.5);
  keys("Tab space");
  EXPECT_TRUE(x.waitFor([&] { return serves(); }, 10));
  EXPECT_TRUE(x.waitFor([&] { return preferences().value("remoteHomeNetwork", "") == "02:00:00:00:00:01"; }));

  // The home-screen icon the build rendered: a 180 x 180 PNG.
  int fd = connectFrom("192.0.2.10", "192.0.2.10");
  ASSERT_GE(fd, 0);
  sendAll(fd, "GET /apple-touch-icon.png HTTP/1.1\r\nHost: 192.0.2.10:7317\r\n\r\n");
  std::string icon = readToEnd(fd, 10).value_or("");
  ::close(fd);
  ASSERT_NE(icon.find("\r\n\r\n"), std::string::npos);
  EXPECT_NE(icon.find("Content-Type: image/png\r\n"), std::string::npos);
  std::string png = icon.substr(icon.find("\r\n\r\n") + 4);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\xb4\0\0\0\xb4", 8));  // IHDR: 180 x 180
  // The key: in the Secret Service, or (as here, where none is unlocked) a file of the user's alone.
  EXPECT_TRUE(std::filesystem::exists(support() / "PhoneRemote" / "key"));
  EXPECT_FALSE(preferences().contains("remoteKey"));

  // 6. SIGTERM: a clean exit.
  EXPECT_EQ(end(ondrel, SIGTERM), 0) << slurp(errors);
  std::system("ip link del home0; ip link del side0");
  std::filesystem::remove_all(root / "phone-profile");
  std::filesystem::remove_all(tones);
}

}  // namespace
}  // namespace ondrel::testing
