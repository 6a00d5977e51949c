// The main loop of a start with files. SIGINT and SIGTERM are blocked in every thread (the mask is
// set before any thread starts, so the worker pool and the sound server's thread inherit it); one
// watcher thread takes them with sigwait and posts the quit to the main queue, so the player is
// stopped on the main thread like any other command.
#include "OndrelApp/Shell/CommandLinePlayer.h"

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

bool isOutputError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const audio::AudioOutputError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The watcher wakes for this signal when the loop has ended, and returns.
constexpr int kWatcherStop = SIGUSR1;

}  // namespace

std::optional<URL> CommandLinePlayer::location(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  if (argument.rfind("file:", 0) == 0) return URL::parse(argument);
  std::error_code error;
  const auto absolute = std::filesystem::absolute(argument, error);
  if (error) return std::nullopt;
  return URL::fileURL(absolute.lexically_normal().string());
}

int CommandLinePlayer::run(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    std::cerr << "usage: Ondrel FILE|FOLDER|PLAYLIST...\n";
    return 2;
  }
  std::vector<URL> urls;
  for (const auto& argument : arguments) {
    if (auto url = location(argument))
      urls.push_back(std::move(*url));
    else
      std::cerr << "Ondrel: not a file location: " << argument << "\n";
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kWatcherStop);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  EventLoopMainQueue loop;
  MainQueue* previous = MainQueue::install(&loop);
  int status = 0;
  {
    auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>());
    std::uint64_t seed = 0;
    randomBytes(&seed, sizeof seed);
    auto playback = Playback::make(player, seed);
    bool played = false;

    auto finish = [&](int code) {
      status = code;
      player->stop();
      loop.quit();
    };
    // The end: stopped with no track change under way (the end of the list, or nothing playable).
    auto checkEnd = [&] {
      if (player->state() == PlaybackState::stopped && !playback->isChangingTrack()) finish(played ? 0 : 1);
    };
    playback->onError = [&](std::exception_ptr error, const URL& url) {
      // The file is named only when it is at fault, not when the sound server or output is.
      if (isOutputError(error))
        std::cerr << "Ondrel: " << errorText(error) << "\n";
      else
        std::cerr << "Ondrel: cannot play " << url.displayText() << ": " << errorText(error) << "\n";
      loop.post(checkEnd);
    };
    player->addObserver([&](const PlayerEvent& event) {
      if (event.kind == PlayerEvent::Kind::stateChanged && event.state == PlaybackState::playing) played = true;
      if (event.kind == PlayerEvent::Kind::trackChanged && player->track())
        std::cout << "Playing: " << player->track()->displayTitle() << std::endl;
      // Playback answers first (it registered first) and starts its advance; this check runs
      // after that advance either ended the list or began loading the next row.
      if (event.kind == PlayerEvent::Kind::trackFinished) loop.post(checkEnd);
      // Nothing here pauses: a pause means the sound server or the output went away (the player
      // logged why), and no one is there to press play again.
      if (event.kind == PlayerEvent::Kind::stateChanged && event.state == PlaybackState::paused) {
        std::cerr << "Ondrel: the sound output went away\n";
        loop.post([&finish] { finish(1); });
      }
    });

    std::thread watcher([&loop, &finish, signals] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == kWatcherStop) return;
        loop.post([&finish] { finish(0); });
      }
    });

    auto opened = [&](std::size_t count) {
      if (count == 0) {
        std::cerr << "Ondrel: nothing to play\n";
        finish(1);
        return;
      }
      checkEnd();
    };
    startDetached(
        [](std::shared_ptr<Playback> p, std::vector<URL> list, std::function<void(std::size_t)> done) -> Task<void> {
          const std::size_t count = co_await p->replace(std::move(list), true);
          done(count);
        }(playback, urls, opened),
        [&](std::exception_ptr error) {
          std::cerr << "Ondrel: " << errorText(error) << "\n";
          finish(1);
        });
    loop.run();
    pthread_kill(watcher.native_handle(), kWatcherStop);
    watcher.join();
  }
  // No sound server event may reach the queue once it is gone.
  audio::AudioDevices::shutdown();
  MainQueue::install(previous);
  return status;
}

}  // namespace ondrel
