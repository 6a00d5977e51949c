/*
 * Builds what the player shows about a local audio file, either as a full TrackInfo or as the
 * shorter Listing for a row. Both paths open the audio through the engine first, so a file that
 * will not open throws before its tags are read. The open file then supplies the length and
 * container properties, and the tags supply the texts. When the tag reader returns nothing, an
 * empty TrackTags takes its place and the title comes from the file name.
 */
#include "OndrelCore/Tracks/TrackInfo.h"

#include "OndrelCore/Tracks/AudioFileProperties.h"
#include "OndrelCore/Tracks/TitleText.h"
#include "OndrelCore/Tracks/TrackTags.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Foundation/Numbers.h"

#include <sys/stat.h>

namespace ondrel {

namespace {

// The engine's own opening and measurement, so a row shows the length that plays. A location that
// is not a local file is refused before any I/O.
std::shared_ptr<audio::AudioFile> openAudio(const URL& url) {
  if (!url.isFileURL()) throw audio::AudioFileError(url.displayText(), "Not a local file");
  return audio::AudioFile::open(url.path());
}

// Sample frames over the processing rate: 441,000 frames at 44,100 Hz give 10 seconds.
double seconds(const audio::AudioFile& file) {
  return static_cast<double>(file.length()) / file.processingFormat().sampleRate;
}

}  // namespace

// The texts are clipped here, whoever the caller is. An absent artist stays absent and an empty
// one stays empty, a difference displayTitle depends on.
TrackInfo::TrackInfo(URL url, std::string title, std::optional<std::string> artist,
                     std::optional<std::string> album, double duration, double sampleRate, int channels,
                     int bitrate, std::optional<std::string> artwork, std::optional<URL> artworkURL)
    : url_(std::move(url)),
      title_(clippedTitle(title)),
      artist_(artist ? std::optional(clippedTitle(*artist)) : std::nullopt),
      album_(album ? std::optional(clippedTitle(*album)) : std::nullopt),
      duration_(duration),
      sampleRate_(sampleRate),
      channels_(channels),
      bitrate_(bitrate),
      artwork_(std::move(artwork)),
      artworkURL_(std::move(artworkURL)) {}

TrackInfo TrackInfo::read(const URL& url) { return open(url).info; }

TrackInfo::Opened TrackInfo::open(const URL& url) {
  // The properties come from the engine's own open; the tag reader gets them for its fallback.
  auto file = openAudio(url);
  const AudioFileProperties properties = AudioFileProperties::of(file->containerProperties());
  const TrackTags tags = TrackTags::read(url, /*artwork=*/true, /*duration=*/false, properties).value_or(TrackTags{});
  const double duration = seconds(*file);
  const audio::AudioFormat format = file->processingFormat();
  TrackInfo info(url, tags.shownTitle(url), tags.shownArtist(), tags.album, duration, format.sampleRate,
                 format.channels, averageBitrate(properties.bitRate, url, duration), tags.artwork, std::nullopt);
  return Opened{std::move(file), std::move(info)};
}

TrackInfo::Listing TrackInfo::readListing(const URL& url) {
  const auto file = openAudio(url);
  const TrackTags tags =
      TrackTags::readOnDemand(url, /*artwork=*/false, /*duration=*/false,
                              [&] { return std::optional(AudioFileProperties::of(file->containerProperties())); })
          .value_or(TrackTags{});
  // Artist and title are joined before the cut, so the limits apply to the row as a whole.
  return Listing{clippedTitle(tags.row(url)), seconds(*file)};
}

std::string TrackInfo::displayTitle() const { return artist_ ? *artist_ + " - " + title_ : title_; }

int TrackInfo::averageBitrate(std::optional<std::uint32_t> reported, const URL& file, double duration) {
  // A reported 0 counts as unknown; 320,000 bit/s gives 320.
  if (reported && *reported != 0) return roundedInteger<int>(*reported / 1000.0);
  // The negated test turns away NaN as well as zero and negative durations.
  if (!(duration > 0)) return 0;
  struct stat st {};
  if (::stat(file.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The whole file counts, tags and cover included, so this is an estimate: 4,800,000 bytes over
  // 200 seconds give 192.
  return roundedInteger<int>(static_cast<double>(st.st_size) * 8.0 / duration / 1000.0);
}

}  // namespace ondrel
