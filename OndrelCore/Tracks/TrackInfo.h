// One playing or listed track: its file, the texts to show, its length and format figures and its
// embedded cover. Immutable value; thread-safe to copy and share.
#pragma once

#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ondrel {

namespace audio {
class AudioFile;
}

class TrackInfo {
 public:
  TrackInfo(URL url, std::string title, std::optional<std::string> artist, std::optional<std::string> album,
            double duration, double sampleRate, int channels, int bitrate,
            std::optional<std::string> artwork, std::optional<URL> artworkURL);

  // Reads a local audio file: format and exact length from the engine's audio::AudioFile, texts
  // and artwork from the tags, bit rate from the file's properties or its size.
  // Blocks on file I/O (callers run it off the main thread); throws audio::AudioFileError when
  // the file cannot be opened as audio (a location that is not a local file: "Not a local file").
  static TrackInfo read(const URL& url);

  // The same, keeping the engine's open file, so a player that plays it opens and measures the
  // file once for both. Blocking; throws like read().
  struct Opened;
  static Opened open(const URL& url);

  struct Listing {
    std::string title;   // the playlist row: "Artist - Title" or the title alone
    double duration;     // seconds
  };
  // What a playlist row shows; loads no artwork. The file is opened once for its length, and that
  // open's container properties serve the tag reader's fallback.
  // Blocking; throws audio::AudioFileError like read().
  static Listing readListing(const URL& url);

  const URL& url() const noexcept { return url_; }
  const std::string& title() const noexcept { return title_; }
  const std::optional<std::string>& artist() const noexcept { return artist_; }
  const std::optional<std::string>& album() const noexcept { return album_; }
  double duration() const noexcept { return duration_; }
  double sampleRate() const noexcept { return sampleRate_; }
  int channels() const noexcept { return channels_; }
  int bitrate() const noexcept { return bitrate_; }  // kbit/s
  const std::optional<std::string>& artwork() const noexcept { return artwork_; }
  const std::optional<URL>& artworkURL() const noexcept { return artworkURL_; }

  // "Artist - Title" when an artist is present (even an empty one), else the title.
  std::string displayTitle() const;

  // kbit/s from a reported bit rate in bit/s, else from the file's size over the duration;
  // 0 when neither is known. Rounds half away from zero.
  static int averageBitrate(std::optional<std::uint32_t> reported, const URL& file, double duration);

  friend bool operator==(const TrackInfo&, const TrackInfo&) = default;

 private:
  URL url_;
  std::string title_;
  std::optional<std::string> artist_;
  std::optional<std::string> album_;
  double duration_;
  double sampleRate_;
  int channels_;
  int bitrate_;
  std::optional<std::string> artwork_;
  std::optional<URL> artworkURL_;
};

struct TrackInfo::Opened {
  std::shared_ptr<audio::AudioFile> file;
  TrackInfo info;
};

}  // namespace ondrel
