// The application's entry point.
#include <string>
#include <vector>

#include "OndrelApp/Shell/CommandLinePlayer.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return ondrel::CommandLinePlayer::run(arguments);
}
