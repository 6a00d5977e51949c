/*
 * Pins the text form of the control actions by checking the full list both ways, action to word
 * and word back to action, and then checking that near misses are refused.
 */
#include "OndrelControl/ControlAction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel {
namespace {

TEST(ControlActionTest, WireWordsInDeclarationOrder) {
  const std::vector<std::string> expected = {
      "status", "play", "pause", "toggle", "stop", "next", "previous", "restart", "volume", "seek",
      "playlist", "play-item", "shuffle", "repeat", "stop-after-current", "playlist-clear",
      "playlist-remove", "playlist-move", "playlist-sort", "playlist-dedupe", "playlist-save",
      "sleep", "open", "add", "queue", "queue-remove", "queue-clear", "eq", "eq-enable",
      "eq-preset", "eq-reset", "eq-band", "eq-preamp", "skins", "skin", "skin-install", "lumora",
      "lumora-window", "lumora-fullscreen", "lumora-next", "lumora-previous", "lumora-preset",
      "lumora-auto", "library", "library-search", "library-play", "library-add",
      "library-left-out", "library-scan", "subscribe"};
  const auto& all = allControlActions();
  // Fatal on purpose: the loop indexes the 50 expected words by position, so a longer list would
  // read past their end.
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front(), ControlAction::status);
  EXPECT_EQ(all.back(), ControlAction::subscribe);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(rawValue(all[i]), expected[i]) << i;
    // The way back also catches two actions sharing a word, since one lookup cannot return both.
    EXPECT_EQ(controlAction(rawValue(all[i])), all[i]) << expected[i];
  }
  // These words can't be derived from the enumerator names: "Mode" is dropped, and "FullScreen"
  // gets no inner hyphen.
  EXPECT_EQ(rawValue(ControlAction::repeatMode), "repeat");
  EXPECT_EQ(rawValue(ControlAction::lumoraFullScreen), "lumora-fullscreen");
}

TEST(ControlActionTest, OnlyExactWordsNameAnAction) {
  // Lookup neither trims, folds case nor accepts enumerator spellings.
  for (const char* word : {"", "Status", " status", "status ", "repeatMode", "lumora-full-screen",
                           "playItem", "play_item"}) {
    EXPECT_FALSE(controlAction(word)) << '"' << word << '"';
  }
}

}  // namespace
}  // namespace ondrel
