// A control request: one JSON object naming an action by its wire word, with the action's
// arguments in a fixed set of optional members. A plain value; copy it freely between threads.
//
// Written by encodeJSON: "version" and "action" always, then each present optional member in
// field order, compact; absent members are left out, never written as null. Throws
// ControlCodingError when `value` is not finite.
// Read by decodeJSON<ControlRequest>: "version" first (absent or null is 1; any other number fails
// with "Unsupported control version"; a non-number is a type failure), then "action" (a string,
// required), then each optional member in field order (null is absent). Unknown keys are ignored.
//
// The record checks no range, length or count: which members an action reads and what it accepts
// is the handler's business. `action` is text, so a word that names no action still reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OndrelControl/ControlAction.h"
#include "OndrelControl/ControlCoding.h"

namespace ondrel {

struct ControlRequest {
  std::int64_t version = 1;
  std::string action;
  std::optional<double> value;
  std::optional<std::string> query;
  std::optional<std::string> itemID;
  std::optional<std::vector<std::string>> itemIDs;
  std::optional<std::int64_t> index;
  std::optional<bool> enabled;
  std::optional<std::string> mode;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::int64_t> band;

  // Version 1 and no action; set the fields directly.
  ControlRequest() = default;
  // How a client builds a request: version 1, `action` the action's wire word, no arguments.
  explicit ControlRequest(ControlAction a) : action(rawValue(a)) {}
  ControlRequest(std::int64_t v, std::string a) : version(v), action(std::move(a)) {}
};

}  // namespace ondrel
