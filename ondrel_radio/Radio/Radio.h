// The plugin's central object: every command, every cache access and every change of playback
// state runs on its serial queue "radio". Catalogue and open tasks run on the task pool and enter
// the queue synchronously for cache access; the stream players and the PCM writer hand their results
// to the queue, stamped with the stream generation, and stale results are ignored.
#pragma once

#include "ondrel_radio/Radio/RadioBrowser.h"
#include "ondrel_radio/Radio/SerialQueue.h"
#include "ondrel_radio/Radio/Station.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radio {

class Output;
class StreamPlayer;

class Radio {
public:
    using Emit = std::function<void(const nlohmann::json&)>;

    Radio(std::optional<std::filesystem::path> data, RadioBrowser browser, Output& output, Emit emit);

    // Writes the hello and the first status, connects the writer's callbacks and starts its thread.
    // Called once on the main thread before the first command.
    void start();
    // Takes one command line (without its line end); queues its work and returns. Never fails.
    void handle(std::string_view line);
    // Stops the stream on the queue and waits until that has run.
    void quit();

    // Splits a stream title into the track's keys (title, and artist and album when it has one).
    static void describe(nlohmann::json& track, const std::string& stationName, const std::optional<std::string>& title);

private:
    // All below run on queue_ unless said otherwise.
    void play();
    void step(int by);
    void open(std::optional<std::string> id, std::optional<std::vector<std::string>> tracks, std::optional<std::string> start);
    void openListed(const std::optional<std::string>& id, const std::optional<std::vector<std::string>>& tracks,
                    const std::optional<std::string>& start);
    void play(const Station& station);
    void connect(const Station& station);
    void ended(int64_t generation, const Station& station, const std::string& reason);
    void stopStream();
    void state(const char* name);
    void track();
    void status(const std::optional<std::string>& text);
    std::vector<nlohmann::json> remember(const RadioBrowser::Found& found, const std::optional<std::string>& folder);
    std::optional<Station> readLast() const;
    void writeLast(const Station& station) const;

    // On the task pool.
    void browse(const std::optional<std::string>& folder);
    void search(const std::string& query);

    SerialQueue queue_;
    RadioBrowser browser_;
    Output& output_;
    Emit emit_;
    std::optional<std::filesystem::path> last_;

    // Guarded by running on queue_.
    std::map<std::string, Station> stations_;
    std::map<std::string, std::vector<std::string>> lists_;
    std::optional<Station> station_;
    std::vector<std::string> list_;
    std::shared_ptr<StreamPlayer> stream_;
    int64_t generation_ = 0;
    int64_t retries_ = 0;
    std::optional<std::string> title_;
    std::optional<std::chrono::steady_clock::time_point> began_;
};

} // namespace radio
