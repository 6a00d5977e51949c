// Gathers what the player needs to play one track: for a catalogue track or episode its audio item
// (or a playable alternative), one audio file chosen by the bitrate setting, opened from the cache
// or streamed; for a local-file URI the file found for it in the local-file table. Then its
// loudness values and a decoder standing at the start position. Every failure is logged (target
// orvex_playback::player) and ends the load with nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/metadata/src/audio/AudioFile.h"
#include "orvex/playback/src/config/PlaybackSettings.h"
#include "orvex/playback/src/decoder/ByteSource.h"
#include "orvex/playback/src/loader/PlayerLoadedTrackData.h"
#include "orvex/playback/src/local_file/LocalFileLookup.h"

namespace orvex::playback {

// A decoder over a byte source, with the loudness values of its tags when it has any.
struct MadeDecoder {
    std::unique_ptr<AudioDecoder> decoder;
    std::optional<NormalisationData> normalisation_data;
};
// Makes the decoder for a source and its format hint (a MIME type); throws core::Error carrying a
// DecoderError when the source cannot be decoded.
using DecoderFactory = std::function<MadeDecoder(std::unique_ptr<ByteSource> source, const std::string& hint)>;

// PacketDecoder, with the loudness values of its tags.
DecoderFactory packet_decoders();

// The formats a bitrate level takes, most wanted first.
std::span<const metadata::AudioFileFormat> preferred_formats(Bitrate bitrate) noexcept;
// The nominal data rate (bytes per second) and decoder hint of a selectable format; nothing for the
// others.
struct FormatTraits {
    std::size_t bytes_per_second;
    std::string_view mime_type;
    bool catalogue_ogg;  // begins with the 167-byte header
};
std::optional<FormatTraits> format_traits(metadata::AudioFileFormat format) noexcept;

class PlayerTrackLoader : public std::enable_shared_from_this<PlayerTrackLoader> {
public:
    // Builds the local-file table from the settings' `local_file_dirs` (logging what it skips).
    PlayerTrackLoader(core::Session session, PlaybackSettings config, DecoderFactory decoders = packet_decoders());

    // Awaited on a thread's own io_context (never on a run-time thread: the decoder's reads block);
    // its network work runs on the session's run time.
    boost::asio::awaitable<std::optional<PlayerLoadedTrackData>> load_track(core::SpotifyUri uri, std::uint32_t position_ms);
    // Runs load_track to its end on an io_context of the calling thread.
    std::optional<PlayerLoadedTrackData> load_track_blocking(const core::SpotifyUri& uri, std::uint32_t position_ms);
    // This loader as the player's track loader (each load on its own load thread).
    TrackLoader as_track_loader();

private:
    boost::asio::awaitable<std::optional<metadata::AudioItem>> playable_item(const core::SpotifyUri& uri);
    boost::asio::awaitable<std::optional<PlayerLoadedTrackData>> load_catalogue_track(core::SpotifyUri uri, std::uint32_t position_ms);
    std::optional<PlayerLoadedTrackData> load_local_track(const core::SpotifyUri& uri, std::uint32_t position_ms);

    core::Session session_;
    PlaybackSettings config_;
    DecoderFactory decoders_;
    std::shared_ptr<const LocalFileLookup> local_files_;
};

}  // namespace orvex::playback
