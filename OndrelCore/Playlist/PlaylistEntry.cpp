/*
 * Copies the entry's fields into a new row, leaving the entry reusable.
 */
#include "OndrelCore/Playlist/PlaylistEntry.h"

namespace ondrel {

PlaylistItem PlaylistEntry::item() const { return PlaylistItem(url, title, duration); }

}  // namespace ondrel
