// The application's start of the control API: on the socket path from ONDREL_CONTROL_SOCKET when
// it is set (any value), else the default path. A server that cannot start is logged
// ("Control API unavailable: <error>") and the application goes on without a control API.
//
// Main thread. Never throws but std::bad_alloc.
#pragma once

#include <memory>

#include "OndrelApp/Control/ControlAPI.h"

namespace ondrel {

std::shared_ptr<ControlAPI> startControlAPI(ControlAPI::Parts parts);

}  // namespace ondrel
