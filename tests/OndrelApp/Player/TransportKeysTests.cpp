// The transport keys on the player controller, with a running plugin as the active source so that
// every routed action shows as a plugin call.
#include "OndrelApp/Player/TransportKeys.h"

#include <QKeyEvent>

#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel {
namespace {

using testing::ControllerTest;
using testing::FakePluginSource;

// The handler's result tells the window whether the key was consumed, so a row checks that result
// together with its effects: the calls on the plugin, the panels opened and the jump callback.
TEST_F(ControllerTest, TransportKeysRunTheirActionsAndLeaveOtherKeysToTheWindow) {
  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool handled;
    std::vector<std::string> calls;  // what the plugin is asked
    int panels = 0;
    int jumps = 0;
  };
  // Neither the key code nor the modifiers decide alone. "zz" with the Z key is refused, Shift and
  // Caps Lock leave a letter's action as it is, and Ctrl, Alt or Meta hands the key back. The
  // keypad modifier is accepted for an arrow, while keypad 5 does nothing.
  const std::vector<Row> rows = {
      {"space", Qt::Key_Space, Qt::NoModifier, " ", true, {"playPause"}},
      {"z", Qt::Key_Z, Qt::NoModifier, "z", true, {"previous"}},
      {"x", Qt::Key_X, Qt::NoModifier, "x", true, {"play"}},
      {"c", Qt::Key_C, Qt::NoModifier, "c", true, {"pause"}},
      {"v", Qt::Key_V, Qt::NoModifier, "v", true, {"stop"}},
      {"b", Qt::Key_B, Qt::NoModifier, "b", true, {"next"}},
      {"l", Qt::Key_L, Qt::NoModifier, "l", true, {}, 1},
      {"j", Qt::Key_J, Qt::NoModifier, "j", true, {}, 0, 1},
      {"Shift+Z", Qt::Key_Z, Qt::ShiftModifier, "Z", true, {"previous"}},
      {"Z with Caps Lock", Qt::Key_Z, Qt::NoModifier, "Z", true, {"previous"}},
      {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", false, {}},
      {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, "\x1a", false, {}},
      {"Alt+Z", Qt::Key_Z, Qt::AltModifier, "z", false, {}},
      {"Meta+Z", Qt::Key_Z, Qt::MetaModifier, "z", false, {}},
      {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, "", false, {}},
      {"Alt+Right", Qt::Key_Right, Qt::AltModifier, "", false, {}},
      {"Left", Qt::Key_Left, Qt::NoModifier, "", true, {"seek {\"position_ms\":35000}"}},
      {"Right", Qt::Key_Right, Qt::NoModifier, "", true, {"seek {\"position_ms\":45000}"}},
      {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, "", true, {"seek {\"position_ms\":35000}"}},
      {"Keypad Right", Qt::Key_Right, Qt::KeypadModifier, "", true, {"seek {\"position_ms\":45000}"}},
      {"Up", Qt::Key_Up, Qt::NoModifier, "", false, {}},
      {"Down", Qt::Key_Down, Qt::NoModifier, "", false, {}},
      {"q", Qt::Key_Q, Qt::NoModifier, "q", false, {}},
      {"two letters", Qt::Key_Z, Qt::NoModifier, "zz", false, {}},
  };
  int jumps = 0;
  controller->onJumpToFile = [&] { ++jumps; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new plugin starts with an empty call list, and the panel and jump records are reset below.
    // Otherwise the panel opened by "l" would still be counted in the "j" row.
    auto plugin = std::make_shared<FakePluginSource>();
    // The arrows move five seconds from here: 40 s gives 35000 ms to the left and 45000 ms to the
    // right, with or without Shift.
    plugin->time = 40;
    plugin->currentTrack = testing::pluginTrack(100);
    source->current = plugin;
    panels->opens.clear();
    jumps = 0;
    QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, QString::fromUtf8(row.text));
    EXPECT_EQ(TransportKeys::handle(event, *controller), row.handled);
    // Work that the key put on the main queue has to run before its effects are compared.
    queue.runUntilIdle();
    EXPECT_EQ(plugin->calls, row.calls);
    EXPECT_EQ(static_cast<int>(panels->opens.size()), row.panels);
    EXPECT_EQ(jumps, row.jumps);
  }

  // "c" for an active plugin that does not run: consumed, and nothing is sent or paused.
  testing::run(queue, playback.replace(files({"long.wav"}), true));
  // Local playback is already running when this plugin becomes the active source, so a "c" that
  // fell through to the local player would show as a pause.
  auto idle = std::make_shared<FakePluginSource>();
  idle->running = false;
  source->current = idle;
  QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
  EXPECT_TRUE(TransportKeys::handle(c, *controller));
  EXPECT_TRUE(idle->calls.empty());
  // Still playing means the key was not passed on to local playback in the plugin's place.
  EXPECT_EQ(player->state(), PlaybackState::playing);
}

}  // namespace
}  // namespace ondrel
