/*
 * Turns command lines into playback and catalogue work and answers with events. An open fills the
 * caches where needed, then openListed picks a station and its list, and play stops the old
 * stream, stores the choice and connects a new one. generation_ changes only in stopStream, which
 * is how late results from an earlier stream are told apart. A stream that ends is reconnected
 * after a delay until its retries run out. The chosen station is also kept on disk, for a play
 * command before any station was opened.
 */
#include "ondrel_radio/Radio/Radio.h"

#include "ondrel_radio/Radio/Events.h"
#include "ondrel_radio/Radio/Output.h"
#include "ondrel_radio/Radio/StreamPlayer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace radio {

using nlohmann::json;

namespace {

constexpr const char* pickStation = "Pick a station in the Library window";
constexpr auto reconnectDelay = std::chrono::seconds(1);

// A value of another type counts as missing, so {"id": 5} is handled as if no id had been sent.
std::optional<std::string> text(const json& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Radio::Radio(std::optional<std::filesystem::path> data, RadioBrowser browser, Output& output, Emit emit)
    : browser_(std::move(browser)), output_(output), emit_(std::move(emit))
{
    if (data)
        last_ = *data / "last-station.json";
}

void Radio::start()
{
    emit_({{"event", "hello"},
           {"protocol", 1},
           {"sample_rate", double(Output::sampleRate)},
           {"channels", Output::channels},
           {"features", {"browse", "search"}},
           {"names", {{"artist", "Country"}, {"album", "Genre"}}}});
    emit_({{"event", "status"}, {"text", pickStation}});
    // Both callbacks must be set before output_.start(), because the writer thread reads them
    // without a lock. They only queue work, and the stream may be gone or replaced by the time it
    // runs, hence the check.
    output_.onState = [this](bool playing, int64_t generation) {
        queue_.async([this, playing, generation] {
            if (generation != generation_ || !stream_)
                return;
            if (playing) {
                retries_ = 0;
                state("playing");
            } else {
                state("loading");
            }
        });
    };
    output_.onTitle = [this](const std::string& title, int64_t generation) {
        queue_.async([this, title, generation] {
            if (generation != generation_ || !stream_)
                return;
            title_ = title;
            track();
        });
    };
    output_.start();
}

// Parses on the caller's thread and queues lambdas that hold copies, since they may run after this
// call has returned. Bad JSON, a non-object, a missing command and an unknown word are dropped
// without an event.
void Radio::handle(std::string_view line)
{
    json command;
    try {
        command = json::parse(line);
    } catch (const json::exception&) {
        return;
    }
    if (!command.is_object())
        return;
    auto word = text(command, "command");
    if (!word)
        return;
    auto id = text(command, "id");
    auto start = text(command, "start");
    auto query = text(command, "query");
    std::optional<std::vector<std::string>> tracks;
    if (auto it = command.find("tracks"); it != command.end() && it->is_array()) {
        std::vector<std::string> ids;
        bool texts = true;
        for (const auto& e : *it) {
            if (!e.is_string()) { texts = false; break; }
            ids.push_back(e.get<std::string>());
        }
        // One element that isn't text discards the whole list, so open sees no tracks rather than
        // a shortened list.
        if (texts) tracks = std::move(ids);
    }
    const std::string& w = *word;
    if (w == "play") {
        queue_.async([this] { play(); });
    } else if (w == "pause" || w == "stop") {
        const char* name = w == "pause" ? "paused" : "stopped";
        queue_.async([this, name] {
            if (!stream_) return;
            stopStream();
            state(name);
        });
    } else if (w == "play_pause") {
        // Whether to play or pause is decided on the queue, where stream_ may be read; deciding
        // earlier would ignore commands still waiting there.
        queue_.async([this] {
            if (!stream_) {
                play();
                return;
            }
            stopStream();
            state("paused");
        });
    } else if (w == "next" || w == "previous") {
        int by = w == "next" ? 1 : -1;
        queue_.async([this, by] { step(by); });
    } else if (w == "open") {
        queue_.async([this, id, tracks, start] { open(id, tracks, start); });
    } else if (w == "browse") {
        queue_.async([this, id] { TaskPool::shared().run([this, id] { browse(id); }); });
    } else if (w == "search") {
        if (query)
            queue_.async([this, q = *query] { TaskPool::shared().run([this, q] { search(q); }); });
    }
}

void Radio::quit()
{
    queue_.sync([this] { stopStream(); });
}

// Catalogue

std::vector<json> Radio::remember(const RadioBrowser::Found& found, const std::optional<std::string>& folder)
{
    // Ready-made JSON items leave the caches untouched. Station lists fill stations_ and lists_
    // for later opens, and the ids keep the listing order, which next and previous follow.
    if (auto* items = std::get_if<std::vector<json>>(&found))
        return *items;
    const auto& list = std::get<std::vector<Station>>(found);
    std::vector<json> items;
    std::vector<std::string> ids;
    for (const auto& s : list) {
        stations_[s.id] = s;
        ids.push_back(s.id);
        items.push_back(s.item());
    }
    if (folder)
        lists_[*folder] = std::move(ids);
    return items;
}

void Radio::browse(const std::optional<std::string>& folder)
{
    json event = {{"event", "items"}, {"id", folder ? json(*folder) : json(nullptr)}};
    try {
        auto found = browser_.items(folder);
        std::vector<json> items;
        // remember writes the caches, so it must run on the queue. sync waits for it, which keeps
        // the captured references valid; the slow request stays off the queue.
        queue_.sync([&] { items = remember(found, folder); });
        event["items"] = std::move(items);
    } catch (const RadioBrowser::Error& e) {
        Events::log("browsing " + (folder ? *folder : std::string("the top")) + ": " + e.what());
        event["items"] = json::array();
        event["error"] = "Radio Browser didn't answer";
    }
    emit_(event);
}

void Radio::search(const std::string& query)
{
    // The name serves as both cache key and event id: a search for "jazz" is kept as
    // "search:jazz", and an open with that id finds the list without another request for it.
    std::string folder = "search:" + query;
    json event = {{"event", "results"}, {"query", query}};
    try {
        auto found = browser_.search(query);
        std::vector<json> items;
        queue_.sync([&] { items = remember(found, folder); });
        event["items"] = std::move(items);
        event["id"] = folder;
    } catch (const RadioBrowser::Error& e) {
        Events::log(std::string("searching: ") + e.what());
        event["items"] = json::array();
        event["error"] = "Radio Browser didn't answer";
    }
    emit_(event);
}

// Playback

void Radio::play()
{
    // A stream that is only waiting to reconnect also counts as running. Otherwise the station of
    // this run wins over the one on disk.
    if (stream_)
        return;
    auto station = station_;
    if (!station)
        station = readLast();
    if (!station) {
        status(pickStation);
        return;
    }
    if (list_.empty())
        list_ = {station->id};
    play(*station);
}

void Radio::step(int by)
{
    if (!station_)
        return;
    auto at = std::find(list_.begin(), list_.end(), station_->id);
    if (at == list_.end())
        return;
    auto i = int64_t(at - list_.begin()) + by;
    // There is no wrap-around: in a list of three, next at index 2 gives 3 and changes nothing.
    if (i < 0 || i >= int64_t(list_.size()))
        return;
    auto found = stations_.find(list_[size_t(i)]);
    if (found != stations_.end())
        play(Station(found->second));
}

void Radio::open(std::optional<std::string> id, std::optional<std::vector<std::string>> tracks,
                 std::optional<std::string> start)
{
    // Decides on the queue what must be fetched: a folder when no tracks came and lists_ lacks it,
    // a station when the target is a station id that stations_ lacks. With nothing to fetch, the
    // open finishes at once without the pool.
    auto target = start ? start : id;
    bool loadFolder = !tracks && id && !isStationId(*id) && !lists_.count(*id);
    bool fetchStation = target && isStationId(*target) && !stations_.count(*target);
    if (!loadFolder && !fetchStation) {
        openListed(id, tracks, start);
        return;
    }
    TaskPool::shared().run([this, id, tracks, start, target, loadFolder] {
        if (loadFolder) {
            try {
                auto found = browser_.items(id);
                queue_.sync([&] { remember(found, id); });
            } catch (const RadioBrowser::Error& e) {
                // The open then ends as far as the caches allow.
                Events::log("opening " + *id + ": " + e.what());
            }
        }
        if (target && isStationId(*target)) {
            bool known = false;
            // Checked again, because loading the folder may have added the station in the
            // meantime.
            queue_.sync([&] { known = stations_.count(*target) > 0; });
            if (!known) {
                try {
                    if (auto s = browser_.station(*target))
                        queue_.sync([&] { stations_[s->id] = *s; });
                } catch (const RadioBrowser::Error& e) {
                    Events::log("looking up station " + *target + ": " + e.what());
                }
            }
        }
        queue_.async([this, id, tracks, start] { openListed(id, tracks, start); });
    });
}

// The target is start, else id if it is a cached station, else the first list entry. Opening a
// cached folder of a, b and c without start plays a, and next goes to b. A target outside the list
// gets a list of its own.
void Radio::openListed(const std::optional<std::string>& id, const std::optional<std::vector<std::string>>& tracks,
                       const std::optional<std::string>& start)
{
    std::vector<std::string> ids;
    if (tracks)
        ids = *tracks;
    else if (id && lists_.count(*id))
        ids = lists_[*id];
    std::optional<std::string> target = start;
    if (!target && id && stations_.count(*id))
        target = id;
    if (!target && !ids.empty())
        target = ids.front();
    if (target && stations_.count(*target)) {
        if (std::find(ids.begin(), ids.end(), *target) != ids.end())
            list_ = ids;
        else
            list_ = {*target};
        play(Station(stations_[*target]));
        return;
    }
    status("That station isn't listed any more");
}

void Radio::play(const Station& s)
{
    // Must come first: it moves generation_ on, and connect stamps the new player with that
    // number. title_ is cleared before track() so that the new station doesn't appear with the old
    // stream's title.
    stopStream();
    station_ = s;
    stations_[s.id] = s;
    title_.reset();
    began_.reset();
    retries_ = 0;
    if (last_)
        writeLast(s);
    status(std::nullopt);
    track();
    state("loading");
    browser_.countClick(s);
    connect(s);
}

// A reconnect reuses the current generation, so sound still queued in the output plays on. The
// callback holds generation and station by value, because it may fire after another station was
// opened.
void Radio::connect(const Station& s)
{
    auto player = std::make_shared<StreamPlayer>(s.url, output_, generation_);
    int64_t generation = generation_;
    player->onEnd = [this, generation, s](const std::string& reason) {
        queue_.async([this, generation, s, reason] { ended(generation, s, reason); });
    };
    stream_ = player;
    player->start();
}

void Radio::ended(int64_t generation, const Station& s, const std::string& reason)
{
    if (generation != generation_ || !stream_)
        return;
    Events::log(s.name + ": " + reason);
    // retries_ returns to 0 when playing is reported. Values 0, 1 and 2 each lead to another
    // attempt; the fourth end without playing in between finds 3 and gives up. station_ stays set,
    // so a play command can try it again.
    if (retries_ > 2) {
        stopStream();
        state("stopped");
        status("Can't play " + s.name);
        return;
    }
    ++retries_;
    // stream_ keeps the ended player during the delay, so pause and stop still act; they change
    // generation_, and the delayed task then does nothing.
    queue_.after(reconnectDelay, [this, generation, s] {
        if (generation == generation_ && stream_)
            connect(s);
    });
}

void Radio::stopStream()
{
    if (stream_)
        stream_->stop();
    stream_.reset();
    // Sound or titles that the old player still delivers carry the old number and are refused by
    // the output. Taking the returned value keeps both counters equal.
    generation_ = output_.clear();
}

void Radio::state(const char* name)
{
    auto now = std::chrono::steady_clock::now();
    // Set only at the first playing state, so position_ms counts on through later loading and
    // reconnects until another play resets it. Before that it is 0.
    if (std::string_view(name) == "playing" && !began_)
        began_ = now;
    int64_t position = began_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *began_).count() : 0;
    emit_({{"event", "state"}, {"state", name}, {"position_ms", position}});
}

// "A - B - C" gives artist "A" and title "B - C"; a text without " - " becomes the title alone.
// With no title the track is left as the caller filled it, with the station's name.
void Radio::describe(json& track, const std::string& stationName, const std::optional<std::string>& title)
{
    if (!title || title->empty())
        return;
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = title->find(" - ", from);
        if (at == std::string::npos) {
            parts.push_back(title->substr(from));
            break;
        }
        parts.push_back(title->substr(from, at - from));
        from = at + 3;
    }
    if (parts.size() < 2) {
        track["title"] = *title;
    } else {
        track["artist"] = parts[0];
        std::string rest = parts[1];
        for (size_t i = 2; i < parts.size(); ++i)
            rest += " - " + parts[i];
        track["title"] = rest;
    }
    track["album"] = stationName;
}

void Radio::track()
{
    if (!station_)
        return;
    json t = {{"id", station_->id}, {"title", station_->name}};
    describe(t, station_->name, title_);
    if (station_->favicon)
        t["art"] = *station_->favicon;
    if (station_->bitrate > 0)
        t["bitrate"] = station_->bitrate;
    emit_({{"event", "track"}, {"track", t}});
}

void Radio::status(const std::optional<std::string>& text)
{
    emit_({{"event", "status"}, {"text", text ? json(*text) : json(nullptr)}});
}

// last-station.json

std::optional<Station> Radio::readLast() const
{
    if (!last_)
        return std::nullopt;
    std::ifstream in(*last_, std::ios::binary);
    if (!in) {
        // No file yet is the usual case before the first station.
        if (errno != ENOENT)
            Events::log("reading " + last_->string() + ": " + std::generic_category().message(errno));
        return std::nullopt;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A damaged file must not end the process: it is logged and counts as no last station, so play
    // asks the user to pick one.
    try {
        return Station::decode(json::parse(bytes.str()));
    } catch (const json::exception& e) {
        Events::log("reading " + last_->string() + ": " + e.what());
        return std::nullopt;
    }
}

void Radio::writeLast(const Station& s) const
{
    // Written to a temporary file in the same folder, flushed and renamed over the old one, so a
    // reader never sees half a file.
    auto failed = [&](const std::string& cause) { Events::log("writing " + last_->string() + ": " + cause); };
    std::string bytes;
    try {
        bytes = s.encode().dump();
    } catch (const json::exception& e) {
        failed(e.what());
        return;
    }
    std::error_code ignored;  // a folder that cannot be made fails the mkstemp below
    std::filesystem::create_directories(last_->parent_path(), ignored);
    // The temporary file shares the target's folder because rename can't cross file systems;
    // mkstemp replaces the X's with a unique ending.
    std::string temp = (last_->parent_path() / ".last-station.json.XXXXXX").string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        failed(std::generic_category().message(errno));
        return;
    }
    // fsync comes before the rename, so that after a crash the final name doesn't stand for data
    // that never reached the disk.
    bool ok = Events::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // errno is saved at once, since close may overwrite it. A close error counts only if nothing
    // failed before, so the first cause is the one logged.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), last_->c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        failed(std::generic_category().message(error));
        ::unlink(temp.c_str());
    }
}

} // namespace radio
