/*
 * Turns a control API that cannot start into a null pointer, so callers must test the result
 * before using it.
 */
#include "OndrelApp/Control/ControlStartup.h"

#include <exception>

#include "OndrelControl/ControlPaths.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

std::shared_ptr<ControlAPI> startControlAPI(ControlAPI::Parts parts) {
  try {
    return ControlAPI::make(std::move(parts), configuredControlSocketPath());
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise catch this type as well.
    throw;
  } catch (const std::exception& error) {
    logError("Control API unavailable: {}", error.what());
    return nullptr;
  }
}

}  // namespace ondrel
