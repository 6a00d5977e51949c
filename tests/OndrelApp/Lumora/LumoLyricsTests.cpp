// The lyrics overlay on Qt's offscreen platform with DejaVu fonts: a test animation driver moves
// the animations, the virtual main queue runs the look-ahead renders.
#include <QAbstractAnimation>
#include <QApplication>
#include <QFont>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <chrono>

#include "OndrelApp/Lumora/LumoLyrics.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/support/ProcessCpuTime.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

using Style = LumoLyrics::Style;

// Animation time that moves only in step(). Qt counts it from each start of the driver (which
// stops while no animation runs).
class TestAnimationDriver final : public QAnimationDriver {
 public:
  qint64 elapsed() const override { return now - origin; }
  // Moves animation time on by `seconds`, in 10-ms steps.
  void step(double seconds) {
    for (qint64 end = now + static_cast<qint64>(seconds * 1000); now < end;) {
      // Animations start through queued calls.
      QCoreApplication::processEvents();
      now = std::min(end, now + 10);
      advance();
    }
    QCoreApplication::processEvents();
  }
  qint64 now = 0;

 protected:
  void start() override {
    origin = now;
    QAnimationDriver::start();
  }

 private:
  qint64 origin = 0;
};

class LumoLyricsTest : public ::testing::Test {
 protected:
  LumoLyricsTest() {
    QApplication::setFont(QFont("DejaVu Sans"));
    driver.install();
    // One animation that always runs keeps the driver going between the overlay's own.
    keepAlive.setDuration(1000);
    keepAlive.setStartValue(0.0);
    keepAlive.setEndValue(1.0);
    keepAlive.setLoopCount(-1);
    keepAlive.start();
    overlay.resize(1000, 600);  // f = min(40, 33) = 33; widest line min(792, 840) = 792
    overlay.show();
  }
  ~LumoLyricsTest() override { driver.uninstall(); }

  static Lyrics lrc(const char* text) { return *Lyrics::parse(text); }
  void at(double time, double clearance = 0) {
    overlay.update(time, clearance);
    queue.runUntilIdle();
  }
  std::vector<std::string> visibleTexts() const {
    std::vector<std::string> out;
    for (const auto& s : overlay.shown())
      if (!s.leaving) out.push_back(s.text);
    return out;
  }

  testing::OffscreenApp app;
  TestMainQueue queue;
  TestAnimationDriver driver;
  QVariantAnimation keepAlive;
  LumoLyrics overlay;
};

const char* kSong =
    "[00:01.00]First line\n"
    "[00:03.00] \t \n"
    "[00:05.00]  Second  \n"
    "[00:07.00]Second\n"
    "[00:09.00]Third line\n";

TEST_F(LumoLyricsTest, LinesFollowTheTime) {
  overlay.setStyle(Style::band);
  overlay.reset();
  overlay.setLyrics(lrc(kSong));
  const double f = 33;

  // Before the first line nothing shows; the first line is prepared in the background.
  overlay.update(0.5, 0);
  EXPECT_TRUE(overlay.shown().empty());
  EXPECT_EQ(overlay.preparing(), "First line");
  queue.runUntilIdle();
  EXPECT_EQ(overlay.cachedTexts(), (std::vector<std::string>{"First line"}));
  EXPECT_EQ(overlay.base(), QPointF(500, 0.07 * 600));

  // It rises in over 0.45 s (no rise in the band style), the band with it.
  at(1.0);
  EXPECT_EQ(overlay.currentText(), "First line");
  ASSERT_EQ(overlay.shown().size(), 1u);
  EXPECT_EQ(overlay.shown()[0].opacity, 0.0);
  driver.step(0.2);
  EXPECT_GT(overlay.shown()[0].opacity, 0.5);  // eased: most of the way early
  EXPECT_LT(overlay.shown()[0].opacity, 1.0);
  driver.step(0.3);
  EXPECT_EQ(overlay.shown()[0].opacity, 1.0);
  const auto first = overlay.shown()[0];
  EXPECT_DOUBLE_EQ(overlay.bandOpacity(), 1.0);
  // The band stands 0.45 f beyond the text on each side.
  const double textWidth = first.size.width() - 2 * std::ceil(0.3 * f);
  EXPECT_NEAR(overlay.bandSize().width(), textWidth + 0.9 * f, 1.0);
  // Centred, the text block standing on the base point.
  EXPECT_NEAR(first.centre.x(), 500, 0.5);
  EXPECT_GT(first.centre.y(), 600 - 0.07 * 600 - first.size.height());
  EXPECT_LT(first.centre.y(), 600 - 0.07 * 600);

  // A blank line fades the line away and hides the band; the next line is prepared.
  at(3.5);
  EXPECT_EQ(overlay.currentText(), std::nullopt);
  EXPECT_TRUE(visibleTexts().empty());
  EXPECT_EQ(overlay.cachedTexts().back(), "Second");
  driver.step(0.5);
  EXPECT_TRUE(overlay.shown().empty());
  EXPECT_DOUBLE_EQ(overlay.bandOpacity(), 0.0);

  // The same text twice (after trimming) is one line: no new animation.
  at(5.5);
  driver.step(0.5);
  ASSERT_EQ(visibleTexts(), (std::vector<std::string>{"Second"}));
  at(7.5);
  ASSERT_EQ(overlay.shown().size(), 1u);
  EXPECT_EQ(overlay.shown()[0].opacity, 1.0);

  // A new timing keeps the line; new texts reset at once.
  const auto generation = overlay.generation();
  overlay.setLyrics(lrc(kSong).shifted(0.5));
  EXPECT_EQ(overlay.generation(), generation);
  EXPECT_EQ(overlay.currentText(), "Second");
  overlay.setLyrics(lrc("[00:01.00]Other\n"));
  EXPECT_EQ(overlay.generation(), generation + 1);
  EXPECT_TRUE(overlay.shown().empty());
  EXPECT_TRUE(overlay.cachedTexts().empty());
}

TEST_F(LumoLyricsTest, StopsCardsCacheAndResets) {
  overlay.setStyle(Style::halo);
  overlay.reset();
  overlay.setLyrics(lrc(kSong));
  const double f = 33;

  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  for (const Case& c : {Case{"style off", [&] { overlay.setStyle(Style::off); overlay.update(9.5, 0); }},
                        Case{"nothing plays", [&] { overlay.update(std::nullopt, 0); }},
                        Case{"no lyrics", [&] { overlay.setLyrics(std::nullopt); overlay.update(9.5, 0); }}}) {
    overlay.setStyle(Style::halo);
    overlay.setLyrics(lrc(kSong));
    at(9.5);
    driver.step(0.5);
    ASSERT_EQ(visibleTexts(), (std::vector<std::string>{"Third line"})) << c.name;
    const double y = overlay.shown()[0].centre.y();
    const bool halo = overlay.style() == Style::halo;
    c.stop();
    EXPECT_EQ(overlay.currentText(), std::nullopt) << c.name;
    driver.step(0.2);
    // In the halo style the leaving line drifts upwards.
    if (!overlay.shown().empty() && halo && overlay.style() == Style::halo) {
      EXPECT_LT(overlay.shown()[0].centre.y(), y) << c.name;
    }
    driver.step(0.3);
    EXPECT_TRUE(overlay.shown().empty()) << c.name;
  }

  // A card coming up lifts the lines at once; going, they sink 0.25 s later.
  overlay.setStyle(Style::halo);
  overlay.setLyrics(lrc(kSong));
  at(9.5, 0);
  driver.step(0.5);
  at(9.6, 150);
  driver.step(0.1);
  EXPECT_GT(overlay.base().y(), 0.07 * 600);
  driver.step(0.3);
  EXPECT_DOUBLE_EQ(overlay.base().y(), 150 + 0.6 * f);
  at(9.7, 0);
  driver.step(0.2);
  EXPECT_DOUBLE_EQ(overlay.base().y(), 150 + 0.6 * f);
  driver.step(0.45);
  EXPECT_DOUBLE_EQ(overlay.base().y(), 0.07 * 600);
  // A reset while a card is up keeps the lines' place above it; when the card is gone by the next
  // update, the line comes back at its own place, not above a card that is no longer there.
  at(9.8, 150);
  driver.step(0.5);
  overlay.reset();
  EXPECT_DOUBLE_EQ(overlay.base().y(), 150 + 0.6 * f);
  at(9.9, 0);
  EXPECT_DOUBLE_EQ(overlay.base().y(), 0.07 * 600);
  driver.step(0.5);
  EXPECT_EQ(visibleTexts(), (std::vector<std::string>{"Third line"}));

  // At most three rendered lines are kept.
  overlay.setLyrics(lrc("[00:01]a\n[00:02]b\n[00:03]c\n[00:04]d\n[00:05]e\n"));
  for (double t : {1.5, 2.5, 3.5, 4.5}) at(t);
  EXPECT_EQ(overlay.cachedTexts(), (std::vector<std::string>{"c", "d", "e"}));

  // A render that finishes after a reset is thrown away.
  overlay.setLyrics(lrc("[00:01]one\n[00:02]two\n"));
  overlay.update(0.5, 0);
  ASSERT_EQ(overlay.preparing(), "one");
  overlay.reset();
  queue.runUntilIdle();
  EXPECT_TRUE(overlay.cachedTexts().empty());

  // A resize clears at once; the line comes back on the next update.
  at(1.5);
  driver.step(0.5);
  ASSERT_EQ(visibleTexts(), (std::vector<std::string>{"one"}));
  overlay.resize(800, 600);
  EXPECT_TRUE(overlay.shown().empty());
  at(1.6);
  EXPECT_EQ(overlay.currentText(), "one");
}

TEST_F(LumoLyricsTest, LongLinesShrinkBalanceAndStayInsideTheView) {
  LumoLyrics::Setting setting = overlay.setting();
  setting.style = Style::halo;
  const double f = setting.fontSize;
  const double margin = std::ceil(0.3 * f);
  const auto plain = LumoLyrics::draw("Short line", setting);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->image.width(), static_cast<int>(std::ceil(plain->text.width() + 2 * margin)));

  // A long line shrinks in 8% steps until it fits two rows; both rows of nearly equal width.
  std::string words;
  for (int i = 0; i < 14; ++i) words += "lantern harbour ";
  const auto two = LumoLyrics::draw(words, setting);
  ASSERT_TRUE(two);
  EXPECT_LE(two->text.width(), setting.width);
  EXPECT_LE(two->text.width(), 24 * f);
  EXPECT_LT(two->text.width(), setting.width * 0.99);  // balanced, not filled to the widest
  EXPECT_GT(two->text.height(), plain->text.height() * 1.2);
  EXPECT_LT(two->text.height(), plain->text.height() * 2.2);

  // Lines of a megabyte, or of one letter with 100,000 combining marks, stay inside the view.
  for (const std::string& huge : {std::string(1 << 20, 'x'), [] {
                                    std::string s = "a";
                                    for (int i = 0; i < 100000; ++i) s += "\u0301";
                                    return s;
                                  }()}) {
    const double began = ondrel::testing::processCpuSeconds();
    const auto drawn = LumoLyrics::draw(huge, setting);
    // Cut, so that it takes no time worth a frame's notice (the whole text would take seconds of
    // CPU; counted in CPU time so that a busy machine does not stretch it).
    EXPECT_LT(ondrel::testing::processCpuSeconds() - began, 2.0);
    ASSERT_TRUE(drawn);
    EXPECT_LE(drawn->image.height(), 600);
    EXPECT_LE(drawn->image.width(), static_cast<int>(std::ceil(setting.width + 2 * 33)));
  }
  overlay.setStyle(Style::halo);
  overlay.reset();
  overlay.setLyrics(lrc(("[00:01]" + std::string(1 << 20, 'y') + "\n[00:02]Normal line\n").c_str()));
  at(1.5);
  ASSERT_EQ(overlay.shown().size(), 1u);
  EXPECT_LE(overlay.shown()[0].size.height(), 600);
  at(2.5);
  driver.step(1.0);
  ASSERT_EQ(visibleTexts(), (std::vector<std::string>{"Normal line"}));
  ASSERT_EQ(overlay.shown().size(), 1u);
  EXPECT_NEAR(overlay.shown()[0].size.height(), plain->image.height(), 1);
}

}  // namespace
}  // namespace ondrel
