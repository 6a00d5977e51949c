// The album art end to end with the real Ondrel: the window shown by its key beside the main
// window, the embedded picture and then the folder's cover on screen, the control API's cover file
// and Now Playing's cover following the track, the close box, and the window's place after a
// relaunch that empties the cover folder.
#include <gtest/gtest.h>

#include <QImage>

#include <regex>

#include "OndrelControl/ControlClient.h"
#include "Platform/Foundation/URL.h"
#include "tests/OndrelApp/OndrelRunSupport.h"

namespace ondrel {
namespace {

using testing::OndrelRunTest;
using testing::slurp;

// The dominant colour channel of a pixel: 'r', 'g', 'b', or '?' for none.
char hue(QRgb pixel) {
  const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
  if (r > 180 && g < 80 && b < 80) return 'r';
  if (g > 180 && r < 80 && b < 80) return 'g';
  if (b > 180 && r < 80 && g < 80) return 'b';
  return '?';
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) out.push_back(entry.path());
  return out;
}

TEST_F(OndrelRunTest, TheAlbumArtWindowFollowsTheTrackAndItsCoverReachesTheControlAPIAndNowPlaying) {
  ONDREL_REQUIRE_X(x);
  ONDREL_REQUIRE_SOUND_SERVER(server);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // A FLAC with a red embedded cover, a WAV beside a green cover.jpg (colour-coded by ImageMagick).
  const auto media = testing::makeTempFolder("run-art");
  std::filesystem::create_directories(media / "folder");
  ASSERT_EQ(x.run("convert -size 64x64 xc:red '" + (media / "red.jpg").string() + "'"), 0);
  ASSERT_EQ(x.run("convert -size 80x80 xc:lime '" + (media / "folder" / "cover.jpg").string() + "'"), 0);
  testing::writeWav(media / "plain.wav", testing::sine(440, 0.3, 30 * 44100, 44100, 2), 44100, 2);
  ASSERT_EQ(x.run("ffmpeg -nostdin -v error -y -i '" + (media / "plain.wav").string() + "' -i '" +
                  (media / "red.jpg").string() + "' -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic '" +
                  (media / "embedded.flac").string() + "'"),
            0);
  std::filesystem::copy_file(media / "plain.wav", media / "folder" / "second.wav");
  const std::string red = slurp(media / "red.jpg");
  const std::string green = slurp(media / "folder" / "cover.jpg");
  const auto artwork = root / "cache" / "Ondrel" / "Artwork";

  pid_t first = start({});
  const unsigned long main = window("Ondrel");
  ASSERT_NE(main, 0u) << slurp(errors);
  const std::string socket = (support() / "Control" / "control.sock").string();
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  EXPECT_TRUE(filesIn(artwork).empty()) << "no cover file before the first track";

  pid_t second = start({(media / "embedded.flac").string(), (media / "folder" / "second.wav").string()});
  EXPECT_EQ(testing::waitFor(second, 5), 0) << slurp(errors);
  ASSERT_TRUE(statusBecomes("Playing")) << playerctl("status");

  // Alt+A shows "Album Art", 275 x 290, right of the main window, with the embedded picture.
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key alt+a"), 0);
  const unsigned long art = window("Album Art");
  ASSERT_NE(art, 0u) << slurp(errors);
  const testing::XWindowGeometry mainFrame = x.geometry(main), frame = x.geometry(art);
  EXPECT_EQ(frame.width, 275);
  EXPECT_EQ(frame.height, 290);
  EXPECT_EQ(frame.x, mainFrame.x + mainFrame.width);
  EXPECT_EQ(frame.y, mainFrame.y);
  const auto shownHue = [&] {
    const QImage shot = x.screenshot();
    return shot.isNull() ? '?' : hue(shot.pixel(frame.x + 11 + 128, frame.y + 20 + 128));
  };
  EXPECT_TRUE(x.waitFor([&] { return shownHue() == 'r'; })) << shownHue();

  // The control API names the cover file under the cache, holding the picture's very bytes.
  const auto coverFile = [&]() -> std::optional<std::filesystem::path> {
    const ControlResponse status = ControlClient(socket).request(ControlRequest(ControlAction::status), 5);
    if (!status.ok || !status.state || !status.state->artwork) return std::nullopt;
    const auto url = URL::fromTextForm(*status.state->artwork);
    if (!url) return std::nullopt;
    return std::filesystem::path(url->path());
  };
  ASSERT_TRUE(x.waitFor([&] { return coverFile().has_value(); }));
  const std::filesystem::path firstCover = *coverFile();
  EXPECT_EQ(firstCover.parent_path(), artwork);
  EXPECT_TRUE(std::regex_match(firstCover.filename().string(),
                               std::regex("cover-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.jpg")))
      << firstCover;
  EXPECT_EQ(slurp(firstCover), red);

  // "next": the folder's cover on screen, in a new file (the old one gone) and in Now Playing.
  ASSERT_TRUE(ControlClient(socket).request(ControlRequest(ControlAction::next), 5).ok);
  EXPECT_TRUE(x.waitFor([&] { return shownHue() == 'g'; })) << shownHue();
  ASSERT_TRUE(x.waitFor([&] { return coverFile() && *coverFile() != firstCover; }));
  EXPECT_EQ(slurp(*coverFile()), green);
  EXPECT_FALSE(std::filesystem::exists(firstCover));
  EXPECT_EQ(filesIn(artwork).size(), 1u);
  std::string artUrl;
  ASSERT_TRUE(x.waitFor([&] {
    artUrl = playerctl("metadata mpris:artUrl");
    const auto url = URL::fromTextForm(artUrl);
    return url && hue(QImage(QString::fromStdString(url->path())).pixel(4, 4)) == 'g';
  })) << artUrl;

  // The close box hides the window; Alt+A shows it again.
  ASSERT_EQ(x.run("xdotool mousemove --window " + std::to_string(art) + " 268 7 click 1"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !x.geometry(art).viewable; }));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(main) + " key alt+a"), 0);
  ASSERT_NE(window("Album Art"), 0u);

  // SIGTERM with the window shown, then a relaunch: the same place, and the last run's cover file
  // gone (the restored track may write its own).
  ASSERT_EQ(x.run("xdotool windowmove " + std::to_string(art) + " 900 500"), 0);
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(art).x == 900; }));
  const std::filesystem::path lastCover = *coverFile();
  EXPECT_EQ(end(first, SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::exists(lastCover)) << "the last file stays until the next launch";
  first = start({});
  const unsigned long again = window("Album Art");
  ASSERT_NE(again, 0u) << slurp(errors);
  EXPECT_EQ(x.geometry(again).x, 900);
  EXPECT_EQ(x.geometry(again).y, 500);
  ASSERT_TRUE(x.waitFor([&] { return std::filesystem::exists(socket); })) << slurp(errors);
  EXPECT_TRUE(x.waitFor([&] { return !std::filesystem::exists(lastCover); }));
  EXPECT_LE(filesIn(artwork).size(), 1u);
  EXPECT_EQ(end(first, SIGTERM), 0);
}

}  // namespace
}  // namespace ondrel
