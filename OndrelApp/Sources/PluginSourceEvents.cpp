// What a plugin source changes, tells and answers for each event of its plugin, and when the
// plugin's process ends. Main thread.
#include <algorithm>
#include <cmath>

#include "OndrelApp/Sources/PluginSource.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/PercentEncoding.h"

namespace ondrel {

namespace {

// A play request younger than this is answered "pause" when a detached source starts playing.
constexpr double kRecentRequest = 15;
// Seconds: no plugin track is taken to last longer (a plugin's numbers are not trusted).
constexpr double kLongestTrack = 24 * 60 * 60;

// Milliseconds from a plugin as seconds in 0...limit (not a number: 0).
double clampedSeconds(double milliseconds, double limit) {
  // NaN is caught first because std::clamp would pass it through: every comparison with it is
  // false. Infinities and negative values end at the bounds, so 90500 with a limit of 60 gives 60.
  if (std::isnan(milliseconds)) return 0;
  return std::clamp(milliseconds / 1000, 0.0, limit);
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

std::string pluginURLText(const std::string& id) { return "plugin:" + percentEncode(id, ""); }

}  // namespace

// An id that is no URL by itself is percent-encoded behind "plugin:", so the record still carries
// an address made from it. Without a sound the format falls back to 44100 Hz and two channels. A
// missing duration becomes 0, which longestPosition() reads as unknown.
TrackInfo PluginSource::trackInfo(const PluginClient::Track& track, const PipeSource* sound) {
  std::optional<URL> url = URL::parse(track.id);
  if (!url) url = URL::parse(pluginURLText(track.id));
  std::optional<URL> art;
  if (track.art) art = URL::parse(*track.art);
  const double duration = track.durationMs ? clampedSeconds(*track.durationMs, kLongestTrack) : 0;
  // The clamp runs on 64 bits, before the cast, so a huge bitrate cannot wrap when narrowed to
  // int.
  const int bitrate = track.bitrate ? static_cast<int>(std::clamp<std::int64_t>(*track.bitrate, 0, 1 << 30)) : 0;
  return TrackInfo(url.value_or(URL()), track.title, track.artist, track.album, duration,
                   sound ? sound->sampleRate() : 44100, sound ? sound->channels() : 2, bitrate, std::nullopt, art);
}

void PluginSource::handle(const PluginClient::Event& event, PluginClient& from) {
  using Kind = PluginClient::Event::Kind;
  switch (event.kind) {
    case Kind::status:
      report(event.text);
      break;
    case Kind::track:
      if (event.track) {
        // The raw id is kept beside the record because handleLyrics() compares against it, while
        // the record's URL may hold the encoded form. Id and liked flag are set before setTrack(),
        // whose event lets observers read them.
        trackID_ = event.track->id;
        trackLiked_ = event.track->liked;
        setTrack(trackInfo(*event.track, from.sound().get()));
      } else {
        trackID_.reset();
        trackLiked_.reset();
        setTrack(std::nullopt);
      }
      break;
    case Kind::state:
      handleState(event, from);
      break;
    case Kind::position:
      setPosition(event.positionMs);
      break;
    case Kind::error: {
      const std::string text = event.text.value_or("");
      logFromPlugin(text);
      // Kept beyond the report so that exited() can give this reason instead of the bare exit
      // status.
      failure_ = text;
      report(text);
      break;
    }
    case Kind::items:
      handleItems(event);
      break;
    case Kind::results:
      handleResults(event);
      break;
    case Kind::account:
      if (onAccount) onAccount(event.text);
      break;
    case Kind::lyrics:
      handleLyrics(event);
      break;
    case Kind::liked:
      handleLiked(event);
      break;
    case Kind::changed:
      for (const auto& list : event.ids) {
        requested_.erase(list);
        // Only a list already held is fetched again at once. The mark in refreshing_ lets
        // handleItems() keep the old items if that fetch fails. The empty key stands for the list
        // asked for without an id.
        if (children_.count(list)) {
          refreshing_.insert(list);
          browse(list.empty() ? std::nullopt : std::optional<std::string>(list));
        }
      }
      break;
    case Kind::hello: {
      const auto& names = from.names();
      const auto artist = names.find("artist");
      const auto album = names.find("album");
      fieldNames_.artist = artist != names.end() ? artist->second : "Artist";
      fieldNames_.album = album != names.end() ? album->second : "Album";
      playThrough();
      break;
    }
  }
}

// The position is taken in before the state, so observers told of a new state already read the new
// time. An unknown word still moves the position but leaves the state alone.
void PluginSource::handleState(const PluginClient::Event& event, PluginClient& from) {
  setPosition(event.positionMs);
  const std::string word = event.text.value_or("");
  auto become = [&](PlaybackState s) {
    if (state_ == s) return;
    state_ = s;
    change(PlayerEvent::stateChanged(s));
  };
  if (word == "paused") return become(PlaybackState::paused);
  if (word == "stopped") return become(PlaybackState::stopped);
  if (word != "playing") return;
  become(PlaybackState::playing);
  // Read before the reset below, since one request excuses one start only. With a request at 100
  // s, "playing" at 112 s is recent and at 115 s it is not.
  const bool recent = playAsked_ && Clock::continuousSeconds() - *playAsked_ < kRecentRequest;
  playAsked_.reset();
  if (isAttached_) return;
  // A detached source that starts soon after a request is answering one that has been overtaken,
  // so it is paused. A later start counts as the plugin's own and goes to the owner.
  if (recent) {
    from.send("pause");
  } else if (onPlays) {
    onPlays();
  }
}

void PluginSource::handleItems(const PluginClient::Event& event) {
  const std::string key = event.id.value_or("");
  // The mark is cleared whatever the answer says, so the next answer for this list is treated as
  // an ordinary one.
  const bool wasRefreshing = refreshing_.erase(key) > 0;
  // A failed refresh leaves the old items and their version in place and does not call onItems. A
  // failed first fetch goes on below, where the error is kept for display. Both forget the
  // request.
  if (wasRefreshing && event.error && children_.count(key)) {
    logFromPlugin("refreshing " + logExcerpt(key) + ": " + *event.error);
    requested_.erase(key);
    return;
  }
  store(event.items, key);
  if (event.error) {
    browseErrors_[key] = *event.error;
    requested_.erase(key);
  } else {
    browseErrors_.erase(key);
  }
  if (onItems) onItems();
}

void PluginSource::handleResults(const PluginClient::Event& event) {
  if (!searched_) return;
  const std::string query = event.query.value_or("");
  // Answers may arrive after the query has moved on: results for "ab" are dropped once "abc" is
  // being searched.
  if (query != searched_->query) return;
  const std::string list = event.id.value_or(searchListID(query));
  // Filling in the list marks the search as answered; exited() discards a search that still lacks
  // one.
  searched_ = Search{query, list};
  store(event.items, list);
  if (event.error) {
    browseErrors_[list] = *event.error;
  } else {
    browseErrors_.erase(list);
  }
  if (onItems) onItems();
}

void PluginSource::handleLyrics(const PluginClient::Event& event) {
  const std::string track = event.id.value_or("");
  if (!trackID_ || *trackID_ != track) return;
  // A repeated identical answer stays silent. An answer without lyrics is stored too, which tells
  // "has none" apart from "not answered yet".
  if (lyrics_ && lyrics_->track == track && lyrics_->lyrics == event.lyrics) return;
  lyrics_ = LyricsAnswer{track, event.lyrics};
  if (onLyrics) onLyrics();
}

void PluginSource::handleLiked(const PluginClient::Event& event) {
  if (event.liked)
    for (const auto& item : event.ids) likes_[item] = *event.liked;
  // Must be worked out before the ids leave pendingLikes_. One pending id is enough, and likes
  // changed elsewhere update the map without a notice.
  bool askedHere = false;
  for (const auto& item : event.ids) askedHere = askedHere || pendingLikes_.count(item) > 0;
  for (const auto& item : event.ids) pendingLikes_.erase(item);
  if (event.error) {
    logFromPlugin("liking " + logExcerpt(join(event.ids)) + ": " + *event.error);
    if (askedHere && onNotice) onNotice(*event.error);
  } else if (event.liked && askedHere && onNotice) {
    onNotice(*event.liked ? "Liked" : "Removed from Liked Songs");
  }
  if (onItems) onItems();
}

void PluginSource::setPosition(std::optional<double> milliseconds) {
  if (!milliseconds) return;
  // Compares where the old report would have the track by now with the new one. If 42 s was
  // expected, a report of 43200 ms is ordinary drift, while 50000 ms is announced as a seek.
  const double before = currentTime();
  position_ = clampedSeconds(*milliseconds, longestPosition());
  positionDate_ = Clock::continuousSeconds();
  if (std::abs(currentTime() - before) > 1.5) change(PlayerEvent::seeked());
}

double PluginSource::longestPosition() const {
  return track_ && track_->duration() > 0 ? track_->duration() : kLongestTrack;
}

void PluginSource::logFromPlugin(const std::string& text) {
  std::size_t heldBack = 0;
  // Messages over the limit are only counted; the count is logged with the next one admitted.
  if (!logLimit_.admit(heldBack)) return;
  if (heldBack > 0) logError("Plugin {}: {} more messages were not logged", id(), heldBack);
  logError("Plugin {}: {}", id(), logExcerpt(text));
}

void PluginSource::setTrack(std::optional<TrackInfo> track) {
  if (track == track_) return;
  track_ = std::move(track);
  change(PlayerEvent::trackChanged());
}

void PluginSource::store(std::vector<Item> items, const std::string& list) {
  // An item that carries its own liked flag replaces what likes_ held for it. This has to run
  // before the items are moved away.
  for (const auto& item : items)
    if (item.liked) likes_.erase(item.id);
  children_[list] = std::move(items);
  // One counter serves all lists: storing A, B and A again takes three successive numbers, so a
  // reader sees a changed number after each store.
  versions_[list] = ++lastVersion_;
}

void PluginSource::exited(std::int32_t status) {
  logError("Plugin {} quit with status {}; see {}", id(), status, paths_ ? paths_->log.string() : std::string());
  // The client goes first, so isRunning() is already false for whatever the steps below call. The
  // report comes last, so its text is what remains after reset().
  client_.reset();
  if (searched_ && !searched_->list) searched_.reset();
  endSound();
  reset();
  report(failure_ ? *failure_ : name() + " quit (status " + std::to_string(status) + ")");
}

}  // namespace ondrel
