/*
 * Converts station records between the directory's JSON and Station, and derives the host's list
 * item from one. Decoding rejects a record by returning nothing rather than throwing, so a caller
 * can skip a bad record and keep the rest of the list.
 */
#include "ondrel_radio/Radio/Station.h"

#include "ondrel_radio/Radio/Http.h"

namespace radio {

namespace {

std::string trimBlanks(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// An optional text: missing or null gives "", another type fails.
bool optionalText(const nlohmann::json& o, const char* key, std::string& out)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

std::optional<Station> Station::decode(const nlohmann::json& o)
{
    if (!o.is_object())
        return std::nullopt;
    Station s;
    auto id = o.find("stationuuid");
    auto name = o.find("name");
    auto url = o.find("url_resolved");
    if (id == o.end() || !id->is_string() || name == o.end() || !name->is_string() || url == o.end()
        || !url->is_string())
        return std::nullopt;
    s.id = id->get<std::string>();
    s.name = trimBlanks(name->get<std::string>());
    s.url = url->get<std::string>();
    if (!Http::parsesAsUrl(s.url))
        return std::nullopt;
    std::string favicon;
    if (!optionalText(o, "favicon", favicon) || !optionalText(o, "country", s.country)
        || !optionalText(o, "tags", s.tags) || !optionalText(o, "codec", s.codec))
        return std::nullopt;
    // An empty address is stored as no favicon, so encode() leaves the key out.
    if (!favicon.empty())
        s.favicon = favicon;
    if (auto b = o.find("bitrate"); b != o.end() && !b->is_null()) {
        if (!b->is_number_integer())
            return std::nullopt;
        s.bitrate = b->get<int64_t>();
    }
    // Takes a boolean or a number, of which only 1 means true. Any other type leaves false instead
    // of rejecting the record, unlike bitrate.
    if (auto h = o.find("hls"); h != o.end()) {
        if (h->is_boolean())
            s.hls = h->get<bool>();
        else if (h->is_number_integer())
            s.hls = h->get<int64_t>() == 1;
    }
    return s;
}

// hls goes out as a boolean, which decode() accepts as well as a number.
nlohmann::json Station::encode() const
{
    nlohmann::json o = {{"stationuuid", id}, {"name", name}, {"url_resolved", url}, {"country", country},
                        {"tags", tags},      {"codec", codec}, {"bitrate", bitrate},  {"hls", hls}};
    if (favicon)
        o["favicon"] = *favicon;
    return o;
}

std::string Station::firstTag() const
{
    size_t start = 0;
    // start may equal tags.size(), where substr() still gives an empty text. For ", jazz,rock" the
    // first piece is empty, start becomes 1, and " jazz" is trimmed to "jazz".
    while (start <= tags.size()) {
        size_t comma = tags.find(',', start);
        if (comma == std::string::npos)
            comma = tags.size();
        std::string tag = trimBlanks(tags.substr(start, comma - start));
        if (!tag.empty())
            return tag;
        start = comma + 1;
    }
    return {};
}

nlohmann::json Station::item() const
{
    return {{"id", id}, {"title", name}, {"kind", "track"}, {"artist", country}, {"album", firstTag()}};
}

bool isStationId(const std::string& id)
{
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        // The hyphens follow groups of 8, 4, 4 and 4 digits: index 8, then 8 + 1 + 4 = 13, then 18
        // and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace radio
