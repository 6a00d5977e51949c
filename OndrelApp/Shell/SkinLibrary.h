// Which skins the player can wear and which one it wears now: the default skin "Devezivu.wsz"
// shipped in share/ondrel/Skins beside the program, the other skins shipped there, and the skins
// the user installed into their skins folder. It turns a skin's location into a short reference
// for the settings ("builtin:<name>" for a shipped skin, else the file's path) and back, loads a
// chosen skin off the main thread, and installs an archive into the skins folder. When requests
// overlap, only the most recent one may change the current skin.
//
// Main thread. The decoding of an archive and an install's copy run on workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Skin/Skin.h"
#include "OndrelCore/Skin/SkinError.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class SkinLibrary : public std::enable_shared_from_this<SkinLibrary> {
 public:
  // The launch cannot go on: the default skin is missing or does not load.
  class LaunchStop : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct Choice {
    std::string name;
    std::optional<URL> url;  // none: the default skin
  };

  using Loader = std::function<Task<Skin>(URL, std::optional<Skin>)>;

  static constexpr std::string_view defaultSkinName = "Devezivu";

  // The shipped skins' folder: <folder of the executable>/../share/ondrel/Skins, for the running
  // program (found through /proc/self/exe) or for a given executable path.
  static std::filesystem::path builtInFolder();
  static std::filesystem::path builtInFolder(const std::filesystem::path& executable);

  // Loads the default skin from `builtInFolder` and lists the shipped skins; creates `folder` (a
  // failure is ignored). Throws LaunchStop when the default skin is missing ("Default skin missing
  // from the app bundle. ...") or does not load ("Default skin failed to load: ..."). Blocks.
  static std::shared_ptr<SkinLibrary> make(std::filesystem::path folder,
                                           const std::filesystem::path& builtInFolder = SkinLibrary::builtInFolder());
  // Starts loading the default skin from `builtInFolder` on a thread of its own, so that the load
  // overlaps the rest of the launch (after the application object is made: the pictures' readers are
  // Qt's); the next make() over the same folder takes that load's skin or failure instead of loading
  // again. At most once per process.
  static void prefetchDefault(const std::filesystem::path& builtInFolder);

  // A sentence for a skin that cannot be loaded.
  static std::string describe(const SkinError& error);

  const Skin& base() const noexcept { return base_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }
  // The shipped skins but the default one, by file name in plain ascending order.
  const std::vector<URL>& builtIn() const noexcept { return builtIn_; }
  const Skin& current() const noexcept { return current_; }
  // None while the default skin is current.
  const std::optional<URL>& currentURL() const noexcept { return currentURL_; }
  // Sets the current skin (the launch's own synchronous load of the stored skin).
  void setCurrent(Skin skin, std::optional<URL> url);

  // "builtin:<name>": the shipped skin of that name (never the default one); any other text: a path.
  std::optional<URL> resolve(std::string_view reference) const;
  std::optional<std::string> reference(const std::optional<URL>& url) const;
  // The ".wsz" files (any letter case) in the skins folder, in the file manager's order; empty
  // when the folder cannot be listed.
  std::vector<URL> installed() const;
  // ("Devezivu", none), then the shipped skins, then the installed ones.
  std::vector<Choice> choices() const;

  // Makes the skin at `url` (none: the default skin) current and gives it; none when a newer
  // request overtook this one. Throws the loader's SkinError (the current skin stays).
  Task<std::optional<Skin>> select(std::optional<URL> url);
  // Loads the archive, copies it into the skins folder (replacing a skin of the same file name;
  // nothing is copied when it lies there already) and makes it current. None when overtaken (then
  // nothing is copied). Throws the loader's SkinError, or std::system_error when the copy fails;
  // no temporary file is left behind either way.
  Task<std::optional<Skin>> install(URL archive);

  // Stops the readings of archives under way (they fail with CancellationError); the player
  // quits. Main thread.
  void stopLoads() noexcept { stopping_->store(true); }

  // How archives are loaded off the main thread (with the default skin as fallback, stopped by
  // stopLoads()); tests slow it.
  Loader loader;

 private:
  SkinLibrary(Skin base, std::filesystem::path folder, std::vector<URL> builtIn);
  static Task<std::optional<Skin>> selecting(std::shared_ptr<SkinLibrary> self, URL url, std::uint64_t token);
  static Task<std::optional<Skin>> installing(std::shared_ptr<SkinLibrary> self, URL archive, std::uint64_t token);

  Skin base_;
  std::filesystem::path folder_;
  std::vector<URL> builtIn_;
  Skin current_;
  std::optional<URL> currentURL_;
  std::uint64_t requestToken_ = 0;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ondrel
