// The sprite cache from several threads at once. Also built alone under ThreadSanitizer by
// tsan/run-tsan.sh.
#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OndrelCore/Skin/GenFont.h"
#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinArchive.h"
#include "OndrelCore/Skin/SkinPictures.h"
#include "SkinTestSupport.h"

namespace ondrel {
namespace {

TEST(SkinCacheTest, EightThreadsAskForTheSameSprites) {
  const Skin skin = Skin::load(skintest::defaultSkinURL());
  std::vector<Sprite> sprites;
  for (int n = 0; n < 10; ++n) sprites.push_back(Sprite::DigitsEx::digit(n));
  for (int frame = 0; frame < 28; ++frame) sprites.push_back(Sprite::Volume::background(frame));
  for (const char* c : {"a", "b", "c", "1", "2", ":", " "}) sprites.push_back(Sprite::Font::glyph(c));
  sprites.push_back(Sprite::Main::background);
  sprites.push_back(Sprite::TitleBar::active);
  sprites.push_back(Sprite{SkinSheet::main, 500, 500, 5, 5});  // outside: never cached

  // What one thread alone gets from a fresh load of the same skin.
  const Skin reference = Skin::load(skintest::defaultSkinURL());
  std::vector<QImage> expected;
  for (const Sprite& sprite : sprites) expected.push_back(reference.image(sprite));

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < sprites.size(); ++i) {
          std::size_t k = (i + static_cast<std::size_t>(t) * 7 + static_cast<std::size_t>(round)) % sprites.size();
          Skin copy = skin;  // copies share the cache
          if (copy.image(sprites[k]) != expected[k]) mismatches.fetch_add(1);
        }
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Afterwards every sprite is served from the cache: the same image each time.
  for (const Sprite& sprite : sprites) {
    QImage first = skin.image(sprite);
    if (!first.isNull()) {
      EXPECT_EQ(skin.image(sprite).cacheKey(), first.cacheKey());
    }
  }
}

TEST(SkinCacheTest, LargeSkinsDecodeOnHelperThreadsAlike) {
  // Over a mebibyte of sheets: decoded by helper threads while the archive is read. No fallback,
  // so that every sheet is the skin's own; each must equal a decode of its bytes on this thread.
  const URL url = skintest::testSkin("large.wsz");
  const SkinArchive archive(url, Skin::wantedFiles());
  for (int round = 0; round < 3; ++round) {
    const Skin skin = Skin::load(url);
    for (SkinSheet sheet : allSkinSheets) {
      SCOPED_TRACE(std::string(rawValue(sheet)));
      const std::string& bytes = archive.files.at(std::string(rawValue(sheet)) + ".bmp");
      const Skin::PixelSize minimum = Skin::minimumSize(sheet);
      QImage expected = skinpictures::decode(bytes, minimum.width, minimum.height, Skin::maxSheetSide);
      ASSERT_FALSE(expected.isNull());
      if (sheet == SkinSheet::gen) expected = GenFont::scan(expected).second;
      ASSERT_TRUE(skin.provides(sheet));
      EXPECT_EQ(skin.image(Sprite{sheet, 0, 0, 4096, 4096}), expected);
    }
  }
}

}  // namespace
}  // namespace ondrel
