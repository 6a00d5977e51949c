// The model behind the library window's three panes (artists, albums, tracks): the current
// catalogue, the search text and the artist and album selection, and which catalogue entries each
// pane lists.
//
// Threads: every member is used on the main thread. Each change starts a pane computation on a
// background worker over immutable copies; its result is published back on the main queue only
// while no later change has overtaken it (a generation token), so only the newest result is seen.
// No computation is cancelled; an overtaken one finishes and is dropped.
//
// Reading the panes: they index the catalogue they were computed from, which right after
// setCatalog() is not yet catalog(). Readers index only panesCatalog(), which always fits panes().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Library/LibraryCatalog.h"

namespace ondrel {

class LibraryBrowser {
 public:
  using Catalog = std::shared_ptr<const LibraryCatalog>;

  struct Panes {
    std::vector<std::size_t> artists;  // into the catalogue's artists
    std::vector<std::size_t> albums;   // into its albums
    std::vector<std::size_t> tracks;   // into its tracks
    friend bool operator==(const Panes&, const Panes&) = default;
  };

  // Computes the first panes at once, on the calling thread, without calling onChange.
  explicit LibraryBrowser(Catalog catalog);
  ~LibraryBrowser();
  LibraryBrowser(const LibraryBrowser&) = delete;
  LibraryBrowser& operator=(const LibraryBrowser&) = delete;

  const Catalog& catalog() const noexcept { return catalog_; }
  // Replaces the catalogue and always starts a computation, even for the same catalogue.
  void setCatalog(Catalog catalog);

  // The last published panes, and the catalogue they index.
  const Panes& panes() const noexcept { return panes_; }
  const Catalog& panesCatalog() const noexcept { return panesCatalog_; }

  const std::string& query() const noexcept { return query_; }
  // A different text starts a computation; an equal one does nothing.
  void setQuery(std::string query);

  const std::optional<LibraryItemID>& artist() const noexcept { return artist_; }
  // A different value clears the album selection and starts one computation.
  void setArtist(std::optional<LibraryItemID> artist);

  const std::optional<LibraryItemID>& album() const noexcept { return album_; }
  // A different value starts a computation; the artist is left alone.
  void setAlbum(std::optional<LibraryItemID> album);

  // Called on the main thread after new panes are published. Held strongly.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // True while the computation of the latest change has not published.
  bool isUpdating() const noexcept { return isUpdating_; }

  // The panes of the given inputs: every artist with a matching track; the albums of the selected
  // artist's matching tracks (or of all matching tracks when no listed artist is selected); the
  // matching tracks of the selected album, else artist, else all, in catalogue order. A selection
  // that is not listed, or of the wrong kind, filters nothing. Pure; any thread.
  static Panes panes(const LibraryCatalog& catalog, std::string_view query,
                     const std::optional<LibraryItemID>& artist, const std::optional<LibraryItemID>& album);

 private:
  // What a pending computation needs to publish; the browser clears `owner` when it goes away.
  struct Link {
    LibraryBrowser* owner;
  };
  void refresh();
  void publish(std::uint64_t token, Catalog catalog, Panes panes);

  Catalog catalog_;
  Panes panes_;
  Catalog panesCatalog_;
  std::string query_;
  std::optional<LibraryItemID> artist_;
  std::optional<LibraryItemID> album_;
  std::function<void()> onChange_;
  bool isUpdating_ = false;
  std::uint64_t token_ = 0;
  std::shared_ptr<Link> link_;
};

}  // namespace ondrel
