// The application's tag reader for scans, apart from the scan itself so that the scan builds
// without the tag reading libraries where it is tested alone.
#include "OndrelCore/Library/LibraryScanner.h"

namespace ondrel {

std::optional<TrackTags> LibraryScanner::defaultReader(const URL& url) { return TrackTags::read(url, false, true); }

}  // namespace ondrel
