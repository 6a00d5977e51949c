// The command router: player actions to the registered handler, standard actions to the focus
// widget, undo and redo otherwise to the active skinned window's undo stack.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QUndoStack>
#include <QWidget>

#include <string>
#include <vector>

#include "OndrelApp/Windows/CommandRouter.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

class RecordingHandler final : public CommandHandler {
 public:
  std::vector<Command> performed;
  bool enable = true;
  bool perform(const Command& command) override {
    performed.push_back(command);
    return true;
  }
  bool validate(const Command& command, QAction& item) override {
    if (command.action == "toggleShade:") item.setChecked(true);
    return enable;
  }
};

class CopyingView final : public QWidget, public StandardActionTarget {
 public:
  std::vector<std::string> performed;
  bool handlesStandardAction(std::string_view action) const override { return action == "copy:"; }
  void performStandardAction(std::string_view action) override { performed.emplace_back(action); }
};

class CountingCommand final : public QUndoCommand {
 public:
  explicit CountingCommand(int& undos) : undos_(undos) {}
  void undo() override { ++undos_; }
  void redo() override {}

 private:
  int& undos_;
};

class CommandRouterTest : public ::testing::Test {
 protected:
  void TearDown() override { router.setHandler(nullptr); }
  testing::OffscreenApp app;
  CommandRouter& router = CommandRouter::shared();
  RecordingHandler handler;
};

TEST_F(CommandRouterTest, PlayerActionsReachTheOneHandlerAndAreDisabledWithoutIt) {
  std::unique_ptr<QAction> item(CommandRouter::commandAction("Repeat All", "setRepeatMode:", 1, QString("x")));
  item->setCheckable(true);
  router.validate(*item);
  EXPECT_FALSE(item->isEnabled());
  item->trigger();  // disabled: nothing to send it to
  EXPECT_FALSE(router.send(Command{"toggleShade:"}));

  router.setHandler(&handler);
  router.validate(*item);
  EXPECT_TRUE(item->isEnabled());
  item->setEnabled(true);
  item->trigger();
  ASSERT_EQ(handler.performed.size(), 1u);
  EXPECT_EQ(handler.performed[0].action, "setRepeatMode:");
  EXPECT_EQ(handler.performed[0].tag, 1);
  EXPECT_EQ(handler.performed[0].representedObject.toString(), "x");

  // The handler marks and disables through validation; items without a command stay untouched.
  std::unique_ptr<QAction> shade(CommandRouter::commandAction("Windowshade Mode", "toggleShade:"));
  shade->setCheckable(true);
  handler.enable = false;
  QAction plain("plain");
  router.validate(*shade);
  router.validate(plain);
  EXPECT_TRUE(shade->isChecked());
  EXPECT_FALSE(shade->isEnabled());
  EXPECT_TRUE(plain.isEnabled());
  EXPECT_TRUE(CommandRouter::command(plain).action.empty());
}

TEST_F(CommandRouterTest, StandardActionsGoToTheFocusWidgetThenUndoToTheActiveWindow) {
  router.setHandler(&handler);
  auto* content = new QWidget;
  auto* view = new CopyingView;
  view->setParent(content);
  view->setFocusPolicy(Qt::StrongFocus);
  auto* editor = new QLineEdit(content);
  MainWindow window(content);
  QUndoStack stack;
  int undos = 0;
  stack.push(new CountingCommand(undos));
  window.setSharedUndoManager(&stack);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_EQ(QApplication::activeWindow(), &window);

  view->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), view);
  EXPECT_TRUE(router.send(Command{"copy:"}));
  EXPECT_EQ(view->performed, std::vector<std::string>{"copy:"});
  // The view does not handle undo: the window's shared stack does.
  std::unique_ptr<QAction> undo(CommandRouter::commandAction("Undo", "undo:"));
  router.validate(*undo);
  EXPECT_TRUE(undo->isEnabled());
  undo->trigger();
  EXPECT_EQ(undos, 1);
  router.validate(*undo);
  EXPECT_FALSE(undo->isEnabled());  // nothing left to undo
  std::unique_ptr<QAction> paste(CommandRouter::commandAction("Paste", "paste:"));
  router.validate(*paste);
  EXPECT_FALSE(paste->isEnabled());
  EXPECT_FALSE(router.send(Command{"paste:"}));

  // A Qt editor takes the editing actions through its own slots.
  editor->setFocus();
  editor->setText("abc");
  router.validate(*paste);
  EXPECT_TRUE(paste->isEnabled());
  EXPECT_TRUE(router.send(Command{"selectAll:"}));
  EXPECT_EQ(editor->selectedText(), "abc");
  EXPECT_TRUE(handler.performed.empty());  // standard actions never reach the player handler
}

}  // namespace
}  // namespace ondrel
