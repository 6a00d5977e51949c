// Internal to the control module: the field table of every record of the protocol, in the order
// of its members on the wire. Each table is both how the record is written and how it is read
// (JSONReading.h); the records themselves stay plain values without any JSON.
#pragma once

#include <tuple>

#include "OndrelControl/ControlLibrary.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "OndrelControl/JSONReading.h"

namespace ondrel::controljson {

// The version first, then the action, then the optional members: that order also decides which
// failure a request with several faults reports.
template <>
struct RecordFields<ControlRequest> {
  using R = ControlRequest;
  // ControlRequest.cpp spells out this same order in its own write and read, so a new member has
  // to go in the same place in all three lists, or they disagree about the wire.
  static constexpr auto fields = std::tuple{
      VersionField<R>{&R::version},  Field{"action", &R::action},   Field{"value", &R::value},
      Field{"query", &R::query},     Field{"itemID", &R::itemID},   Field{"itemIDs", &R::itemIDs},
      Field{"index", &R::index},     Field{"enabled", &R::enabled}, Field{"mode", &R::mode},
      Field{"offset", &R::offset},   Field{"limit", &R::limit},     Field{"paths", &R::paths},
      Field{"band", &R::band},
  };
};

// Has no version entry, since the ControlResponse or ControlEvent around it carries one for the
// whole line.
template <>
struct RecordFields<ControlState> {
  using R = ControlState;
  // Each entry binds a wire key to a member pointer, and the member's type decides the rest: title
  // is a plain string and is written even when empty, while an empty optional such as artist
  // leaves its key out.
  static constexpr auto fields = std::tuple{
      Field{"currentItemID", &R::currentItemID},
      Field{"state", &R::state},
      Field{"title", &R::title},
      Field{"artist", &R::artist},
      Field{"album", &R::album},
      Field{"time", &R::time},
      Field{"duration", &R::duration},
      Field{"volume", &R::volume},
      Field{"shuffle", &R::shuffle},
      Field{"repeatMode", &R::repeatMode},
      Field{"stopAfterCurrent", &R::stopAfterCurrent},
      Field{"sleepRemaining", &R::sleepRemaining},
      Field{"artwork", &R::artwork},
      Field{"playlistRevision", &R::playlistRevision},
  };
};

template <>
struct RecordFields<ControlPlaylistItem> {
  using R = ControlPlaylistItem;
  // isCurrent is a plain bool and so is written even when false: an item with neither duration nor
  // queuePosition still has the three members id, title and isCurrent.
  static constexpr auto fields =
      std::tuple{Field{"id", &R::id}, Field{"title", &R::title}, Field{"duration", &R::duration},
                 Field{"isCurrent", &R::isCurrent}, Field{"queuePosition", &R::queuePosition}};
};

template <>
struct RecordFields<ControlPlaylist> {
  using R = ControlPlaylist;
  // An empty playlist still carries its items list, total and offset, and a message that lacks one
  // of them fails to read; current alone may be missing.
  static constexpr auto fields = std::tuple{Field{"items", &R::items}, Field{"total", &R::total},
                                            Field{"offset", &R::offset}, Field{"current", &R::current}};
};

template <>
struct RecordFields<ControlEqualizer> {
  using R = ControlEqualizer;
  // The static frequencies and gainRange have no entry and so never travel. The table itself holds
  // neither the length of bands to ten nor its gains to -12 to 12.
  static constexpr auto fields =
      std::tuple{Field{"enabled", &R::enabled}, Field{"preamp", &R::preamp}, Field{"bands", &R::bands},
                 Field{"presets", &R::presets}, Field{"preset", &R::preset}};
};

template <>
struct RecordFields<ControlSkins> {
  using R = ControlSkins;
  static constexpr auto fields = std::tuple{Field{"current", &R::current}, Field{"available", &R::available}};
};

template <>
struct RecordFields<ControlLumora> {
  using R = ControlLumora;
  // preset and presets differ by one letter but not in handling alone: the first is optional text
  // that may be left out, the second a list that must be there.
  static constexpr auto fields =
      std::tuple{Field{"visible", &R::visible},       Field{"fullScreen", &R::fullScreen},
                 Field{"preset", &R::preset},         Field{"autoChange", &R::autoChange},
                 Field{"keepsDisplayAwake", &R::keepsDisplayAwake}, Field{"presets", &R::presets}};
};

// Written and read in this order, not the declaration order ("playlist" is declared first).
template <>
struct RecordFields<ControlResponse> {
  using R = ControlResponse;
  // failure("x") comes out as version 1, ok false and error "x"; the seven other members are empty
  // optionals and leave no key.
  static constexpr auto fields = std::tuple{
      VersionField<R>{&R::version},        Field{"ok", &R::ok},       Field{"error", &R::error},
      Field{"state", &R::state},           Field{"playlist", &R::playlist}, Field{"lumora", &R::lumora},
      Field{"added", &R::added},           Field{"equalizer", &R::equalizer}, Field{"skins", &R::skins},
      Field{"library", &R::library},
  };
};

template <>
struct RecordFields<ControlEvent> {
  using R = ControlEvent;
  // state is required here, though optional in ControlResponse, so an event without it fails to
  // read. The table for library's type can follow further down because a member pointer needs the
  // member's type, not its table.
  static constexpr auto fields = std::tuple{VersionField<R>{&R::version}, Field{"changes", &R::changes},
                                            Field{"state", &R::state}, Field{"library", &R::library}};
};

template <>
struct RecordFields<ControlLibraryProgress> {
  using R = ControlLibraryProgress;
  static constexpr auto fields =
      std::tuple{Field{"phase", &R::phase}, Field{"done", &R::done}, Field{"total", &R::total}};
};

template <>
struct RecordFields<ControlLibraryStatus> {
  using R = ControlLibraryStatus;
  static constexpr auto fields = std::tuple{
      Field{"state", &R::state},       Field{"folder", &R::folder},       Field{"tracks", &R::tracks},
      Field{"albums", &R::albums},     Field{"artists", &R::artists},     Field{"leftOut", &R::leftOut},
      Field{"progress", &R::progress}, Field{"scannedAt", &R::scannedAt}, Field{"error", &R::error},
  };
};

template <>
struct RecordFields<ControlLibraryArtist> {
  using R = ControlLibraryArtist;
  static constexpr auto fields = std::tuple{Field{"id", &R::id}, Field{"name", &R::name},
                                            Field{"albums", &R::albums}, Field{"tracks", &R::tracks}};
};

template <>
struct RecordFields<ControlLibraryAlbum> {
  using R = ControlLibraryAlbum;
  static constexpr auto fields =
      std::tuple{Field{"id", &R::id},           Field{"title", &R::title}, Field{"artist", &R::artist},
                 Field{"artistID", &R::artistID}, Field{"year", &R::year},   Field{"tracks", &R::tracks}};
};

template <>
struct RecordFields<ControlLibraryTrack> {
  using R = ControlLibraryTrack;
  // One table serves both directions, so a key bound to the wrong member of a matching type would
  // still survive a round trip here and go wrong only with a peer that has its own list of names.
  static constexpr auto fields = std::tuple{
      Field{"id", &R::id},         Field{"title", &R::title},     Field{"artist", &R::artist},
      Field{"artistID", &R::artistID}, Field{"album", &R::album}, Field{"albumID", &R::albumID},
      Field{"number", &R::number}, Field{"disc", &R::disc},       Field{"year", &R::year},
      Field{"duration", &R::duration}, Field{"path", &R::path},
  };
};

template <>
struct RecordFields<ControlLibraryResults> {
  using R = ControlLibraryResults;
  static constexpr auto fields = std::tuple{
      Field{"artists", &R::artists}, Field{"artistsTotal", &R::artistsTotal}, Field{"albums", &R::albums},
      Field{"albumsTotal", &R::albumsTotal}, Field{"tracks", &R::tracks},   Field{"tracksTotal", &R::tracksTotal},
      Field{"offset", &R::offset},
  };
};

// The nested type needs a table of its own besides that of the record enclosing it; the
// specialization is found by the full type, not by the name File.
template <>
struct RecordFields<ControlLibraryLeftOut::File> {
  using R = ControlLibraryLeftOut::File;
  static constexpr auto fields = std::tuple{Field{"path", &R::path}, Field{"reason", &R::reason}};
};

template <>
struct RecordFields<ControlLibraryLeftOut> {
  using R = ControlLibraryLeftOut;
  static constexpr auto fields =
      std::tuple{Field{"files", &R::files}, Field{"total", &R::total}, Field{"offset", &R::offset}};
};

template <>
struct RecordFields<ControlLibrary> {
  using R = ControlLibrary;
  // Whether a part may be missing is decided by its type in ControlLibrary, so making a member
  // optional there changes the protocol without an edit to this table.
  static constexpr auto fields =
      std::tuple{Field{"status", &R::status}, Field{"results", &R::results}, Field{"leftOut", &R::leftOut}};
};

}  // namespace ondrel::controljson
