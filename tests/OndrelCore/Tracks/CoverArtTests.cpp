/*
 * Checks how a cover is chosen beside a track and how its bytes become an image of bounded size.
 * The folder tests fill scratch folders with marker bytes, which is enough because the choice goes
 * by name, and compare the chosen URL or the bytes given for a hand-built track. The image tests
 * pass encoded bytes, made in memory or read from a fixture, straight to the decoder and look at
 * the size, at pixels, or for a null image where a picture must be refused.
 */
#include "OndrelCore/Tracks/CoverArt.h"
#include "OndrelCore/Pictures/PictureReader.h"

#include "OndrelCore/Tracks/TrackFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace ondrel {
namespace {

using testing::fileBytes;
using testing::ScratchFolder;
using testing::trackFixturePath;
using testing::writeFile;

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A quality of -1 asks Qt for the format's default.
  image.save(&buffer, format, std::string_view(format) == "PNG" ? 100 : -1);  // PNG: stored, fast
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The song file itself is not created by these tests; its path serves to name the folder to
// search.
TrackInfo trackIn(const std::string& folder, std::optional<std::string> artwork) {
  return TrackInfo(URL::fileURL(folder + "/song.mp3"), "Song", std::nullopt, std::nullopt, 1, 44100, 2, 0,
                   std::move(artwork), std::nullopt);
}

TEST(CoverArtFolder, ChoosesByPriorityThenName) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  };
  // An exact "cover" beats "folder", "front" and "album"; exact names beat names that merely
  // contain such a word. Equal ranks go by name, so cover.jpeg comes before cover.jpg because "e"
  // sorts before "g". The last row shows entries that do not qualify: a "._" file, a GIF, an
  // unknown name and a name without extension.
  const std::vector<Case> cases = {
      {{"folder.png", "Cover.jpg"}, "Cover.jpg"},
      {{"cover.png", "Cover.jpg"}, "Cover.jpg"},
      {{"cover.jpg", "cover.jpeg"}, "cover.jpeg"},
      {{"COVER.JPG", "front.png"}, "COVER.JPG"},
      {{"my cover scan.jpg", "album.png"}, "album.png"},
      {{"my cover scan.jpg", "AlbumArtSmall.jpg"}, "my cover scan.jpg"},
      {{"Front Inlay.png", "AlbumArt_{A1B2}_Large.jpg"}, "Front Inlay.png"},
      {{"AlbumArtSmall.jpg", "AlbumArt_{A1B2}_Large.jpg"}, "AlbumArt_{A1B2}_Large.jpg"},
      {{"._cover.jpg", "cover.gif", "back.jpg", "cover"}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    for (const auto& name : c.files) writeFile(folder.file(name), "x");
    const auto chosen = CoverArt::folderImageURL(URL::fileURL(folder.file("song.mp3")));
    // The URL must carry the name as it is spelled on disk, such as COVER.JPG.
    EXPECT_EQ(chosen, c.chosen ? std::optional<URL>(URL::fileURL(folder.file(*c.chosen))) : std::nullopt)
        << c.files.front();
  }
  EXPECT_EQ(CoverArt::folderImageURL(URL::fileURL("/nonexistent-ondrel-folder/song.mp3")), std::nullopt);
}

TEST(CoverArtFolder, EmbeddedBytesBeforeTheFolder) {
  ScratchFolder folder;
  writeFile(folder.file("cover.jpg"), "folder bytes");
  EXPECT_EQ(CoverArt::data(trackIn(folder.path(), "embedded")), "embedded");
  EXPECT_EQ(CoverArt::data(trackIn(folder.path(), std::nullopt)), "folder bytes");
  ScratchFolder empty;
  EXPECT_EQ(CoverArt::data(trackIn(empty.path(), std::nullopt)), std::nullopt);
}

TEST(CoverArtFolder, AChosenEntryThatCannotBeReadGivesNone) {
  // A folder named like a cover is listed and chosen, but it holds no image bytes.
  ScratchFolder folder;
  std::filesystem::create_directory(folder.file("cover.jpg"));
  writeFile(folder.file("folder.png"), "folder bytes");
  // Without this check the missing data below could also mean that nothing was chosen.
  ASSERT_EQ(CoverArt::folderImageURL(URL::fileURL(folder.file("song.mp3"))),
            std::optional<URL>(URL::fileURL(folder.file("cover.jpg"))));
  // The choice is final: folder.png is readable, yet it is not tried after cover.jpg fails.
  EXPECT_EQ(CoverArt::data(trackIn(folder.path(), std::nullopt)), std::nullopt);
}

TEST(CoverArtImage, ScalesToTheBoundKeepingTheAspect) {
  QImage picture(3000, 2000, QImage::Format_RGB32);
  picture.fill(Qt::green);
  // 2000 * 1024 / 3000 is 682.67, rounded to 683; for the portrait below, 200 * 100 / 300 is
  // 66.67, rounded to 67.
  EXPECT_EQ(CoverArt::image(encoded(picture, "JPEG"), 1024).size(), QSize(1024, 683));
  QImage portrait(200, 300, QImage::Format_RGB32);
  portrait.fill(Qt::green);
  EXPECT_EQ(CoverArt::image(encoded(portrait, "PNG"), 100).size(), QSize(67, 100));
  // A picture within the bound keeps its size.
  EXPECT_EQ(CoverArt::image(fileBytes(trackFixturePath("cover16.png")), 1024).size(), QSize(16, 16));
  EXPECT_TRUE(CoverArt::image("not an image", 1024).isNull());
  EXPECT_TRUE(CoverArt::image("", 1024).isNull());
}

TEST(CoverArtImage, AppliesExifOrientation) {
  // 40 x 20, red left and blue right, EXIF orientation 6: shown turned 90 degrees clockwise.
  const QImage image = CoverArt::image(fileBytes(trackFixturePath("exif-orientation6.jpg")), 1024);
  ASSERT_EQ(image.size(), QSize(20, 40));
  // The stored left edge becomes the top, so red is looked for near y = 5 and blue near y = 35.
  // The threshold of 200 leaves room for JPEG loss.
  EXPECT_GT(QColor(image.pixel(10, 5)).red(), 200);
  EXPECT_GT(QColor(image.pixel(10, 35)).blue(), 200);
  // Scaled and turned: the bound holds for the shown picture.
  EXPECT_EQ(CoverArt::image(fileBytes(trackFixturePath("exif-orientation6.jpg")), 10).size(), QSize(5, 10));
}

TEST(CoverArtImage, RefusesOversizedPicturesBeforeDecoding) {
  // Small files that would decode fine: only the checks refuse them.
  QImage wide(CoverArt::maxDeclaredSide + 1, 1, QImage::Format_RGB32);
  wide.fill(Qt::red);
  EXPECT_TRUE(CoverArt::image(encoded(wide, "PNG"), 1024).isNull());
  QImage tall(1, CoverArt::maxDeclaredSide + 1, QImage::Format_RGB32);
  tall.fill(Qt::red);
  EXPECT_TRUE(CoverArt::image(encoded(tall, "PNG"), 1024).isNull());
  // A side exactly at the limit is still accepted.
  QImage edge(CoverArt::maxDeclaredSide, 1, QImage::Format_RGB32);
  edge.fill(Qt::red);
  EXPECT_FALSE(CoverArt::image(encoded(edge, "PNG"), 1024).isNull());

  std::string padded = fileBytes(trackFixturePath("cover16.png"));
  // Shows that the picture is fine before padding, so the refusal after it comes from the byte
  // count.
  EXPECT_FALSE(CoverArt::image(padded, 1024).isNull());
  padded.resize(CoverArt::maxEncodedBytes + 1, '\0');  // trailing bytes a decoder ignores
  EXPECT_TRUE(CoverArt::image(padded, 1024).isNull());
  // Qt keeps this limit for the whole process, in MiB; after the reads above it must hold the
  // value PictureReader sets.
  EXPECT_EQ(QImageReader::allocationLimit(), PictureReader::allocationLimitMiB);
}

TEST(CoverArtImage, APictureDecodedLargerThanItsHeaderSaidIsRefused) {
  // A GIF whose logical screen is 16648 by 0 and whose one frame is 8 by 6.
  const QByteArray gif = QByteArray::fromBase64("R0lGODlhCEEAAPIAAP8AAMwANJkAZmYAmTEAzAAA/wAAAAAAACH5BAAAAAAALAAAAAAIAAYAAAAh+QQ7");
  const std::string bytes(gif.constData(), static_cast<std::size_t>(gif.size()));
  const QImage cover = CoverArt::image(bytes, 64);
  EXPECT_TRUE(cover.isNull()) << cover.width() << "x" << cover.height();
}

}  // namespace
}  // namespace ondrel
