/*
 * Collects a message's audio files into a map from format to file id, and gives formats their
 * names. A file enters the map only if its format is set and known; otherwise it is logged at
 * trace and skipped, so a bad entry does not fail the record.
 */
#include "orvex/metadata/src/audio/AudioFile.h"

#include "metadata.pb.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

std::string_view to_string(AudioFileFormat format) noexcept {
    switch (format) {
    case AudioFileFormat::OGG_VORBIS_96: return "OGG_VORBIS_96";
    case AudioFileFormat::OGG_VORBIS_160: return "OGG_VORBIS_160";
    case AudioFileFormat::OGG_VORBIS_320: return "OGG_VORBIS_320";
    case AudioFileFormat::MP3_256: return "MP3_256";
    case AudioFileFormat::MP3_320: return "MP3_320";
    case AudioFileFormat::MP3_160: return "MP3_160";
    case AudioFileFormat::MP3_96: return "MP3_96";
    case AudioFileFormat::MP3_160_ENC: return "MP3_160_ENC";
    case AudioFileFormat::AAC_24: return "AAC_24";
    case AudioFileFormat::AAC_48: return "AAC_48";
    case AudioFileFormat::FLAC_FLAC: return "FLAC_FLAC";
    case AudioFileFormat::XHE_AAC_24: return "XHE_AAC_24";
    case AudioFileFormat::XHE_AAC_16: return "XHE_AAC_16";
    case AudioFileFormat::XHE_AAC_12: return "XHE_AAC_12";
    case AudioFileFormat::FLAC_FLAC_24BIT: return "FLAC_FLAC_24BIT";
    }
    return "UNKNOWN";
}

namespace {

// The accepted numbers have gaps: 9 and 16 pass, while 10 to 15, 17 and 21 do not. A new
// enumerator needs its number here as well, or its files are skipped.
bool names_a_format(std::int32_t number) { return (number >= 0 && number <= 9) || number == 16 || (number >= 18 && number <= 20) || number == 22; }

}  // namespace

void add_audio_file(AudioFiles& files, const protocol::metadata::AudioFile& message) {
    static const auto log = core::logger("orvex_metadata::audio::file");
    const core::FileId id = core::FileId::from(message);
    // Must come before the format is read, since an unset format would read as protobuf's default
    // number and could pass for a real one.
    if (!message.has_format()) {
        log->trace("Ignoring file <{}> with unspecified format", id.to_base16());
        return;
    }
    if (!names_a_format(message.format())) {
        log->trace("Ignoring file <{}> with unknown format {}", id.to_base16(), message.format());
        return;
    }
    // A repeated format overwrites, so of two MP3_320 files in a list the later one stays.
    files.insert_or_assign(static_cast<AudioFileFormat>(message.format()), id);
}

namespace detail {

AudioFiles audio_files_of(const google::protobuf::RepeatedPtrField<protocol::metadata::AudioFile>& messages) {
    AudioFiles files;
    for (const auto& message : messages) add_audio_file(files, message);
    return files;
}

}  // namespace detail
}  // namespace orvex::metadata
