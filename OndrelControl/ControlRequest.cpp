#include "OndrelControl/ControlRequest.h"

#include "OndrelControl/JSONReading.h"

namespace ondrel::controljson {

void write(JSONWriter& w, const ControlRequest& r) {
  w.beginObject();
  member(w, "version", r.version);
  member(w, "action", r.action);
  member(w, "value", r.value);
  member(w, "query", r.query);
  member(w, "itemID", r.itemID);
  member(w, "itemIDs", r.itemIDs);
  member(w, "index", r.index);
  member(w, "enabled", r.enabled);
  member(w, "mode", r.mode);
  member(w, "offset", r.offset);
  member(w, "limit", r.limit);
  member(w, "paths", r.paths);
  member(w, "band", r.band);
  w.endObject();
}

// The order of the steps decides which failure is reported: the version before anything else,
// then the action, then the optional members in field order.
template <>
ControlRequest read<ControlRequest>(const Cursor& c) {
  ControlRequest r;
  r.version = c.version();
  r.action = c.string("action");
  r.value = c.optionalNumber("value");
  r.query = c.optionalString("query");
  r.itemID = c.optionalString("itemID");
  r.itemIDs = c.optionalStrings("itemIDs");
  r.index = c.optionalInteger("index");
  r.enabled = c.optionalBoolean("enabled");
  r.mode = c.optionalString("mode");
  r.offset = c.optionalInteger("offset");
  r.limit = c.optionalInteger("limit");
  r.paths = c.optionalStrings("paths");
  r.band = c.optionalInteger("band");
  return r;
}

}  // namespace ondrel::controljson
