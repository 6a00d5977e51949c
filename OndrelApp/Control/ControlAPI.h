// The one object that carries out control requests on the running player: the 50 actions of the
// control socket, the coalesced events its subscribers get, and the phone remote's narrower entry.
//
// Threads: everything runs on the main thread (MainQueue::shared()). The control server's handler
// runs on its accept thread and only posts: on the main queue a detached task runs handle() and
// answers through the server's Reply (an answer after the server's limit goes nowhere). The one
// exception is "status", which reads nothing but the player's state: the main thread publishes
// that state (without its two moving fields, the position and the sleep timer's time left, which
// are computed from their clocks when read) whenever it changes, and the accept thread answers
// "status" from the last one published, without waiting for the main thread. While a plugin
// plays, "status" goes to the main thread like every other action. The server's handler and
// every observer hold this object weakly; a request that arrives after it is gone is answered
// "Player unavailable".
//
// Errors: handle() never throws; every failure is a reply with ok false and one fixed text, and a
// failed action changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "OndrelApp/Control/ControlHosts.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "OndrelControl/ControlServer.h"
#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class EqualizerController;

class ControlAPI : public std::enable_shared_from_this<ControlAPI> {
 public:
  // What the actions reach. `player` and `equalizer` are required; hosts may be none.
  struct Parts {
    std::shared_ptr<PlayerController> player;
    std::shared_ptr<EqualizerController> equalizer;
    std::weak_ptr<SkinHost> skins;
    std::weak_ptr<LumoraHost> lumora;
    std::weak_ptr<LibraryHost> library;
    std::shared_ptr<CoverFile> covers;
  };

  // Seams of the tests: a hold on the save's write (awaited on the main thread before the write
  // goes to its worker), a hold on the check of an open's or add's paths (called on the checking
  // worker thread), and the count of encodings the reply fitting made.
  struct Probes {
    std::function<Task<void>()> beforeSave;
    std::function<void()> whileCheckingPaths;
    std::int64_t fittingEncodings = 0;
  };

  // Main thread. Creates the control server on `socketPath` (none: the default path), starts it
  // and registers the observers. Throws what ControlServer::start throws (ControlError); the
  // caller logs "Control API unavailable: <error>" and goes on without a control API.
  static std::shared_ptr<ControlAPI> make(Parts parts, std::optional<std::string> socketPath,
                                          ControlServer::Timing timing = {});
  // Main thread. No server: events go to `publisher`. For tests of the actions and events.
  static std::shared_ptr<ControlAPI> make(Parts parts, std::shared_ptr<ControlPublisher> publisher);
  ~ControlAPI();
  ControlAPI(const ControlAPI&) = delete;
  ControlAPI& operator=(const ControlAPI&) = delete;

  // The server (none without one). Termination stops it.
  const std::shared_ptr<ControlServer>& server() const noexcept { return server_; }

  // The dispatcher: every action of the protocol, each by its row. Main thread; may suspend;
  // never throws.
  Task<ControlResponse> handle(ControlRequest request);
  // The phone remote's entry: only the rows open to it (checked before any handler runs), the
  // cover shown by its file name.
  Task<ControlResponse> remote(ControlRequest request);
  // The current cover's file for the phone; none without one.
  std::optional<URL> coverFile() const;
  // The player now, as every reply and event carries it.
  ControlState state() const;
  // Any thread: the state as the server's thread answers "status" now, from what the main thread
  // last published; none while "status" is answered on the main thread.
  std::optional<ControlState> publishedStatus() const;
  // Main thread: publishes the state for "status" again, from the observers and after every action.
  void statusMayHaveChanged();

  // One row per control action, all an action is beside its wire word (rawValue(action), the
  // protocol's): the handler that carries it out on the main thread, whether the phone remote may
  // call it, and for a transport step the command it sends through the player controller, which
  // decides whether the local player or the active plugin takes it. Rows are in the order of
  // allControlActions(), checked when this compiles.
  using Handler = Task<ControlResponse> (ControlAPI::*)(ControlAction, ControlRequest);
  struct ActionRow {
    ControlAction action;
    Handler handler;
    bool phone;
    std::optional<PlayerController::Transport> door;
  };
  // The action's row (ControlAPITable.cpp). Any thread; never throws.
  static const ActionRow& actionRow(ControlAction action) noexcept;
  // The checked file URLs of a request's `paths`, or the failure text. Reads the file system: any
  // thread but the main one.
  static std::variant<std::vector<URL>, std::string> mediaURLs(const std::optional<std::vector<std::string>>& paths);
  // The page reply over `items` (shrunk from the end until it fits a message).
  ControlResponse page(const std::vector<PlaylistItem>& items, std::int64_t offset, std::int64_t limit,
                       bool locatesCurrent);
  // The status of a library, and of its parts.
  static ControlLibraryStatus libraryStatus(const Library& library);
  static ControlLibraryStatus libraryStatus(const Library::State& state, const LibraryCatalog& catalog,
                                            const std::optional<URL>& folder, const std::optional<double>& scannedAt);

  // The event state (for tests).
  std::int64_t playlistRevision() const noexcept { return playlistRevision_; }
  bool hasBaseline() const noexcept { return published_.has_value(); }

  Probes probes;

  // Texts shared by the actions.
  static constexpr const char* kOffsetLimitText = "Offset must be nonnegative and limit must be 1–100";

 private:
  explicit ControlAPI(Parts parts);
  void observe();
  class StatusBoard;
  // The state without the position and the sleep timer's time left.
  ControlState restingState() const;
  Task<ControlResponse> dispatch(ControlRequest request);
  // A handler that answers at once, in the shape of the table's handlers.
  template <ControlResponse (ControlAPI::*Family)(ControlAction, const ControlRequest&)>
  Task<ControlResponse> atOnce(ControlAction action, ControlRequest request) {
    co_return (this->*Family)(action, request);
  }
  static Task<void> answer(std::shared_ptr<ControlAPI> self, ControlRequest request, ControlServer::Reply reply);

  // Dispatch and playback actions (ControlAPI.cpp)
  ControlResponse success() const;
  Task<ControlResponse> reportStatus(ControlAction action, ControlRequest request);
  Task<ControlResponse> subscribe(ControlAction action, ControlRequest request);
  // The rows with a transport step: the step through the player controller.
  Task<ControlResponse> transport(ControlAction action, ControlRequest request);
  Task<ControlResponse> playbackSetting(ControlAction action, ControlRequest request);
  Task<ControlResponse> openOrAdd(ControlAction action, ControlRequest request);

  // Events (ControlAPIEvents.cpp)
  void changed(std::optional<std::string> word);
  void libraryChanged();
  // Publishes the library's status for "library" off the main thread while a scan runs. Main thread.
  void libraryStatusMayHaveChanged();
  void schedulePublish();
  void publish();

  // Playlist (ControlAPIPlaylist.cpp)
  Task<ControlResponse> playlistPage(ControlAction action, ControlRequest request);
  ControlResponse queueAction(ControlAction action, const ControlRequest& request);
  Task<ControlResponse> editPlaylist(ControlAction action, ControlRequest request);
  Task<ControlResponse> savePlaylist(ControlRequest request);

  // Library and search (ControlAPILibrary.cpp)
  Task<ControlResponse> handleLibrary(ControlAction action, ControlRequest request);
  Task<ControlResponse> search(std::shared_ptr<Library> library, ControlRequest request);

  // Equalizer (ControlAPIEqualizer.cpp), skins and Lumora (ControlAPISkinsAndLumora.cpp)
  ControlResponse handleEqualizer(ControlAction action, const ControlRequest& request);
  Task<ControlResponse> handleSkins(ControlAction action, ControlRequest request);
  ControlResponse handleLumora(ControlAction action, const ControlRequest& request);
  static ControlResponse lumoraStatus(LumoraHost& host);

  PlayerController& controller() const noexcept { return *parts_.player; }

  Parts parts_;
  std::shared_ptr<ControlServer> server_;
  std::shared_ptr<ControlPublisher> publisher_;
  std::shared_ptr<StatusBoard> board_;
  std::optional<std::pair<double, std::string>> libraryHeard_;
  bool libraryTail_ = false;
  std::optional<ControlState> published_;
  std::set<std::string> pending_;
  bool flushScheduled_ = false;
  std::int64_t playlistRevision_ = 0;
  // The search forms of the playlist's names, as of foldedRevision_.
  std::vector<std::string> folded_;
  std::int64_t foldedRevision_ = -1;
};

}  // namespace ondrel
