// Shows library files in the desktop's file manager, all in one call; where no file manager
// answers, the first file's folder opens instead. Main thread.
#pragma once

#include <vector>

#include "Platform/Foundation/URL.h"

namespace ondrel {

void revealInFileManager(const std::vector<URL>& urls);

}  // namespace ondrel
