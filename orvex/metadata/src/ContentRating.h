// A content rating of a catalogue item in one country.
#pragma once

#include <string>
#include <vector>

namespace orvex::protocol::metadata {
class ContentRating;
}

namespace orvex::metadata {

struct ContentRating {
    std::string country;
    std::vector<std::string> tags;

    static ContentRating from(const protocol::metadata::ContentRating& message);
};

}  // namespace orvex::metadata
