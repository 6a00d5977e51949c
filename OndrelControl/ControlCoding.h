// Writing and reading of the control protocol's records as one-line JSON.
//
// encodeJSON(record) gives the compact JSON text (no newline); decodeJSON<Record>(text) reads one.
// Both are pure and thread-safe. Both throw ControlCodingError: on writing only for a number that
// is not finite; on reading for text that is not JSON, a message that is not an object, an
// unsupported "version", a missing required member or a member of the wrong JSON type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ondrel {

// The JSON coder's failure. what() is the description sent to a peer; key() names the member at
// fault as a dotted path ("state.time", "itemIDs[2]"), empty for the message as a whole.
class ControlCodingError : public std::runtime_error {
 public:
  enum class Kind {
    invalidValue,    // writing: a number JSON cannot express
    dataCorrupted,   // reading: not JSON, not an object, or an unsupported version
    keyNotFound,     // reading: a required member is missing
    valueNotFound,   // reading: a required member is null
    typeMismatch,    // reading: a member of the wrong JSON type
  };

  ControlCodingError(Kind kind, std::string key, const std::string& description)
      : std::runtime_error(description), kind_(kind), key_(std::move(key)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& key() const noexcept { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

// The description of a version other than 1, checked before any other member is read.
inline constexpr std::string_view unsupportedControlVersion = "Unsupported control version";

// Defined for every record of the protocol: ControlRequest, ControlResponse, ControlEvent,
// ControlState, ControlPlaylist, ControlPlaylistItem, ControlEqualizer, ControlSkins, ControlLumora
// and the library records (ControlLibrary and its parts).
template <class Record>
std::string encodeJSON(const Record& record);
template <class Record>
Record decodeJSON(std::string_view json);

}  // namespace ondrel
