// The audio graph under ThreadSanitizer: two hundred rounds of every main-thread operation while
// an output thread renders continuously. Exits non-zero on a race report (halt_on_error) or when the
// graph did not run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/GraphStress.h"

int main() {
  using namespace ondrel;
  const auto dir = testing::makeTempFolder("graph-tsan");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const auto path = dir / ("tone" + std::to_string(i) + ".wav");
    testing::writeWav(path, testing::sine(220.0 * (i + 1), 0.3, 6000 + 3000 * i, 44100, 2), 44100, 2);
    files.push_back(path.string());
  }
  testing::GraphStressResult result;
  {
    auto output = std::make_shared<testing::ThreadedOutput>();
    audio::AudioEngine engine(output);
    result = testing::runGraphStress(engine, files, 200);
  }
  std::filesystem::remove_all(dir);
  std::printf("audio graph: %lld render calls, %lld completions, %lld tap blocks\n",
              static_cast<long long>(result.renderCalls), static_cast<long long>(result.completions),
              static_cast<long long>(result.tapBlocks));
  return result.renderCalls > 0 && result.completions > 0 && result.tapBlocks > 0 ? 0 : 1;
}
