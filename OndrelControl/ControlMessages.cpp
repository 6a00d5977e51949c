/*
 * Maps replies, events and the player's state records to JSON objects and back. A reply or an
 * event is the outermost object and carries the protocol version; the nested records have none and
 * are written and read through their own overloads and specializations. Members that may be
 * missing are optional in the records, so a reply contains just the parts that were filled in.
 * Reader and writer must agree on key and type for every member, since a required key that was
 * renamed on one side fails the message.
 */
#include "OndrelControl/ControlMessages.h"

#include "OndrelControl/JSONReading.h"

namespace ondrel::controljson {

void write(JSONWriter& w, const ControlResponse& r) {
  // The member order differs from the declaration order: "playlist" is declared first but
  // written after "state".
  w.beginObject();
  member(w, "version", r.version);
  member(w, "ok", r.ok);
  member(w, "error", r.error);
  member(w, "state", r.state);
  member(w, "playlist", r.playlist);
  member(w, "lumora", r.lumora);
  // An optional count, so 0 is still written and differs from a reply that says nothing about
  // adding.
  member(w, "added", r.added);
  member(w, "equalizer", r.equalizer);
  member(w, "skins", r.skins);
  member(w, "library", r.library);
  w.endObject();
}

void write(JSONWriter& w, const ControlEvent& r) {
  w.beginObject();
  member(w, "version", r.version);
  member(w, "changes", r.changes);
  member(w, "state", r.state);
  // The status record alone, unlike the reply's "library", which wraps the status in an object
  // together with results and left-out files.
  member(w, "library", r.library);
  w.endObject();
}

// The inner "state" is a text, while the "state" of a reply or event is this whole object. A time,
// duration or volume that is NaN or infinite makes the encoding throw, and the caller gets no
// partial text.
void write(JSONWriter& w, const ControlState& r) {
  w.beginObject();
  member(w, "currentItemID", r.currentItemID);
  member(w, "state", r.state);
  member(w, "title", r.title);
  member(w, "artist", r.artist);
  member(w, "album", r.album);
  member(w, "time", r.time);
  member(w, "duration", r.duration);
  member(w, "volume", r.volume);
  member(w, "shuffle", r.shuffle);
  member(w, "repeatMode", r.repeatMode);
  member(w, "stopAfterCurrent", r.stopAfterCurrent);
  member(w, "sleepRemaining", r.sleepRemaining);
  member(w, "artwork", r.artwork);
  member(w, "playlistRevision", r.playlistRevision);
  w.endObject();
}

// The total and offset are written beside the items, so a message can carry a part of the list: 50
// items with offset 100 and total 400.
void write(JSONWriter& w, const ControlPlaylist& r) {
  w.beginObject();
  member(w, "items", r.items);
  member(w, "total", r.total);
  member(w, "offset", r.offset);
  member(w, "current", r.current);
  w.endObject();
}

// An item without a duration or queue position gives {"id":"a","title":"b","isCurrent":false}.
void write(JSONWriter& w, const ControlPlaylistItem& r) {
  w.beginObject();
  member(w, "id", r.id);
  member(w, "title", r.title);
  member(w, "duration", r.duration);
  member(w, "isCurrent", r.isCurrent);
  member(w, "queuePosition", r.queuePosition);
  w.endObject();
}

// Two similar keys: "presets" is the list of names and is written even when empty, "preset" is a
// single name and may be left out.
void write(JSONWriter& w, const ControlEqualizer& r) {
  w.beginObject();
  member(w, "enabled", r.enabled);
  member(w, "preamp", r.preamp);
  member(w, "bands", r.bands);
  member(w, "presets", r.presets);
  member(w, "preset", r.preset);
  w.endObject();
}

void write(JSONWriter& w, const ControlSkins& r) {
  w.beginObject();
  member(w, "current", r.current);
  member(w, "available", r.available);
  w.endObject();
}

void write(JSONWriter& w, const ControlLumora& r) {
  w.beginObject();
  member(w, "visible", r.visible);
  member(w, "fullScreen", r.fullScreen);
  member(w, "preset", r.preset);
  member(w, "autoChange", r.autoChange);
  member(w, "keepsDisplayAwake", r.keepsDisplayAwake);
  member(w, "presets", r.presets);
  w.endObject();
}

template <>
ControlResponse read<ControlResponse>(const Cursor& c) {
  ControlResponse r;
  // Read first so that another version is refused as such: {"version":2} fails with the version
  // text and not with a missing "ok".
  r.version = c.version();
  // Required, but false is a normal value here: a refused request still decodes and is left to the
  // caller to judge.
  r.ok = c.boolean("ok");
  r.error = c.optionalString("error");
  r.state = readOptional<ControlState>(c, "state");
  r.playlist = readOptional<ControlPlaylist>(c, "playlist");
  r.lumora = readOptional<ControlLumora>(c, "lumora");
  r.added = c.optionalInteger("added");
  r.equalizer = readOptional<ControlEqualizer>(c, "equalizer");
  r.skins = readOptional<ControlSkins>(c, "skins");
  r.library = readOptional<ControlLibrary>(c, "library");
  return r;
}

template <>
ControlEvent read<ControlEvent>(const Cursor& c) {
  ControlEvent r;
  r.version = c.version();
  r.changes = c.strings("changes");
  // Required in an event though optional in a reply, so an event that reports a library change
  // must carry the player's state too.
  r.state = readRequired<ControlState>(c, "state");
  r.library = readOptional<ControlLibraryStatus>(c, "library");
  return r;
}

template <>
ControlState read<ControlState>(const Cursor& c) {
  ControlState r;
  r.currentItemID = c.optionalString("currentItemID");
  r.state = c.string("state");
  r.title = c.string("title");
  r.artist = c.optionalString("artist");
  r.album = c.optionalString("album");
  r.time = c.number("time");
  // Required here, whereas a playlist item may leave its duration out.
  r.duration = c.number("duration");
  r.volume = c.number("volume");
  r.shuffle = c.boolean("shuffle");
  r.repeatMode = c.string("repeatMode");
  // Optional unlike "shuffle", so a state without this key is still accepted and the caller can
  // tell absent from false.
  r.stopAfterCurrent = c.optionalBoolean("stopAfterCurrent");
  r.sleepRemaining = c.optionalNumber("sleepRemaining");
  r.artwork = c.optionalString("artwork");
  r.playlistRevision = c.optionalInteger("playlistRevision");
  return r;
}

template <>
ControlPlaylistItem read<ControlPlaylistItem>(const Cursor& c) {
  ControlPlaylistItem r;
  r.id = c.string("id");
  r.title = c.string("title");
  r.duration = c.optionalNumber("duration");
  r.isCurrent = c.boolean("isCurrent");
  // Absent leaves the field empty, so it can't be confused with position 0.
  r.queuePosition = c.optionalInteger("queuePosition");
  return r;
}

template <>
ControlPlaylist read<ControlPlaylist>(const Cursor& c) {
  ControlPlaylist r;
  // An empty playlist has to arrive as "items":[], because the list itself is required.
  r.items = readArray<ControlPlaylistItem>(c, "items");
  r.total = c.integer("total");
  r.offset = c.integer("offset");
  r.current = c.optionalInteger("current");
  return r;
}

template <>
ControlEqualizer read<ControlEqualizer>(const Cursor& c) {
  ControlEqualizer r;
  r.enabled = c.boolean("enabled");
  r.preamp = c.number("preamp");
  // The number of bands isn't checked in this reader, so code that needs a certain count must test
  // the size itself.
  r.bands = c.numbers("bands");
  r.presets = c.strings("presets");
  r.preset = c.optionalString("preset");
  return r;
}

template <>
ControlSkins read<ControlSkins>(const Cursor& c) {
  ControlSkins r;
  // Not looked up in the available names, so the two may disagree.
  r.current = c.string("current");
  r.available = c.strings("available");
  return r;
}

template <>
ControlLumora read<ControlLumora>(const Cursor& c) {
  ControlLumora r;
  r.visible = c.boolean("visible");
  r.fullScreen = c.boolean("fullScreen");
  // Optional, so a message can list presets without naming a current one.
  r.preset = c.optionalString("preset");
  r.autoChange = c.boolean("autoChange");
  r.keepsDisplayAwake = c.boolean("keepsDisplayAwake");
  r.presets = c.strings("presets");
  return r;
}

}  // namespace ondrel::controljson
