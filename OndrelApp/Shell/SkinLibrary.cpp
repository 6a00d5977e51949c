/*
 * Loads the default skin while the launch waits, then carries out each later change of skin as a
 * coroutine that loads first and touches the current skin last. A request draws its number from
 * requestToken_ when it is called and compares it again after each wait, so a number that is no
 * longer the newest ends the request without a change. The default skin stays in base_ as the
 * fallback handed to each load. Shipped skins are listed once in make(), while the user's folder
 * is read afresh on each listing.
 */
#include "OndrelApp/Shell/SkinLibrary.h"

#include <algorithm>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// Changes only the ASCII letters, whatever the locale: 'W' (87) becomes 'w' (119), and the bytes
// of a multi-byte UTF-8 letter pass through untouched.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// The default skin's load started by prefetchDefault(), until make() takes it.
struct DefaultPrefetch {
  std::mutex mutex;
  fs::path file;
  // Doubles as the state: valid() holds from the start of a load until make() moves it out. `file`
  // tells which default skin it belongs to.
  std::future<Skin> skin;
};

DefaultPrefetch& defaultPrefetch() {
  static DefaultPrefetch prefetch;
  return prefetch;
}

fs::path defaultFileIn(const fs::path& builtInFolder) {
  return builtInFolder / (std::string(SkinLibrary::defaultSkinName) + ".wsz");
}

}  // namespace

void SkinLibrary::prefetchDefault(const fs::path& builtInFolder) {
  DefaultPrefetch& prefetch = defaultPrefetch();
  std::lock_guard lock(prefetch.mutex);
  // A load nobody has taken yet is kept. Assigning over a future from std::async would block here
  // until that load had ended.
  if (prefetch.skin.valid()) return;
  prefetch.file = defaultFileIn(builtInFolder);
  std::error_code ec;
  // A missing file is reported by make(), as without a prefetch.
  if (!fs::is_regular_file(prefetch.file, ec)) return;
  // The path is copied into the thread, which reads it without the lock. An exception from the
  // load waits in the future until get() rethrows it in make().
  prefetch.skin = std::async(std::launch::async, [file = prefetch.file] { return Skin::load(URL::fileURL(file.string())); });
}

fs::path SkinLibrary::builtInFolder(const fs::path& executable) {
  // Purely textual, so the folder need not exist: /usr/bin/Ondrel gives
  // /usr/bin/../share/ondrel/Skins, which becomes /usr/share/ondrel/Skins.
  return (executable.parent_path() / ".." / "share" / "ondrel" / "Skins").lexically_normal();
}

fs::path SkinLibrary::builtInFolder() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  return builtInFolder(ec ? fs::path("/usr/bin/Ondrel") : executable);
}

std::string SkinLibrary::describe(const SkinError& error) {
  switch (error.code()) {
    case SkinError::unreadableArchive:
      return "The file is not a skin archive that can be read.";
    case SkinError::noSkinImages:
      return "The archive holds no skin images.";
    case SkinError::tooLarge:
      return "The archive is larger than a skin can be.";
    case SkinError::tooCostly:
      return "The archive takes too much work to read.";
    case SkinError::tooSlow:
      return "The archive takes too long to read.";
  }
  return "The skin could not be loaded.";
}

std::shared_ptr<SkinLibrary> SkinLibrary::make(fs::path folder, const fs::path& builtInFolder) {
  const std::string fileName = std::string(defaultSkinName) + ".wsz";
  const fs::path defaultFile = defaultFileIn(builtInFolder);
  std::future<Skin> prefetched;
  {
    DefaultPrefetch& prefetch = defaultPrefetch();
    std::lock_guard lock(prefetch.mutex);
    // A prefetch from another folder is left where it is and the skin is loaded afresh. The lock
    // covers only this move, not the wait for the load in get() below.
    if (prefetch.skin.valid() && prefetch.file == defaultFile) prefetched = std::move(prefetch.skin);
  }
  std::error_code ec;
  if (!fs::is_regular_file(defaultFile, ec))
    throw LaunchStop(fmt::format(
        "Default skin missing from the app bundle. {} was looked for in {}; build the player with "
        "\"bash scripts/run.sh\", which paints the default skin into the build tree.",
        fileName, builtInFolder.string()));
  std::optional<Skin> base;
  try {
    // get() blocks until the prefetch has ended and rethrows its failure, so both ways of loading
    // end in the same handlers.
    base = prefetched.valid() ? prefetched.get() : Skin::load(URL::fileURL(defaultFile.string()));
  } catch (const SkinError& e) {
    throw LaunchStop("Default skin failed to load: " + describe(e));
  } catch (const std::exception& e) {
    throw LaunchStop(std::string("Default skin failed to load: ") + e.what());
  }

  std::vector<fs::path> shipped;
  // A listing error only cuts the list short; the launch goes on with the skins found so far.
  for (fs::directory_iterator it(builtInFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() == ".wsz" && path.filename() != fileName) shipped.push_back(path);
  }
  std::sort(shipped.begin(), shipped.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<URL> builtIn;
  for (const fs::path& path : shipped) builtIn.push_back(URL::fileURL(path.string()));

  fs::create_directories(folder, ec);  // a failure shows later as an empty or failing folder
  // The constructor is private, which rules out std::make_shared. A shared_ptr must own the
  // library because select() and install() call shared_from_this().
  return std::shared_ptr<SkinLibrary>(new SkinLibrary(std::move(*base), std::move(folder), std::move(builtIn)));
}

// base_ is declared before current_, so it is copied from `base` before `base` is moved away;
// swapping the two members would break this.
SkinLibrary::SkinLibrary(Skin base, fs::path folder, std::vector<URL> builtIn)
    : base_(base), folder_(std::move(folder)), builtIn_(std::move(builtIn)), current_(std::move(base)) {
  // Captures the stop flag rather than `this`, so a load can outlive the library. All loads share
  // the flag, and it is not reset once stopLoads() has set it.
  loader = [stop = std::shared_ptr<const std::atomic<bool>>(stopping_)](URL url, std::optional<Skin> fallback) {
    return Skin::loadInBackground(std::move(url), std::move(fallback), stop);
  };
}

// Draws no request number, so a load already under way can still replace this skin when it
// finishes.
void SkinLibrary::setCurrent(Skin skin, std::optional<URL> url) {
  current_ = std::move(skin);
  currentURL_ = std::move(url);
}

std::optional<URL> SkinLibrary::resolve(std::string_view reference) const {
  constexpr std::string_view prefix = "builtin:";
  if (reference.starts_with(prefix)) {
    const std::string_view name = reference.substr(prefix.size());
    for (const URL& url : builtIn_)
      if (url.deletingPathExtensionName() == name) return url;
    // A shipped skin that is gone gives none, whereas a path is returned without checking that the
    // file exists.
    return std::nullopt;
  }
  return URL::fileURL(std::string(reference));
}

std::optional<std::string> SkinLibrary::reference(const std::optional<URL>& url) const {
  if (!url) return std::nullopt;
  // Compares the whole URL, not the name, so an installed skin named like a shipped one keeps its
  // path as reference.
  if (std::find(builtIn_.begin(), builtIn_.end(), *url) != builtIn_.end())
    return "builtin:" + url->deletingPathExtensionName();
  return url->path();
}

std::vector<URL> SkinLibrary::installed() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
    if (lowercased(it->path().extension().string()) == ".wsz") names.push_back(it->path().filename().string());
  // An error midway drops the names already gathered, so a partial list is never returned.
  if (ec) return {};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return localizedStandardCompare(a, b) < 0; });
  std::vector<URL> urls;
  for (const std::string& name : names) urls.push_back(URL::fileURL((folder_ / name).string()));
  return urls;
}

std::vector<SkinLibrary::Choice> SkinLibrary::choices() const {
  std::vector<Choice> out{{std::string(defaultSkinName), std::nullopt}};
  for (const URL& url : builtIn_) out.push_back({url.deletingPathExtensionName(), url});
  for (const URL& url : installed()) out.push_back({url.deletingPathExtensionName(), url});
  return out;
}

Task<std::optional<Skin>> SkinLibrary::select(std::optional<URL> url) {
  // Counted for the default skin too: if a load holds 1 and the default is then chosen as 2, the
  // load finds 1 != 2 and gives none.
  const std::uint64_t token = ++requestToken_;
  if (!url) {
    current_ = base_;
    currentURL_.reset();
    // Nothing suspends here, so nothing can overtake it.
    return [](Skin skin) -> Task<std::optional<Skin>> { co_return skin; }(base_);
  }
  return selecting(shared_from_this(), std::move(*url), token);
}

// Static with parameters by value: the coroutine keeps its own copies, and `self` keeps the
// library alive while it is suspended.
Task<std::optional<Skin>> SkinLibrary::selecting(std::shared_ptr<SkinLibrary> self, URL url, std::uint64_t token) {
  Task<Skin> load = self->loader(url, self->base_);
  Skin skin = co_await std::move(load);
  // A failed load throws at the co_await above, so neither a failure nor an overtaken request
  // reaches the assignments below.
  if (token != self->requestToken_) co_return std::nullopt;
  self->current_ = skin;
  self->currentURL_ = std::move(url);
  co_return skin;
}

Task<std::optional<Skin>> SkinLibrary::install(URL archive) {
  return installing(shared_from_this(), std::move(archive), ++requestToken_);
}

Task<std::optional<Skin>> SkinLibrary::installing(std::shared_ptr<SkinLibrary> self, URL archive,
                                                  std::uint64_t token) {
  Task<Skin> load = self->loader(archive, self->base_);
  Skin skin = co_await std::move(load);
  if (token != self->requestToken_) co_return std::nullopt;
  const URL destination = URL::fileURL((self->folder_ / archive.lastPathComponent()).string());
  // Both sides are standardized so that another spelling of the same path is not taken for a
  // different file and copied onto itself.
  if (archive.standardized() != destination.standardized()) {
    // The copy goes to "<UUID>.partial" in the folder and is renamed over the destination, so a
    // skin of the same name is replaced in one step and no half-copied archive is ever listed. It
    // runs on a worker: the main thread goes on while the file is copied.
    auto copying = inBackground([source = archive.path(), target = destination.path()] {
      copyFileAtomically(source, target, {.temporaryName = UUID::random().uuidString() + ".partial"});
    });
    co_await copying;
    // The copy was a second wait, so the number is checked again. An install overtaken here leaves
    // its archive in the folder but not as the current skin.
    if (token != self->requestToken_) co_return std::nullopt;
  }
  self->current_ = skin;
  self->currentURL_ = destination;
  co_return skin;
}

}  // namespace ondrel
