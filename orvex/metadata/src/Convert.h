// List conversions of the records: message lists to record lists, element by element in message
// order. A conversion that throws ends the list with its error. Included by the record sources only.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include <vector>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/metadata/src/audio/AudioFile.h"

namespace orvex::metadata::detail {

template <class Messages, class Convert>
auto convert_all(const Messages& messages, Convert convert) {
    std::vector<decltype(convert(*messages.begin()))> records;
    records.reserve(static_cast<std::size_t>(messages.size()));
    for (const auto& message : messages) records.push_back(convert(message));
    return records;
}

// The URIs made from each message's gid (16 bytes, else Error(InvalidArgument)).
template <class Messages>
std::vector<core::SpotifyUri> uris_of(const Messages& messages) {
    return convert_all(messages, [](const auto& m) { return core::SpotifyUri::try_from(m); });
}

// The audio-file map of a file list (add_audio_file for each, in order).
AudioFiles audio_files_of(const google::protobuf::RepeatedPtrField<protocol::metadata::AudioFile>& messages);

template <class Messages>
std::vector<std::string> texts_of(const Messages& messages) {
    return std::vector<std::string>(messages.begin(), messages.end());
}

}  // namespace orvex::metadata::detail
