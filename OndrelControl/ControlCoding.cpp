// One definition of encodeJSON and decodeJSON, instantiated for every record of the protocol.
#include "OndrelControl/ControlCoding.h"

#include "OndrelControl/ControlRecordFields.h"

namespace ondrel {

// Overload resolution picks the write function for the record's type. The text is moved out of the
// writer, which is not used again.
template <class Record>
std::string encodeJSON(const Record& record) {
  JSONWriter w;
  controljson::write(w, record);
  return std::move(w).text();
}

// The parsed document is held in a local until the record has been read from it. The cursor starts
// at the root with an empty path, the key that stands for the message as a whole.
template <class Record>
Record decodeJSON(std::string_view json) {
  const controljson::Json doc = controljson::parseObject(json);
  return controljson::read<Record>(controljson::Cursor{doc, ""});
}

// Instantiates both templates for one record. Their bodies are visible only in this source file,
// so a record without a line below compiles elsewhere but fails to link.
#define ONDREL_CONTROL_RECORD(R)                    \
  template std::string encodeJSON<R>(const R&); \
  template R decodeJSON<R>(std::string_view);

ONDREL_CONTROL_RECORD(ControlRequest)
ONDREL_CONTROL_RECORD(ControlResponse)
ONDREL_CONTROL_RECORD(ControlEvent)
ONDREL_CONTROL_RECORD(ControlState)
ONDREL_CONTROL_RECORD(ControlPlaylist)
ONDREL_CONTROL_RECORD(ControlPlaylistItem)
ONDREL_CONTROL_RECORD(ControlEqualizer)
ONDREL_CONTROL_RECORD(ControlSkins)
ONDREL_CONTROL_RECORD(ControlLumora)
ONDREL_CONTROL_RECORD(ControlLibrary)
ONDREL_CONTROL_RECORD(ControlLibraryStatus)
ONDREL_CONTROL_RECORD(ControlLibraryProgress)
ONDREL_CONTROL_RECORD(ControlLibraryResults)
ONDREL_CONTROL_RECORD(ControlLibraryArtist)
ONDREL_CONTROL_RECORD(ControlLibraryAlbum)
ONDREL_CONTROL_RECORD(ControlLibraryTrack)
ONDREL_CONTROL_RECORD(ControlLibraryLeftOut)
ONDREL_CONTROL_RECORD(ControlLibraryLeftOut::File)

#undef ONDREL_CONTROL_RECORD

}  // namespace ondrel
