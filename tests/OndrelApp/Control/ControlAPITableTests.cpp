// The table of the control actions, row by row, through the dispatcher.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

#include "OndrelCore/Library/LibraryScanner.h"

namespace ondrel {
namespace control_api_table_tests {

// A library that was never given a folder.
class EmptyLibraryHost final : public LibraryHost {
 public:
  std::shared_ptr<Library> owned;
  std::shared_ptr<Library> library() const override { return owned; }
  void addChangeObserver(std::function<void(Library::Change)> observer) override {
    owned->addObserver(std::move(observer));
  }
};

class ControlAPITableTest : public testing::ControlAPITest {
 protected:
  std::filesystem::path root = testing::makeTempFolder("control-table");
  std::shared_ptr<EmptyLibraryHost> library = [this] {
    auto host = std::make_shared<EmptyLibraryHost>();
    Library::Options options;
    options.makeWatcher = [](const URL&, double, LibraryWatcher::OnChange) { return std::function<void()>(); };
    host->owned = Library::make(URL::fileURL((root / "Library.sqlite").string()), LibraryScanner::defaultReader,
                                1e6, options);
    return host;
  }();
  std::shared_ptr<ControlAPI> everything =
      ControlAPI::make(ControlAPI::Parts{controller, equalizer, skins, lumora, library, covers}, publisher);
};

// Every action, asked with no arguments, reaches a handler that knows it: a row that named
// another family's handler would answer "Unknown action".
TEST_F(ControlAPITableTest, EveryRowReachesAHandlerThatKnowsItsAction) {
  queue.runUntilIdle();
  load({"t0.wav", "t1.wav"});
  for (ControlAction action : allControlActions()) {
    const std::string word(rawValue(action));
    EXPECT_EQ(ControlAPI::actionRow(action).action, action) << word;
    const ControlResponse reply = testing::run(queue, everything->handle(ControlRequest(action)));
    EXPECT_NE(reply.error, "Unknown action: " + word) << word;
    EXPECT_NE(reply.error, "Library unavailable") << word;
  }
}

}  // namespace control_api_table_tests
}  // namespace ondrel
