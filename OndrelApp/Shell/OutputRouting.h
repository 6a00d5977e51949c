// The output routing's records that other parts of the application keep.
#pragma once

#include <string>

namespace ondrel {

class OutputRouting {
 public:
  // A preferred output device: its unique id (the sound server's sink name) and its display name.
  struct Choice {
    std::string uid;
    std::string name;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
};

}  // namespace ondrel
