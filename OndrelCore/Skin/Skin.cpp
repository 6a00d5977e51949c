// Skin loading: the archive's wanted files, sheets decoded in the declared order (".bmp" before
// ".png"), the fallback's sheets for the missing ones, the text files, the gen sheet's font.
#include "OndrelCore/Skin/Skin.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "OndrelCore/Skin/SkinArchive.h"
#include "OndrelCore/Skin/SheetDecoder.h"
#include "OndrelCore/Skin/VisColors.h"

namespace ondrel {

struct Skin::Contents {
  std::string name;
  PlaylistStyle playlistStyle;
  std::vector<PlaylistStyle::RGB> visColors;
  GenFont genFont;
  std::map<SkinRegion::Window, WindowShape> shapes;
  std::array<QImage, allSkinSheets.size()> sheets;  // a null image: the skin lacks that sheet

  mutable std::mutex lock;
  mutable std::unordered_map<Sprite, QImage> sprites;  // guarded by lock

  const QImage& sheet(SkinSheet s) const noexcept { return sheets[static_cast<std::size_t>(s)]; }
  QImage& sheet(SkinSheet s) noexcept { return sheets[static_cast<std::size_t>(s)]; }
};

namespace {

// The part of the rectangle inside the sheet, copied; null when nothing of it is inside.
QImage crop(const QImage& sheet, const Sprite& sprite) {
  const int x0 = std::max(sprite.x, 0);
  const int y0 = std::max(sprite.y, 0);
  const long long x1 = std::min<long long>(static_cast<long long>(sprite.x) + sprite.width, sheet.width());
  const long long y1 = std::min<long long>(static_cast<long long>(sprite.y) + sprite.height, sheet.height());
  if (x0 >= x1 || y0 >= y1) return {};
  const int width = static_cast<int>(x1 - x0);
  const int height = static_cast<int>(y1 - y0);
  // Copied row by row from the shared sheet through const access only, so that threads cropping
  // the same sheet never detach it.
  QImage image(width, height, sheet.format());
  if (image.isNull()) return {};
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.scanLine(y), sheet.constScanLine(y0 + y) + static_cast<std::size_t>(x0) * 4,
                rowBytes);
  }
  return image;
}

// The sheet whose ".bmp" or ".png" file this is, else none.
std::optional<SkinSheet> sheetOfFile(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot);
  if (extension != ".bmp" && extension != ".png") return std::nullopt;
  return skinSheet(name.substr(0, dot));
}

}  // namespace

const std::set<std::string, std::less<>>& Skin::wantedFiles() {
  static const auto names = [] {
    std::set<std::string, std::less<>> set;
    for (SkinSheet sheet : allSkinSheets) {
      set.insert(std::string(rawValue(sheet)) + ".bmp");
      set.insert(std::string(rawValue(sheet)) + ".png");
    }
    set.insert("pledit.txt");
    set.insert("viscolor.txt");
    set.insert("region.txt");
    return set;
  }();
  return names;
}

Skin::PixelSize Skin::minimumSize(SkinSheet sheet) noexcept {
  switch (sheet) {
    case SkinSheet::main: return {275, 116};
    case SkinSheet::titlebar: return {344, 86};
    case SkinSheet::cbuttons: return {136, 36};
    case SkinSheet::numbers: return {99, 13};
    case SkinSheet::numsEx: return {108, 13};
    case SkinSheet::text: return {155, 18};
    case SkinSheet::posbar: return {307, 10};
    case SkinSheet::volume: return {68, 433};
    case SkinSheet::balance: return {47, 433};
    case SkinSheet::monoster: return {56, 24};
    case SkinSheet::playpaus: return {42, 9};
    case SkinSheet::shufrep: return {92, 85};
    case SkinSheet::pledit: return {280, 186};
    case SkinSheet::eqmain: return {275, 315};
    case SkinSheet::eqEx: return {275, 56};
    case SkinSheet::gen: return {194, 109};
  }
  return {};
}

Skin::Skin(std::shared_ptr<const Contents> contents) noexcept : contents_(std::move(contents)) {}

Skin Skin::load(const URL& url, const std::optional<Skin>& fallback, const SkinArchive::Budget& budget) {
  // Sheet files are decoded while the archive is still being read; the text files are kept.
  SheetDecoder decoder;
  SkinArchive archive;
  SkinArchive::read(url, wantedFiles(), [&](std::string name, std::string bytes) {
    if (auto sheet = sheetOfFile(name)) {
      decoder.add(std::move(name), *sheet, std::move(bytes));
    } else {
      archive.files[std::move(name)] = std::move(bytes);
    }
  }, budget);
  const std::map<std::string, QImage> decoded = decoder.finish();

  auto contents = std::make_shared<Contents>();
  for (SkinSheet sheet : allSkinSheets) {
    // The ".bmp" when the archive has one (even when it did not decode), else the ".png".
    const std::string base(rawValue(sheet));
    auto file = decoded.find(base + ".bmp");
    if (file == decoded.end()) file = decoded.find(base + ".png");
    if (file != decoded.end()) contents->sheet(sheet) = file->second;
  }
  if (std::all_of(contents->sheets.begin(), contents->sheets.end(),
                  [](const QImage& image) { return image.isNull(); })) {
    throw SkinError(SkinError::noSkinImages);
  }

  if (contents->sheet(SkinSheet::balance).isNull()) {
    contents->sheet(SkinSheet::balance) = contents->sheet(SkinSheet::volume);
  }
  if (fallback) {
    for (SkinSheet sheet : allSkinSheets) {
      if (sheet == SkinSheet::numsEx || !contents->sheet(sheet).isNull()) continue;
      contents->sheet(sheet) = fallback->contents_->sheet(sheet);
    }
  }

  if (!contents->sheet(SkinSheet::gen).isNull()) {
    auto [font, image] = GenFont::scan(contents->sheet(SkinSheet::gen));
    contents->genFont = std::move(font);
    contents->sheet(SkinSheet::gen) = std::move(image);
  }

  auto pledit = archive.text("pledit.txt");
  contents->playlistStyle = pledit ? PlaylistStyle::parse(*pledit) : PlaylistStyle::defaultStyle();
  std::optional<std::vector<PlaylistStyle::RGB>> colours;
  if (auto viscolor = archive.text("viscolor.txt")) colours = VisColors::parse(*viscolor);
  contents->visColors = colours ? std::move(*colours)
                                : std::vector<PlaylistStyle::RGB>(VisColors::base().begin(),
                                                                  VisColors::base().end());
  if (auto region = archive.text("region.txt")) contents->shapes = SkinRegion::parse(*region);
  contents->name = url.deletingPathExtensionName();
  return Skin(std::move(contents));
}

Task<Skin> Skin::loadInBackground(URL url, std::optional<Skin> fallback, std::shared_ptr<const std::atomic<bool>> stop) {
  // The awaiter is a named local: GCC 12 destroys a temporary awaiter that holds non-trivial
  // captures twice.
  auto work = inBackground([url, fallback, stop] {
    SkinArchive::Budget budget;
    if (stop) budget.cancelled = [stop] { return stop->load(); };
    return load(url, fallback, budget);
  });
  co_return co_await work;
}

QImage Skin::image(const Sprite& sprite) const {
  const Contents& c = *contents_;
  {
    std::lock_guard guard(c.lock);
    if (auto it = c.sprites.find(sprite); it != c.sprites.end()) return it->second;
  }
  const QImage& sheet = c.sheet(sprite.sheet);
  if (sheet.isNull()) return {};
  QImage image = crop(sheet, sprite);
  if (image.isNull()) return {};
  std::lock_guard guard(c.lock);
  c.sprites[sprite] = image;
  return image;
}

bool Skin::provides(SkinSheet sheet) const noexcept { return !contents_->sheet(sheet).isNull(); }

const std::string& Skin::name() const noexcept { return contents_->name; }
const PlaylistStyle& Skin::playlistStyle() const noexcept { return contents_->playlistStyle; }
const std::vector<PlaylistStyle::RGB>& Skin::visColors() const noexcept { return contents_->visColors; }
const GenFont& Skin::genFont() const noexcept { return contents_->genFont; }
const std::map<SkinRegion::Window, WindowShape>& Skin::shapes() const noexcept {
  return contents_->shapes;
}

}  // namespace ondrel
