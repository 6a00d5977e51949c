/*
 * Maps the music library's records to JSON objects and back, with one write overload and one read
 * specialization per record. Outer records hand their parts to the matching function for the
 * nested type, so a library payload is written and read as a tree. The key texts are the contract
 * between the two halves: a key changed in a writer must change in its reader as well. Values are
 * carried over as they are, without comparing one member with another.
 */
#include "OndrelControl/ControlLibrary.h"

#include "OndrelControl/JSONReading.h"

namespace ondrel::controljson {

// The key "leftOut" holds an object with a list of files here, but a plain number inside "status".
void write(JSONWriter& w, const ControlLibrary& r) {
  w.beginObject();
  member(w, "status", r.status);
  member(w, "results", r.results);
  member(w, "leftOut", r.leftOut);
  w.endObject();
}

// The same function serves the status inside a library payload and the one sent alone in an event,
// so a change here alters both messages.
void write(JSONWriter& w, const ControlLibraryStatus& r) {
  w.beginObject();
  member(w, "state", r.state);
  member(w, "folder", r.folder);
  member(w, "tracks", r.tracks);
  member(w, "albums", r.albums);
  member(w, "artists", r.artists);
  member(w, "leftOut", r.leftOut);
  member(w, "progress", r.progress);
  member(w, "scannedAt", r.scannedAt);
  member(w, "error", r.error);
  w.endObject();
}

// Three tracks of ten give {"phase":"reading","done":3,"total":10}.
void write(JSONWriter& w, const ControlLibraryProgress& r) {
  w.beginObject();
  member(w, "phase", r.phase);
  member(w, "done", r.done);
  member(w, "total", r.total);
  w.endObject();
}

// The keys "artists", "albums" and "tracks" hold arrays here, whereas in the status they hold
// counts. One offset is written for the three lists together.
void write(JSONWriter& w, const ControlLibraryResults& r) {
  w.beginObject();
  member(w, "artists", r.artists);
  member(w, "artistsTotal", r.artistsTotal);
  member(w, "albums", r.albums);
  member(w, "albumsTotal", r.albumsTotal);
  member(w, "tracks", r.tracks);
  member(w, "tracksTotal", r.tracksTotal);
  member(w, "offset", r.offset);
  w.endObject();
}

// The "albums" and "tracks" of an artist are counts, not nested lists.
void write(JSONWriter& w, const ControlLibraryArtist& r) {
  w.beginObject();
  member(w, "id", r.id);
  member(w, "name", r.name);
  member(w, "albums", r.albums);
  member(w, "tracks", r.tracks);
  w.endObject();
}

void write(JSONWriter& w, const ControlLibraryAlbum& r) {
  w.beginObject();
  member(w, "id", r.id);
  member(w, "title", r.title);
  member(w, "artist", r.artist);
  member(w, "artistID", r.artistID);
  member(w, "year", r.year);
  member(w, "tracks", r.tracks);
  w.endObject();
}

// With neither album nor year set, those keys are left out, while "artist" and "artistID" are
// written even when empty.
void write(JSONWriter& w, const ControlLibraryTrack& r) {
  w.beginObject();
  member(w, "id", r.id);
  member(w, "title", r.title);
  member(w, "artist", r.artist);
  member(w, "artistID", r.artistID);
  member(w, "album", r.album);
  member(w, "albumID", r.albumID);
  member(w, "number", r.number);
  member(w, "disc", r.disc);
  member(w, "year", r.year);
  member(w, "duration", r.duration);
  member(w, "path", r.path);
  w.endObject();
}

// The total is a member of its own, not the size of the list, so the two can differ when a message
// carries part of the files.
void write(JSONWriter& w, const ControlLibraryLeftOut& r) {
  w.beginObject();
  member(w, "files", r.files);
  member(w, "total", r.total);
  member(w, "offset", r.offset);
  w.endObject();
}

void write(JSONWriter& w, const ControlLibraryLeftOut::File& r) {
  w.beginObject();
  member(w, "path", r.path);
  member(w, "reason", r.reason);
  w.endObject();
}

template <>
ControlLibraryProgress read<ControlLibraryProgress>(const Cursor& c) {
  ControlLibraryProgress r;
  r.phase = c.string("phase");
  // The field's default of 0 doesn't stand in for a missing count: without "done" the read throws.
  r.done = c.integer("done");
  r.total = c.integer("total");
  return r;
}

template <>
ControlLibraryStatus read<ControlLibraryStatus>(const Cursor& c) {
  ControlLibraryStatus r;
  r.state = c.string("state");
  r.folder = c.optionalString("folder");
  r.tracks = c.integer("tracks");
  r.albums = c.integer("albums");
  r.artists = c.integer("artists");
  r.leftOut = c.integer("leftOut");
  // Absent progress is accepted whatever the state says; a progress object that is present must be
  // complete, or the whole message fails.
  r.progress = readOptional<ControlLibraryProgress>(c, "progress");
  r.scannedAt = c.optionalNumber("scannedAt");
  r.error = c.optionalString("error");
  return r;
}

template <>
ControlLibraryArtist read<ControlLibraryArtist>(const Cursor& c) {
  ControlLibraryArtist r;
  r.id = c.string("id");
  r.name = c.string("name");
  r.albums = c.integer("albums");
  r.tracks = c.integer("tracks");
  return r;
}

template <>
ControlLibraryAlbum read<ControlLibraryAlbum>(const Cursor& c) {
  ControlLibraryAlbum r;
  r.id = c.string("id");
  r.title = c.string("title");
  r.artist = c.string("artist");
  r.artistID = c.string("artistID");
  // Kept optional so that an unknown year stays distinct from a year of 0.
  r.year = c.optionalInteger("year");
  r.tracks = c.integer("tracks");
  return r;
}

template <>
ControlLibraryTrack read<ControlLibraryTrack>(const Cursor& c) {
  ControlLibraryTrack r;
  r.id = c.string("id");
  r.title = c.string("title");
  r.artist = c.string("artist");
  r.artistID = c.string("artistID");
  // Album and album identifier are read independently, so one can be present without the other.
  r.album = c.optionalString("album");
  r.albumID = c.optionalString("albumID");
  r.number = c.optionalInteger("number");
  r.disc = c.optionalInteger("disc");
  r.year = c.optionalInteger("year");
  r.duration = c.optionalNumber("duration");
  r.path = c.string("path");
  return r;
}

template <>
ControlLibraryResults read<ControlLibraryResults>(const Cursor& c) {
  ControlLibraryResults r;
  // The three lists are required, so a search without matches has to send [] for each instead of
  // leaving the key out.
  r.artists = readArray<ControlLibraryArtist>(c, "artists");
  r.artistsTotal = c.integer("artistsTotal");
  r.albums = readArray<ControlLibraryAlbum>(c, "albums");
  r.albumsTotal = c.integer("albumsTotal");
  r.tracks = readArray<ControlLibraryTrack>(c, "tracks");
  r.tracksTotal = c.integer("tracksTotal");
  r.offset = c.integer("offset");
  return r;
}

template <>
ControlLibraryLeftOut::File read<ControlLibraryLeftOut::File>(const Cursor& c) {
  ControlLibraryLeftOut::File r;
  r.path = c.string("path");
  // Taken as plain text, so a reason this code doesn't know is passed on and not rejected.
  r.reason = c.string("reason");
  return r;
}

template <>
ControlLibraryLeftOut read<ControlLibraryLeftOut>(const Cursor& c) {
  ControlLibraryLeftOut r;
  r.files = readArray<ControlLibraryLeftOut::File>(c, "files");
  r.total = c.integer("total");
  r.offset = c.integer("offset");
  return r;
}

template <>
ControlLibrary read<ControlLibrary>(const Cursor& c) {
  ControlLibrary r;
  // The one required part. A payload of just {"status":{...}} reads with no results and no
  // left-out list.
  r.status = readRequired<ControlLibraryStatus>(c, "status");
  r.results = readOptional<ControlLibraryResults>(c, "results");
  r.leftOut = readOptional<ControlLibraryLeftOut>(c, "leftOut");
  return r;
}

}  // namespace ondrel::controljson
