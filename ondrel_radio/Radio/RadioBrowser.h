// The Radio Browser directory client: folder ids become directory requests, answers become the
// host's items or station records. Requests block the calling thread (a pool task).
#pragma once

#include "ondrel_radio/Radio/Station.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace radio {

class RadioBrowser {
public:
    // A failed request: transport error, time-out, bad status, an answer too large or undecodable.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Ready item dictionaries (folders and lists), or station records.
    using Found = std::variant<std::vector<nlohmann::json>, std::vector<Station>>;
    using Query = std::map<std::string, std::string>; // sorted by key, code-point order

    static constexpr size_t maxAnswer = 8 << 20;

    RadioBrowser(std::string base, int limit) : base_(std::move(base)), limit_(limit) {}

    // All may throw Error. Any thread.
    Found items(const std::optional<std::string>& folder) const;
    Found search(const std::string& query) const;
    std::optional<Station> station(const std::string& id) const;
    // Starts the click-count request on the pool and returns; its outcome is ignored.
    void countClick(const Station& station) const;

    std::vector<Station> stations(Query query) const;
    std::string data(const std::string& path, const Query& query) const;

    // Sorts country names as a file browser does, "The " skipped at the start.
    static void sortCountries(std::vector<std::pair<std::string, std::string>>& namesAndCodes);

private:
    std::string base_;
    int limit_;
};

} // namespace radio
