// The settings window's phone remote section, offscreen, over a remote with a fake network
// identity on the deterministic main queue; its QR code read back by zbarimg.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "OndrelApp/SettingsWindow/PhoneRemoteSection.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Preferences.h"
#include "support/QtTestApp.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

// Runs the phone remote's settings section over a PhoneRemote whose network identity, host name,
// addresses and key file come from the fixture, and checks the texts, buttons and keyboard focus
// that result. A test makes the remote, builds the section on it, then clicks or changes what the
// seams return, and reads the rows again. The helpers look widgets up afresh at each check,
// because a change of state can replace the rows and leave an old pointer dangling. Codes are
// drawn from a fixed number and time moves by queue.advance(), so countdown and expiry are exact.
QPushButton* button(QWidget& section, const QString& text) {
  for (QPushButton* candidate : section.findChildren<QPushButton*>())
    if (candidate->text() == text) return candidate;
  return nullptr;
}
// Compares the whole text of a label, so a note that is only part of a longer label doesn't count.
bool shows(QWidget& section, const QString& text) {
  for (QLabel* label : section.findChildren<QLabel*>())
    if (label->text() == text) return true;
  return false;
}
QString labelText(QWidget& section, const char* name) {
  QLabel* label = section.findChild<QLabel*>(name);
  return label ? label->text() : QString("<none>");
}

// Decodes the picture outside the program: it is saved as a PNG and the tool's standard output is
// collected. --raw leaves out the symbol type before the data and -q the summary. The result keeps
// its line end, so callers compare with "\n" added; if the pipe can't be opened it is empty.
std::string readQR(const QPixmap& picture, const std::filesystem::path& file) {
  picture.save(QString::fromStdString(file.string()), "PNG");
  std::string command = "zbarimg --raw -q '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  return out;
}

class PhoneRemoteSectionTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the Qt application outlives the queue and the other
  // members.
  OffscreenApp app;
  TestMainQueue queue;
  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the name, so TearDown must empty the place for the next one.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("remote-section-" + std::to_string(::getpid()));
  std::unique_ptr<PreferencesStore> defaults;
  // A test plays a change of network by assigning this or hostName; no value means that there is
  // none to report.
  std::optional<std::string> identity = "0a:1b:2c:3d:4e:5f";
  std::optional<std::string> hostName = "ondrel-test.local";

  void SetUp() override {
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<PreferencesStore>(folder / "preferences.json");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::shared_ptr<PhoneRemote> make() {
    PhoneRemote::Seams seams;
    // Reads the member at each call rather than a copy taken here, so a later assignment reaches a
    // remote already made.
    seams.identity = [this] { return identity; };
    seams.peers.hostName = [this] { return hostName; };
    seams.peers.admits = [](const std::string&) { return true; };
    seams.keys = std::make_shared<KeyStore>("test", "test", folder / "key", false);
    seams.icon = [] { return std::optional<std::string>(); };
    seams.addresses = [] { return std::vector<std::string>{"192.0.2.10"}; };
    // The tests report changes themselves, through networkChanged() or update().
    seams.watchNetwork = false;
    return PhoneRemote::make(*defaults, nullptr, 0, seams);
  }
};

// Takes one section through off, on, a foreign network, a new home network and no network; each
// state must also lack the buttons of the others.
TEST_F(PhoneRemoteSectionTest, ShowsTheStatusAndTheControlsOfEachState) {
  PhoneRemoteSection none(nullptr);
  EXPECT_TRUE(shows(none, "Unavailable: Ondrel's control API didn't start."));

  std::shared_ptr<PhoneRemote> remote = make();
  PhoneRemoteSection section(remote);
  EXPECT_EQ(labelText(section, "status"), "Off");
  EXPECT_FALSE(section.findChild<QCheckBox*>()->isChecked());
  EXPECT_FALSE(button(section, "Pair a Phone…"));

  section.findChild<QCheckBox*>()->click();
  queue.runUntilIdle();
  EXPECT_TRUE(remote->isEnabled());
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  EXPECT_EQ(labelText(section, "status"), "http://ondrel-test.local:0\nhttp://192.0.2.10:0");
  EXPECT_TRUE(button(section, "Pair a Phone…"));
  EXPECT_TRUE(button(section, "Reset Pairing…"));
  EXPECT_FALSE(button(section, "Make This My Home Network"));
  EXPECT_FALSE(shows(section, "A phone paired just now."));

  // Differs from the identity under which the remote was switched on, so it must wait. The label
  // is read with no queue run between, so it has to follow within networkChanged().
  identity = "66:55:44:33:22:11";
  remote->networkChanged();
  EXPECT_EQ(labelText(section, "status"), "Waiting: this isn't the home network");
  EXPECT_FALSE(button(section, "Pair a Phone…"));
  ASSERT_TRUE(button(section, "Make This My Home Network"));
  button(section, "Make This My Home Network")->click();
  queue.runUntilIdle();
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  EXPECT_FALSE(button(section, "Make This My Home Network"));

  // Without a host name the address is the numeric one: one line.
  hostName.reset();
  // Nothing has told the remote that the host name is gone; going off and on again brings the
  // address up anew.
  remote->setEnabled(false);
  remote->setEnabled(true);
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  EXPECT_EQ(labelText(section, "status"), "http://192.0.2.10:0");
  // No identity at all is a state of its own, with another text than a network that isn't the home
  // one.
  identity.reset();
  remote->update();
  EXPECT_EQ(labelText(section, "status"), "Waiting for a network");
}

TEST_F(PhoneRemoteSectionTest, OffersACodeWithItsQRCodeAndCountdown) {
  // Set before the remote is made, so it comes up switched on without a click.
  defaults->set("remoteEnabled", true);
  std::shared_ptr<PhoneRemote> remote = make();
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  // The function stands in for the random draw: 42 is padded to six digits and shows as "000042".
  PhoneRemoteSection section(remote, nullptr, [] { return 42u; });
  button(section, "Pair a Phone…")->click();
  queue.runUntilIdle();
  EXPECT_EQ(labelText(section, "code"), "000042");
  EXPECT_EQ(labelText(section, "countdown"), "Works once, for 5:00");
  EXPECT_EQ(remote->triesLeft(), 5);
  QLabel* qr = section.findChild<QLabel*>("qr");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->pixmap().size(), QSize(150, 150));
  EXPECT_EQ(readQR(qr->pixmap(), folder / "qr.png"), *remote->pairingURL() + "\n");
  EXPECT_EQ(*remote->pairingURL(), "http://ondrel-test.local:0/#pair=000042");
  queue.advance(1);
  EXPECT_EQ(labelText(section, "countdown"), "Works once, for 4:59");
  // With the second already passed this makes 300, the full 5:00, so the code runs out exactly
  // here.
  queue.advance(299);
  EXPECT_FALSE(section.findChild<QLabel*>("qr"));
  EXPECT_TRUE(shows(section, "The code expired."));
  ASSERT_TRUE(button(section, "New Code"));
  // The fixed draw gives 42 again, which is why pair() below takes the same "000042".
  button(section, "New Code")->click();
  queue.runUntilIdle();
  EXPECT_EQ(labelText(section, "countdown"), "Works once, for 5:00");

  // A phone pairs: the offer goes, and the note shows while the section is built within 60 s.
  ASSERT_TRUE(remote->pair("000042"));
  EXPECT_FALSE(remote->pairing());
  EXPECT_TRUE(shows(section, "A phone paired just now."));
  queue.advance(61);
  // Putting an offer in place directly makes the section build its rows again, now 61 s after the
  // pairing, and gives the "Done" button that is clicked next.
  remote->setPairing(PhoneRemote::Pairing{"111111", Clock::wallSeconds() + 300});
  button(section, "Done")->click();
  queue.runUntilIdle();
  EXPECT_FALSE(remote->pairing());
  EXPECT_FALSE(shows(section, "A phone paired just now."));

  // The reset asks first; its destructive button resets once.
  std::string key = remote->key();
  int heard = 0;
  remote->addObserver([&] { ++heard; });
  button(section, "Reset Pairing…")->click();
  // The click has returned while the box is still open; a box that ran its own event loop would
  // block the test here.
  QMessageBox* box = section.resetConfirmation();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowTitle(), "Reset pairing?");
  EXPECT_EQ(box->informativeText(), "Every paired phone stops working until it pairs again.");
  QPushButton* reset = nullptr;
  for (QAbstractButton* candidate : box->buttons())
    if (candidate->text() == "Reset Pairing") reset = qobject_cast<QPushButton*>(candidate);
  ASSERT_TRUE(reset);
  EXPECT_EQ(box->buttonRole(reset), QMessageBox::DestructiveRole);
  reset->click();
  queue.runUntilIdle();
  EXPECT_NE(remote->key(), key);
  EXPECT_FALSE(remote->pairedAt());
  EXPECT_EQ(heard, 1);  // pairedAt cleared, once
}

TEST_F(PhoneRemoteSectionTest, KeyboardFocusAndTabOrderKeepTheirPlaceThroughEachRebuild) {
  std::shared_ptr<PhoneRemote> remote = make();
  // The section between two buttons of a form.
  QWidget form;
  // The form takes over the layout and the widgets in it, the section included, and goes before
  // the remote declared above it.
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(new QPushButton("Before"));
  auto* section = new PhoneRemoteSection(remote, nullptr, [] { return 42u; });
  layout->addWidget(section);
  layout->addWidget(new QPushButton("After"));
  form.show();
  // focusWidget() remembers the child last given the focus even if the window isn't the active
  // one, so this doesn't depend on window activation.
  auto focused = [&] {
    auto* focus = qobject_cast<QAbstractButton*>(form.focusWidget());
    return focus ? focus->text() : QString("<none>");
  };
  // Tab's order through the form, from "Before" back to it.
  auto tabOrder = [&] {
    // The focus chain is a ring through all the form's widgets, labels too. Only buttons that Tab
    // can reach are kept, and the walk ends on returning to "Before", which is therefore not in
    // the list.
    std::vector<std::string> order;
    QWidget* start = button(form, "Before");
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain())
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && (b->focusPolicy() & Qt::TabFocus)) order.push_back(b->text().toStdString());
    return order;
  };
  // Switched on from the keyboard: the switch keeps the focus through "Starting…" and "on".
  section->findChild<QCheckBox*>()->setFocus();
  section->findChild<QCheckBox*>()->click();
  queue.runUntilIdle();
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  EXPECT_EQ(focused(), "Control Ondrel from a phone");
  EXPECT_EQ(tabOrder(), (std::vector<std::string>{"Control Ondrel from a phone", "Pair a Phone…", "Reset Pairing…",
                                                  "After"}));
  // A button that the new rows lack hands the focus to the switch; one they keep holds it.
  button(*section, "Pair a Phone…")->setFocus();
  button(*section, "Pair a Phone…")->click();
  queue.runUntilIdle();
  ASSERT_EQ(labelText(*section, "code"), "000042");
  EXPECT_EQ(focused(), "Control Ondrel from a phone");
  QCoreApplication::processEvents();  // the new rows show
  button(*section, "Done")->setFocus();
  // The code's whole life passes, so the rows change to the expired ones; "Done" is among these
  // too and must get the focus back.
  queue.advance(300);
  ASSERT_TRUE(shows(*section, "The code expired."));
  EXPECT_EQ(focused(), "Done");
}

}  // namespace
}  // namespace ondrel::testing
