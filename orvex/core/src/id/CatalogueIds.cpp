// Ids taken from the catalogue records of the metadata service.
#include "orvex/core/src/id/SpotifyUri.h"

#include "metadata.pb.h"

namespace orvex::core {
namespace {

namespace md = orvex::protocol::metadata;

// A missing gid raises the same InvalidId error that from_raw() throws for a gid of the wrong
// length, so callers handle one case.
SpotifyId gid_of(bool present, const std::string& gid) {
    if (!present) throw Error(SpotifyIdError(SpotifyIdError::Case::InvalidId));
    return SpotifyId::from_raw(
        std::span(reinterpret_cast<const std::uint8_t*>(gid.data()), gid.size()));
}

// An absent file id is no error here: it gives the all-zero id, just as from_raw() does for too
// many bytes, so the result does not tell the two apart.
FileId file_id_of(bool present, const std::string& bytes) {
    if (!present) return FileId();
    return FileId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

SpotifyUri SpotifyUri::try_from(const md::Album& r) { return Album{gid_of(r.has_gid(), r.gid())}; }
SpotifyUri SpotifyUri::try_from(const md::Artist& r) { return Artist{gid_of(r.has_gid(), r.gid())}; }
SpotifyUri SpotifyUri::try_from(const md::Episode& r) { return Episode{gid_of(r.has_gid(), r.gid())}; }
SpotifyUri SpotifyUri::try_from(const md::Track& r) { return Track{gid_of(r.has_gid(), r.gid())}; }
// This record keeps its id in artist_gid, and the role is not carried into the URI.
SpotifyUri SpotifyUri::try_from(const md::ArtistWithRole& r) {
    return Artist{gid_of(r.has_artist_gid(), r.artist_gid())};
}

// Unlike the try_from() conversions, these three do not reject a missing or over-long id.
FileId FileId::from(const md::Image& r) { return file_id_of(r.has_file_id(), r.file_id()); }
FileId FileId::from(const md::AudioFile& r) { return file_id_of(r.has_file_id(), r.file_id()); }
FileId FileId::from(const md::VideoFile& r) { return file_id_of(r.has_file_id(), r.file_id()); }

}  // namespace orvex::core
