// The music library's records on the control protocol: the "library" payload of a reply and its
// parts; ControlLibraryStatus also travels alone in events. Plain values; copy them freely.
//
// Items are named by library item identifier texts: "t:<row>", "al:<16 hex>", "ar:<16 hex>".
// Members are written in declaration order; optional members only when present, never as null.
// Reading: required members must be present, not null and of their JSON type; null optional
// members read as absent; unknown keys are ignored; any failure fails the whole message.
// No record here carries a version. Writing fails on a non-finite `scannedAt` or `duration`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OndrelControl/ControlCoding.h"

namespace ondrel {

struct ControlLibraryProgress {
  std::string phase;  // "walking" or "reading"
  std::int64_t done = 0;
  std::int64_t total = 0;

  friend bool operator==(const ControlLibraryProgress&, const ControlLibraryProgress&) = default;
};

struct ControlLibraryStatus {
  // "scanning", "failed", "loading", "no-folder", "ready", "offline" or "needs-access"
  std::string state;
  std::optional<std::string> folder;
  std::int64_t tracks = 0;
  std::int64_t albums = 0;
  std::int64_t artists = 0;
  std::int64_t leftOut = 0;
  std::optional<ControlLibraryProgress> progress;  // only while scanning
  std::optional<double> scannedAt;                 // seconds since 1970, with a fraction
  std::optional<std::string> error;                // only when failed

  // Field by field in declaration order; scannedAt by numeric equality.
  friend bool operator==(const ControlLibraryStatus&, const ControlLibraryStatus&) = default;
};

struct ControlLibraryArtist {
  std::string id;  // "ar:" form
  std::string name;
  std::int64_t albums = 0;
  std::int64_t tracks = 0;
};

struct ControlLibraryAlbum {
  std::string id;  // "al:" form
  std::string title;
  std::string artist;
  std::string artistID;  // "ar:" form
  std::optional<std::int64_t> year;
  std::int64_t tracks = 0;
};

struct ControlLibraryTrack {
  std::string id;  // "t:" form
  std::string title;
  std::string artist;
  std::string artistID;
  std::optional<std::string> album;
  std::optional<std::string> albumID;
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> disc;
  std::optional<std::int64_t> year;
  std::optional<double> duration;
  std::string path;
};

struct ControlLibraryResults {
  std::vector<ControlLibraryArtist> artists;
  std::int64_t artistsTotal = 0;
  std::vector<ControlLibraryAlbum> albums;
  std::int64_t albumsTotal = 0;
  std::vector<ControlLibraryTrack> tracks;
  std::int64_t tracksTotal = 0;
  std::int64_t offset = 0;
};

struct ControlLibraryLeftOut {
  struct File {
    std::string path;
    std::string reason;  // "no-tags", "no-artist" or "unreadable"
  };
  std::vector<File> files;
  std::int64_t total = 0;
  std::int64_t offset = 0;
};

struct ControlLibrary {
  ControlLibraryStatus status;
  std::optional<ControlLibraryResults> results;
  std::optional<ControlLibraryLeftOut> leftOut;
};


}  // namespace ondrel
