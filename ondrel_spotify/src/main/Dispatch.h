// Carries out one host command: transport commands go to the Connect device through its Spirc
// handle, library commands and the follow-ups start tasks that are never awaited, "open" builds a
// load request. Never waits for the network.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ondrel_spotify/src/main/Command.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/connect/src/spirc/Spirc.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/player/Player.h"

namespace ondrel_spotify {

// The tasks that the dispatch starts; each returns at once, the work runs on the run time.
class PluginTasks {
public:
    virtual ~PluginTasks() = default;
    // Once the device is ready: the account name, the liked state of what plays, and the player's
    // events turned into the host's track, state, position and lyrics events. The session and the
    // device's handle serve the tasks started later.
    virtual void start_background(orvex::core::Session session, orvex::core::Receiver<orvex::playback::PlayerEvent> events,
                                  orvex::connect::Spirc spirc) = 0;
    // After a transfer was asked for: opens the user's liked tracks unless a track starts meanwhile.
    virtual void start_collection_after_transfer(std::string collection_uri) = 0;
    // Lists an artist or a search, then opens the list.
    virtual void list_then_open(std::string id, std::optional<std::string> start) = 0;
    virtual void run_browse(std::optional<std::string> id) = 0;
    virtual void run_search(std::string query) = 0;
    virtual void set_liked(std::vector<std::string> ids, bool liked) = 0;
};

// Starts nothing: for tests of the dispatch and the start-up alone.
class NoPluginTasks final : public PluginTasks {
public:
    void start_background(orvex::core::Session, orvex::core::Receiver<orvex::playback::PlayerEvent>,
                          orvex::connect::Spirc) override {}
    void start_collection_after_transfer(std::string) override {}
    void list_then_open(std::string, std::optional<std::string>) override {}
    void run_browse(std::optional<std::string>) override {}
    void run_search(std::string) override {}
    void set_liked(std::vector<std::string>, bool) override {}
};

inline const std::string queue_refusal_text = "Nothing is playing in Spotify to queue after";

// Throws the Error of the Spirc operation or of the open; the command loop logs it.
void dispatch_command(const orvex::connect::Spirc& spirc, PluginState& state, PluginTasks& tasks,
                      const std::string& username, Command command);

}  // namespace ondrel_spotify
