/*
 * Turns a URI and a start position into a decoder standing where its seek ended, together with
 * loudness values, sizes and item data. load_track sends tracks and episodes down the catalogue
 * path, which finds an item with files, picks a format, then opens and decodes the file; local
 * URIs go to a path that looks the file up on disk. A core::Error from opening, decoding or
 * seeking is caught and gives an empty result, except that a cached file which fails to decode is
 * removed and fetched again. The player enters through as_track_loader, whose function blocks its
 * calling thread until the load ends.
 */
#include "orvex/playback/src/loader/PlayerTrackLoader.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <filesystem>
#include <system_error>

#include "orvex/audio/src/fetch/AudioFile.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/playback/src/decoder/AudioDecoder.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/loader/OffsetReader.h"
#include "orvex/playback/src/local_file/FileSource.h"

namespace asio = boost::asio;

namespace orvex::playback {
namespace {

using metadata::AudioFileFormat;
using metadata::AudioItem;

std::shared_ptr<spdlog::logger> player_track_loader_log() { return core::logger("orvex_playback::player"); }

// The three tables hold the same seven formats, so the bitrate setting changes the order of choice
// but never whether a track can be played. At equal rates Ogg Vorbis stands before MP3. Any format
// added here needs an entry in format_traits too, because load_catalogue_track dereferences that
// result unchecked.
constexpr std::array<AudioFileFormat, 7> formats_96{AudioFileFormat::OGG_VORBIS_96, AudioFileFormat::MP3_96,
                                                    AudioFileFormat::OGG_VORBIS_160, AudioFileFormat::MP3_160,
                                                    AudioFileFormat::MP3_256, AudioFileFormat::OGG_VORBIS_320,
                                                    AudioFileFormat::MP3_320};
constexpr std::array<AudioFileFormat, 7> formats_160{AudioFileFormat::OGG_VORBIS_160, AudioFileFormat::MP3_160,
                                                     AudioFileFormat::OGG_VORBIS_96, AudioFileFormat::MP3_96,
                                                     AudioFileFormat::MP3_256, AudioFileFormat::OGG_VORBIS_320,
                                                     AudioFileFormat::MP3_320};
constexpr std::array<AudioFileFormat, 7> formats_320{AudioFileFormat::OGG_VORBIS_320, AudioFileFormat::MP3_320,
                                                     AudioFileFormat::MP3_256, AudioFileFormat::OGG_VORBIS_160,
                                                     AudioFileFormat::MP3_160, AudioFileFormat::OGG_VORBIS_96,
                                                     AudioFileFormat::MP3_96};

constexpr std::uint64_t ogg_header_length = 167;

// Runs a network step on the session's run time, whatever executor awaits it.
template <class T>
asio::awaitable<T> on_runtime(const core::Session& session, asio::awaitable<T> task) {
    // The task runs on a new strand of the run time, while the awaiting coroutine resumes on its
    // own executor. An exception thrown by the task comes out of this co_await, which is how
    // playable_item can catch it.
    co_return co_await asio::co_spawn(session.runtime().make_strand(), std::move(task), asio::use_awaitable);
}

// Prefers the text of the wrapped error and falls back to the whole error's display when there is
// none inside.
std::string error_text(const core::Error& e) { return e.error() ? e.error()->display() : e.display(); }

}  // namespace

DecoderFactory packet_decoders() {
    return [](std::unique_ptr<ByteSource> source, const std::string& hint) {
        // The loudness values are read while the pointer is still a PacketDecoder and before it is
        // moved: the braced list below empties `decoder` with its first element.
        auto decoder = PacketDecoder::create(std::move(source), hint);
        auto normalisation = decoder->normalisation_data();
        return MadeDecoder{std::move(decoder), normalisation};
    };
}

// The caller takes the first listed format that the track has. With 160 set and only OGG_VORBIS_96
// and MP3_320 on offer, the 96 file wins, since that table tries lower rates before higher ones.
// The span points at static tables and so stays valid; the return after the switch covers values
// outside the enumeration.
std::span<const AudioFileFormat> preferred_formats(Bitrate bitrate) noexcept {
    switch (bitrate) {
    case Bitrate::Bitrate96: return formats_96;
    case Bitrate::Bitrate160: return formats_160;
    case Bitrate::Bitrate320: return formats_320;
    }
    return formats_320;
}

// The byte rate is the format's nominal rate times 128, so 160 gives 20480. The last value marks
// the Ogg formats, whose files are read past a leading header. Formats outside the seven give
// nothing.
std::optional<FormatTraits> format_traits(AudioFileFormat format) noexcept {
    switch (format) {
    case AudioFileFormat::OGG_VORBIS_96: return FormatTraits{12288, "audio/ogg", true};
    case AudioFileFormat::OGG_VORBIS_160: return FormatTraits{20480, "audio/ogg", true};
    case AudioFileFormat::OGG_VORBIS_320: return FormatTraits{40960, "audio/ogg", true};
    case AudioFileFormat::MP3_96: return FormatTraits{12288, "audio/mpeg", false};
    case AudioFileFormat::MP3_160: return FormatTraits{20480, "audio/mpeg", false};
    case AudioFileFormat::MP3_256: return FormatTraits{32768, "audio/mpeg", false};
    case AudioFileFormat::MP3_320: return FormatTraits{40960, "audio/mpeg", false};
    default: return std::nullopt;
    }
}

// The lookup is built from the member `config_`, as the parameter has been moved from by then.
// This needs `config_` to be declared ahead of `local_files_` in the class, because members are
// initialised in declaration order.
PlayerTrackLoader::PlayerTrackLoader(core::Session session, PlaybackSettings config, DecoderFactory decoders)
    : session_(std::move(session)),
      config_(std::move(config)),
      decoders_(std::move(decoders)),
      local_files_(create_local_file_lookup(config_.local_file_dirs)) {}

asio::awaitable<std::optional<AudioItem>> PlayerTrackLoader::playable_item(const core::SpotifyUri& uri) {
    AudioItem item;
    try {
        item = co_await on_runtime(session_, AudioItem::get_file(session_, uri));
    } catch (const core::Error& e) {
        player_track_loader_log()->error("Unable to load audio item: {}", e.debug());
        co_return std::nullopt;
    }
    // A set `availability` holds the reason why the item can't be played, so an empty one is the
    // good case, here and in the loop over the alternatives.
    if (item.availability) {
        player_track_loader_log()->error("Track is unavailable: {}", metadata::display(*item.availability));
        co_return std::nullopt;
    }
    if (!item.files.empty()) co_return item;
    if (!item.alternatives) {
        player_track_loader_log()->error("Track should be available, but no alternatives found.");
        co_return std::nullopt;
    }
    // Every alternative at once; the first to arrive that loads and is available is taken.
    auto channel = core::make_channel<std::optional<AudioItem>>();
    core::Sender<std::optional<AudioItem>> results = std::move(channel.first);
    core::Receiver<std::optional<AudioItem>> arrivals = std::move(channel.second);
    for (const core::SpotifyUri& alternative : *item.alternatives) {
        // The tasks are detached and may outlive this coroutine, which returns at the first match,
        // so each captures its own copies of the session, the URI and the sender.
        session_.runtime().spawn_detached([session = session_, alternative, results]() -> asio::awaitable<void> {
            std::optional<AudioItem> found;
            try {
                found = co_await AudioItem::get_file(session, alternative);
            } catch (const core::Error&) {
            }
            // Sent after a failed load as well, then as an empty value, which the receiving loop
            // skips.
            results.send(std::move(found));
        });
    }
    { auto dropped = std::move(results); }
    // The outer optional is empty when the channel has ended, the inner one when a load failed.
    // Arrival order decides, not list order. An alternative's own file list isn't checked here; if
    // it is empty, the format choice in load_catalogue_track turns it down.
    while (auto arrived = co_await arrivals.recv()) {
        if (*arrived && !(*arrived)->availability) co_return std::move(**arrived);
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<PlayerLoadedTrackData>> PlayerTrackLoader::load_track(core::SpotifyUri uri, std::uint32_t position_ms) {
    const auto& value = uri.value();
    // `value` refers into `uri`, so it must not be used once `uri` has been moved into the
    // catalogue call.
    if (std::holds_alternative<core::SpotifyUri::Track>(value) || std::holds_alternative<core::SpotifyUri::Episode>(value)) {
        co_return co_await load_catalogue_track(std::move(uri), position_ms);
    }
    if (std::holds_alternative<core::SpotifyUri::Local>(value)) co_return load_local_track(uri, position_ms);
    player_track_loader_log()->error("Cannot handle load of track with URI: <{}>", uri.to_uri());
    co_return std::nullopt;
}

asio::awaitable<std::optional<PlayerLoadedTrackData>> PlayerTrackLoader::load_catalogue_track(core::SpotifyUri uri,
                                                                                              std::uint32_t position_ms) {
    core::SpotifyId id;
    try {
        // Done before any request, so a URI without a usable ID is turned down early. The ID
        // itself serves only for the log line below.
        id = core::spotify_id_from(uri);
    } catch (const core::Error&) {
        player_track_loader_log()->warn("<{}> could not be converted to a base62 ID", uri.to_uri());
        co_return std::nullopt;
    }
    auto found = co_await playable_item(uri);
    if (!found) {
        player_track_loader_log()->warn("spotify:track:<{}> is not available", id.to_base62());
        co_return std::nullopt;
    }
    AudioItem item = std::move(*found);
    // The level is tested first because the arguments, among them the joined artist names, would
    // be built even if the line were then dropped.
    if (player_track_loader_log()->should_log(spdlog::level::info)) {
        player_track_loader_log()->info("Loading <{}> from <{}> with Spotify URI <{}>", item.name, item.unique_fields.artists_display(), item.uri);
    }

    std::optional<std::pair<AudioFileFormat, core::FileId>> chosen;
    for (AudioFileFormat format : preferred_formats(config_.bitrate)) {
        if (auto file = item.files.find(format); file != item.files.end()) {
            chosen.emplace(format, file->second);
            break;
        }
    }
    if (!chosen) {
        player_track_loader_log()->warn("<{}> is not available in any supported format", item.name);
        co_return std::nullopt;
    }
    const auto [format, file_id] = *chosen;
    const FormatTraits traits = *format_traits(format);

    // A further pass happens only after a cached file failed to decode and was removed from the
    // cache; every other outcome returns. Each pass opens a new file and builds its own
    // controller, reader and decoder.
    for (;;) {
        audio::AudioFile file;
        try {
            file = co_await audio::AudioFile::open(session_, file_id, traits.bytes_per_second);
        } catch (const core::Error& e) {
            player_track_loader_log()->error("Unable to open audio file: {}", e.debug());
            co_return std::nullopt;
        }
        // The cached flag and the controller must be taken now, as `file` is moved into a reader
        // further down.
        const bool cached = file.is_cached();
        std::optional<audio::StreamLoaderController> controller;
        try {
            controller = file.get_stream_loader_controller();
        } catch (const core::Error&) {
            co_return std::nullopt;
        }
        const std::uint64_t size = controller->len().value_or(0);

        std::optional<NormalisationData> normalisation;
        std::uint64_t offset = 0;
        std::unique_ptr<OffsetReader> source;
        try {
            if (traits.catalogue_ogg) {
                // Loudness values lie in the header that the decoder must not see, so a first
                // reader with offset 0 covers the whole file. A parse failure is tolerated and
                // leaves `normalisation` empty. The file is then taken back out, and the next
                // reader's constructor seeks to the new offset, so it doesn't matter where parsing
                // stopped.
                OffsetReader whole(std::move(file), 0, size);
                try {
                    normalisation = NormalisationData::parse_from_file(whole);
                } catch (const core::Error&) {
                }
                file = std::move(whole.file());
                offset = ogg_header_length;
            }
            source = std::make_unique<OffsetReader>(std::move(file), offset, size);
        } catch (const core::Error& e) {
            player_track_loader_log()->error("PlayerTrackLoader::load_track error opening subfile: {}", error_text(e));
            co_return std::nullopt;
        }

        MadeDecoder made;
        std::optional<core::Error> decoder_failure;
        try {
            made = decoders_(std::move(source), std::string(traits.mime_type));
        } catch (const core::Error& e) {
            decoder_failure = e;
        }
        // Values from the file header take precedence, then those the decoder found in the tags,
        // then the defaults.
        if (!normalisation && made.decoder) normalisation = made.normalisation_data;
        if (!normalisation) {
            player_track_loader_log()->warn("Unable to get normalisation data, continuing with defaults.");
            normalisation = NormalisationData{};
        }
        // A file that wasn't cached fails for good here, while a cached one may be a bad copy, so
        // it is deleted before the loop opens it again. If it can't be deleted the load ends,
        // since another pass could meet the same copy.
        if (decoder_failure) {
            if (!cached) {
                player_track_loader_log()->error("Unable to read audio file: {}", error_text(*decoder_failure));
                co_return std::nullopt;
            }
            player_track_loader_log()->warn("Unable to read cached audio file: {}. Trying to download it.", error_text(*decoder_failure));
            const auto& cache = session_.cache();
            if (!cache) {
                player_track_loader_log()->error("If the audio file is cached, a cache should exist");
                co_return std::nullopt;
            }
            try {
                cache->remove_file(file_id);
            } catch (const core::Error&) {
                player_track_loader_log()->error("Error removing file from cache");
                co_return std::nullopt;
            }
            continue;
        }

        const std::uint32_t duration_ms = item.duration_ms;
        std::uint32_t start = position_ms;
        // A start of 200000 ms in a track of 180000 ms becomes 0, while a start equal to the
        // duration is kept.
        if (start > duration_ms) {
            player_track_loader_log()->warn("Invalid start position of {} ms exceeds track's duration of {} ms, starting track from the beginning",
                        start, duration_ms);
            start = 0;
        }
        std::uint32_t reached = 0;
        try {
            // The decoder may land elsewhere than asked, so the position it returns, not `start`,
            // is handed on as the stream position.
            reached = made.decoder->seek(start);
        } catch (const core::Error& e) {
            player_track_loader_log()->error("PlayerTrackLoader::load_track error seeking to starting position {}: {}", start, error_text(e));
            co_return std::nullopt;
        }
        controller->set_stream_mode();
        if (player_track_loader_log()->should_log(spdlog::level::info)) {
            player_track_loader_log()->info("<{}> from <{}> ({} ms) loaded", item.name, item.unique_fields.artists_display(), duration_ms);
        }
        // Copied out first because the braced list is evaluated from left to right, and `item` has
        // been moved by the time the last element is read.
        const bool is_explicit = item.is_explicit;
        co_return PlayerLoadedTrackData{std::move(made.decoder), *normalisation, std::move(*controller), std::move(item),
                                        traits.bytes_per_second, duration_ms, reached, is_explicit};
    }
}

std::optional<PlayerLoadedTrackData> PlayerTrackLoader::load_local_track(const core::SpotifyUri& uri, std::uint32_t position_ms) {
    player_track_loader_log()->info("Loading local file with Spotify URI <{}>", uri.to_uri());
    const auto* local = std::get_if<core::SpotifyUri::Local>(&uri.value());
    if (!local) {
        player_track_loader_log()->error("Unable to determine track duration for local file: not a local file URI");
        return std::nullopt;
    }
    // Whole seconds to milliseconds without overflow: the cap of 4294967 s gives 4294967000, just
    // under the 32-bit limit of 4294967295, and one second more would pass it. A negative length
    // becomes 0.
    const auto duration_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(local->duration.count(), 0, 4294967) * 1000);
    const auto found = local_files_->find(uri);
    if (found == local_files_->end()) {
        player_track_loader_log()->error("Unable to find file path for local file <{}>", uri.to_uri());
        return std::nullopt;
    }
    // Refers into the lookup entry and is used until the end of the method, so the lookup must not
    // change during a load.
    const std::filesystem::path& path = found->second;
    std::unique_ptr<FileSource> source;
    try {
        source = std::make_unique<FileSource>(path);
    } catch (const core::Error& e) {
        player_track_loader_log()->error("Failed to open local file: {}", error_text(e));
        return std::nullopt;
    }
    // extension() keeps its dot, so ".flac" is cut to "flac"; a path without an extension gives an
    // empty hint.
    const std::string hint = path.extension().empty() ? std::string() : path.extension().string().substr(1);
    std::unique_ptr<PacketDecoder> decoder;
    try {
        // Made directly instead of through `decoders_`, because the tags below come from a method
        // of PacketDecoder.
        decoder = PacketDecoder::create(std::move(source), hint);
    } catch (const core::Error& e) {
        player_track_loader_log()->error("Error decoding local file: {}", error_text(e));
        return std::nullopt;
    }
    std::optional<NormalisationData> normalisation = decoder->normalisation_data();
    if (!normalisation) {
        player_track_loader_log()->warn("Unable to get normalisation data, continuing with defaults.");
        normalisation = NormalisationData{};
    }
    const LocalFileMetadata tags = decoder->local_file_metadata().value_or(LocalFileMetadata{});
    std::uint32_t reached = 0;
    try {
        reached = decoder->seek(position_ms);
    } catch (const core::Error& e) {
        player_track_loader_log()->error("PlayerTrackLoader::load_local_track error seeking to starting position {}: {}", position_ms, error_text(e));
        return std::nullopt;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    // Files under a second are read as one second long.
    const std::size_t bytes_per_second = static_cast<std::size_t>(size / static_cast<std::uintmax_t>(std::max<std::int64_t>(local->duration.count(), 1)));
    const std::string name = tags.title.value_or("");
    player_track_loader_log()->info("Loaded <{}> from path <{}>", name, path.string());

    AudioItem item;
    item.item_id = uri;
    item.uri = uri.to_uri();
    item.name = name;
    if (tags.language) item.languages.push_back(*tags.language);
    // The length comes from the URI, not from the decoded file.
    item.duration_ms = duration_ms;
    item.unique_fields.value = metadata::LocalFields{tags.artist, tags.album, tags.album_artist, tags.track_number, tags.disc_number, path};
    return PlayerLoadedTrackData{std::move(decoder), *normalisation, audio::StreamLoaderController::from_size(size), std::move(item),
                                 bytes_per_second, duration_ms, reached, false};
}

std::optional<PlayerLoadedTrackData> PlayerTrackLoader::load_track_blocking(const core::SpotifyUri& uri, std::uint32_t position_ms) {
    // A private context driven by this thread carries the coroutine. run() must come before get(),
    // as nothing else drives the context and the future would never be filled. It returns once the
    // coroutine has finished, and get() then rethrows whatever escaped it.
    asio::io_context io;
    auto result = asio::co_spawn(io, load_track(uri, position_ms), asio::use_future);
    io.run();
    return result.get();
}

TrackLoader PlayerTrackLoader::as_track_loader() {
    // The captured shared pointer keeps the loader alive as long as the function exists, so the
    // loader must already be owned by a shared_ptr; otherwise shared_from_this throws. The session
    // argument is ignored in favour of the loader's own.
    return [self = shared_from_this()](const core::Session&, const core::SpotifyUri& uri, std::uint32_t position_ms) {
        return self->load_track_blocking(uri, position_ms);
    };
}

}  // namespace orvex::playback
