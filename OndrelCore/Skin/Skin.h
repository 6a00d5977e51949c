// A loaded skin: the decoded sheets of a classic skin archive, its playlist colours and font, the
// visualizer palette, the general windows' title font and the window shapes, and a cache of the
// cropped sprite images.
//
// A Skin is a value made only by loading; it is immutable afterwards, and copies share one sprite
// cache. Pictures are QImages (include <QImage> to use image()).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OndrelCore/Skin/GenFont.h"
#include "OndrelCore/Skin/PlaylistStyle.h"
#include "OndrelCore/Skin/SkinArchive.h"
#include "OndrelCore/Skin/SkinError.h"
#include "OndrelCore/Skin/SkinRegion.h"
#include "OndrelCore/Skin/SkinSheet.h"
#include "OndrelCore/Skin/Sprite.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

class QImage;

namespace ondrel {

class Skin {
 public:
  struct PixelSize {
    int width = 0;
    int height = 0;
  };

  static constexpr int maxSheetSide = 2048;  // a sheet wider or higher is refused

  // The 35 lower-case names read from an archive: each sheet's ".bmp" and ".png", then
  // "pledit.txt", "viscolor.txt" and "region.txt". Thread-safe.
  static const std::set<std::string, std::less<>>& wantedFiles();
  // The size a sheet is padded to (transparent pixels right and below) when it is smaller.
  static PixelSize minimumSize(SkinSheet sheet) noexcept;

  // Loads the archive at `url`. Sheets the skin lacks (all but nums_ex) come from the fallback
  // when one is given; a missing balance sheet is first taken from the skin's own volume sheet.
  // Throws SkinError: unreadableArchive when the file is no ZIP archive, noSkinImages when no
  // sheet of its own decodes, tooLarge, tooCostly or tooSlow past the archive's limits and `budget`
  // (SkinArchive); CancellationError when the budget's cancellation asks. Any thread; blocks on
  // reading and decoding.
  static Skin load(const URL& url, const std::optional<Skin>& fallback = std::nullopt,
                   const SkinArchive::Budget& budget = {});
  // The same load on a background worker; resumes the awaiting task on the main queue with the
  // skin, or rethrows the load's error there. The reading stops (CancellationError) once `stop`
  // (when given) is set. Start and await it on the main thread.
  static Task<Skin> loadInBackground(URL url, std::optional<Skin> fallback,
                                     std::shared_ptr<const std::atomic<bool>> stop = nullptr);

  // The picture of the sprite's rectangle on its sheet (the part inside the sheet when the
  // rectangle reaches past it); a null image when the skin lacks the sheet or the rectangle lies
  // wholly outside it. Cropped once, then served from the cache. Any thread; the cache's lock is
  // held only for the lookup and the store.
  QImage image(const Sprite& sprite) const;
  // Whether the skin holds the sheet after loading (its own, or the fallback's). Any thread.
  bool provides(SkinSheet sheet) const noexcept;

  // The archive's file name without its extension.
  const std::string& name() const noexcept;
  const PlaylistStyle& playlistStyle() const noexcept;
  // Always 24 colours.
  const std::vector<PlaylistStyle::RGB>& visColors() const noexcept;
  const GenFont& genFont() const noexcept;
  // Windows without an entry are plain rectangles.
  const std::map<SkinRegion::Window, WindowShape>& shapes() const noexcept;

 private:
  struct Contents;
  explicit Skin(std::shared_ptr<const Contents> contents) noexcept;
  std::shared_ptr<const Contents> contents_;
};

}  // namespace ondrel
