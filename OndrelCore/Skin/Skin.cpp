// Skin loading: the archive's wanted files, sheets decoded in the declared order (".bmp" before
// ".png"), the fallback's sheets for the missing ones, the text files, the gen sheet's font.
#include "OndrelCore/Skin/Skin.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "OndrelCore/Skin/SkinArchive.h"
#include "OndrelCore/Skin/SkinPictures.h"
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

// Decodes the sheets that have a file, on up to four threads at once for large skins: the sheets
// are independent, and decoding is most of a load's work. Missing or undecodable sheets stay null.
void decodeSheets(const std::array<const std::string*, allSkinSheets.size()>& files,
                  std::array<QImage, allSkinSheets.size()>& sheets) {
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;  // guarded by failureLock: the first error of any thread
  auto work = [&] {
    try {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        if (files[i] == nullptr) continue;
        const Skin::PixelSize minimum = Skin::minimumSize(allSkinSheets[i]);
        sheets[i] = skinpictures::decode(*files[i], minimum.width, minimum.height, Skin::maxSheetSide);
      }
    } catch (...) {
      std::lock_guard guard(failureLock);
      if (!failure) failure = std::current_exception();
      next = files.size();
    }
  };
  // A helper thread pays off only for about a mebibyte of pictures or more.
  std::size_t bytes = 0;
  for (const std::string* file : files) bytes += file != nullptr ? file->size() : 0;
  const std::size_t helpers =
      std::min<std::size_t>({3, bytes >> 20, std::thread::hardware_concurrency()});
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread decodes what is left.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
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

Skin Skin::load(const URL& url, const std::optional<Skin>& fallback) {
  const SkinArchive archive(url, wantedFiles());
  auto contents = std::make_shared<Contents>();

  std::array<const std::string*, allSkinSheets.size()> files{};
  for (SkinSheet sheet : allSkinSheets) {
    const std::string base(rawValue(sheet));
    auto file = archive.files.find(base + ".bmp");
    if (file == archive.files.end()) file = archive.files.find(base + ".png");
    if (file != archive.files.end()) files[static_cast<std::size_t>(sheet)] = &file->second;
  }
  decodeSheets(files, contents->sheets);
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

Task<Skin> Skin::loadInBackground(URL url, std::optional<Skin> fallback) {
  // The awaiter is a named local: GCC 12 destroys a temporary awaiter that holds non-trivial
  // captures twice.
  auto work = inBackground([url, fallback] { return load(url, fallback); });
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
