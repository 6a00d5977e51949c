// A start while a player runs: how the arguments are sorted into control requests, and the
// client's run against a control server that records what it is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "OndrelApp/Shell/App.h"
#include "OndrelApp/Shell/SecondStart.h"
#include "OndrelControl/ControlServer.h"
#include "tests/OndrelControl/ControlTestSupport.h"

namespace ondrel {
namespace {

class SecondStartTest : public ::testing::Test {
 protected:
  SecondStartTest() {
    std::ofstream(folder / "a.wav") << "RIFF";
    std::ofstream(folder / "list.m3u") << "#EXTM3U\n";
    std::ofstream(folder / "notes.txt") << "text";
    std::ofstream(folder / "X.WSZ") << "PK";
    std::ofstream(folder / "b\xff.flac") << "fLaC";
    std::filesystem::create_directories(folder / "music");
  }
  ~SecondStartTest() override { server.stop(); }

  URL at(const std::string& name) const { return URL::fileURL((folder / name).string()); }
  // Starts the server; the handler records each request and answers with `answer`.
  void serve(std::function<ControlResponse(const ControlRequest&)> answer) {
    server.start([this, answer](const ControlRequest& request, ControlServer::Reply reply) {
      {
        std::lock_guard lock(mutex);
        received.push_back(request);
      }
      reply(answer(request));
    });
  }
  static ControlResponse ok() {
    ControlResponse r;
    r.ok = true;
    return r;
  }
  // The requests received but the probe.
  std::vector<ControlRequest> sent() {
    std::lock_guard lock(mutex);
    std::vector<ControlRequest> out;
    for (const auto& r : received)
      if (r.action != "status") out.push_back(r);
    return out;
  }

  testing::TempFolder temp;
  std::filesystem::path folder = temp.path();
  std::string socket = temp.path() + "/control.sock";
  ControlServer server{socket};
  std::mutex mutex;
  std::vector<ControlRequest> received;
};

TEST_F(SecondStartTest, ArgumentsAreSortedAsTheOpenCommandSortsThem) {
  const SecondStart::Plan plan = SecondStart::plan({at("X.WSZ"), at("a.wav"), at("notes.txt"), at("music"),
                                                   at("list.m3u"), at("b\xff.flac")});
  ASSERT_EQ(plan.requests.size(), 2u);
  EXPECT_EQ(plan.requests[0].action, "skin-install");
  EXPECT_EQ(plan.requests[0].paths, std::vector<std::string>{(folder / "X.WSZ").string()});
  EXPECT_EQ(plan.requests[1].action, "open");
  EXPECT_EQ(plan.requests[1].paths,
            (std::vector<std::string>{(folder / "a.wav").string(), (folder / "music").string(),
                                      (folder / "list.m3u").string(), "file://" + folder.string() + "/b%FF.flac"}));
  ASSERT_EQ(plan.dropped.size(), 1u);
  EXPECT_EQ(plan.dropped[0], at("notes.txt"));
  // Arguments become absolute locations.
  EXPECT_EQ(App::location("a.wav")->path(), (std::filesystem::current_path() / "a.wav").string());
  EXPECT_EQ(App::location("file:///x/y.wav")->path(), "/x/y.wav");
  EXPECT_FALSE(App::location(""));
}

TEST_F(SecondStartTest, ARunningPlayerTakesTheRequestsAndTheStatusTellsWhetherAllSucceeded) {
  std::ostringstream err;
  // No player: this start becomes the player.
  EXPECT_FALSE(SecondStart::run({"a.wav"}, {at("a.wav")}, socket, err));

  serve([](const ControlRequest& request) {
    return request.action == "skin-install" ? ControlResponse::failure("Can't load skin: it isn't a classic Winamp skin (.wsz)") : ok();
  });
  EXPECT_EQ(SecondStart::run({"a.wav", "music"}, {at("a.wav"), at("music")}, socket, err), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].action, "open");
  EXPECT_EQ(err.str(), "");

  // A failed request and a dropped argument: printed, status 1.
  EXPECT_EQ(SecondStart::run({"X.WSZ"}, {at("X.WSZ")}, socket, err), 1);
  EXPECT_NE(err.str().find("Can't load skin"), std::string::npos) << err.str();
  err.str("");
  EXPECT_EQ(SecondStart::run({"notes.txt"}, {at("notes.txt")}, socket, err), 1);
  EXPECT_NE(err.str().find("notes.txt"), std::string::npos) << err.str();
  EXPECT_EQ(sent().size(), 2u) << "nothing sent for the text file";

  // Without arguments: it tells that the player runs.
  err.str("");
  EXPECT_EQ(SecondStart::run({}, {}, socket, err), 0);
  EXPECT_EQ(err.str(), "Ondrel already runs.\n");
}

}  // namespace
}  // namespace ondrel
