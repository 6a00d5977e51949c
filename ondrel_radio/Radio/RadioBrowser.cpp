/*
 * Turns folder ids and searches into directory requests and the JSON answers into menu entries or
 * stations. data() builds the address and runs the request with libcurl on the calling thread,
 * parse() decodes the text, and counts() or stations() filters it. Failed transfers, bad statuses
 * and malformed answers surface as RadioBrowser::Error. The methods are const and share no state
 * between requests, so countClick() can work on a copy in the shared pool.
 */
#include "ondrel_radio/Radio/RadioBrowser.h"

#include "ondrel_radio/Radio/Http.h"
#include "ondrel_radio/Radio/SerialQueue.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unicode/coll.h>
#include <unicode/unistr.h>

namespace radio {

namespace {

// State of one request, handed to both libcurl callbacks. tooLarge and the idle watch's expired
// flag tell data() why a callback aborted, which libcurl's result code alone would not.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    Http::IdleWatch idle;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before appending, so body never grows past maxAnswer, 8 << 20 = 8388608 bytes.
    // Returning fewer bytes than were handed over makes libcurl abort the transfer.
    if (t->body.size() + n > RadioBrowser::maxAnswer) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data arrives, so a
// stalled server is noticed.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->idle.check(received) ? 1 : 0;
}

std::vector<std::pair<std::string, std::string>> counts(const nlohmann::json& list, bool countries)
{
    // Strict: one bad element fails the request.
    if (!list.is_array())
        throw RadioBrowser::Error("the directory's answer is not a list");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : list) {
        if (!e.is_object())
            throw RadioBrowser::Error("the directory's answer holds a bad entry");
        auto name = e.find("name");
        auto count = e.find("stationcount");
        auto iso = e.find("iso_3166_1");
        if (name == e.end() || !name->is_string() || count == e.end() || !count->is_number_integer()
            || (iso != e.end() && !iso->is_null() && !iso->is_string()))
            throw RadioBrowser::Error("the directory's answer holds a bad entry");
        std::string code = iso != e.end() && iso->is_string() ? iso->get<std::string>() : "";
        // A country needs a code, since its folder id is built from it, and more than 4 stations:
        // 4 is dropped, 5 is kept. Tags skip both tests.
        if (countries && (code.empty() || count->get<int64_t>() <= 4))
            continue;
        out.emplace_back(name->get<std::string>(), code);
    }
    return out;
}

} // namespace

std::string RadioBrowser::data(const std::string& path, const Query& query) const
{
    // No slash is added between base_ and path, so the base address has to end with one.
    std::string url = base_ + path;
    char sep = '?';
    for (const auto& [key, value] : query) {
        url += sep + key + "=" + Http::escape(value);
        sep = '&';
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw Error("can't make a request");
    Transfer t{.idle = {.limit = Http::directoryTimeout()}};
    char error[CURL_ERROR_SIZE] = {};
    Http::configure(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, long(t.idle.limit.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &t);
    CURLcode result = curl_easy_perform(curl.get());
    // An abort by either callback comes back as a libcurl error too, so both flags are tested
    // before result to give the specific message.
    if (t.tooLarge)
        throw Error("the answer is larger than " + std::to_string(maxAnswer >> 20) + " MiB");
    if (t.idle.expired)
        throw Error("the request timed out");
    if (result != CURLE_OK)
        throw Error(error[0] ? error : curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw Error("the server answered " + std::to_string(status));
    return std::move(t.body);
}

namespace {
nlohmann::json parse(const std::string& body)
{
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw RadioBrowser::Error(std::string("the answer is not JSON: ") + e.what());
    }
}
} // namespace

// Unlike counts(), skips a record it can't use instead of failing. The directory applies the limit
// before the filters here run, so the result can hold fewer than limit_ stations, or none. The
// three keys set first replace any the caller passed.
std::vector<Station> RadioBrowser::stations(Query query) const
{
    query["reverse"] = "true";
    query["hidebroken"] = "true";
    query["limit"] = std::to_string(limit_);
    auto list = parse(data("stations/search", query));
    if (!list.is_array())
        throw Error("the directory's answer is not a list");
    std::vector<Station> kept;
    std::set<std::string> ids;
    for (const auto& record : list) {
        auto s = Station::decode(record);
        if (!s || s->hls)
            continue;
        std::string codec = s->codec;
        std::transform(codec.begin(), codec.end(), codec.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (codec != "MP3" && codec != "AAC" && codec != "AAC+")
            continue;
        if (!Http::isHttpUrl(s->url))
            continue;
        // insert() reports false for an id already kept, so the first usable record wins. Testing
        // this last keeps a rejected record from blocking a later one with the same id.
        if (!ids.insert(s->id).second)
            continue;
        kept.push_back(std::move(*s));
    }
    return kept;
}

void RadioBrowser::sortCountries(std::vector<std::pair<std::string, std::string>>& list)
{
    UErrorCode status = U_ZERO_ERROR;
    // The user's locale; the "C" locale's stand-in orders like ASCII, so it falls back to the root order.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()).starts_with("en_US_POSIX"))
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(list.begin(), list.end());
        return;
    }
    collator->setStrength(icu::Collator::SECONDARY); // case-insensitive
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Only the sort key loses the prefix: "The Gambia" sorts as "Gambia" but keeps its name.
    auto key = [](const std::string& name) {
        std::string_view v(name);
        if (v.substr(0, 4) == "The ")
            v.remove_prefix(4);
        return icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), int32_t(v.size())));
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        UErrorCode s = U_ZERO_ERROR;
        return collator->compare(key(a.first), key(b.first), s) == UCOL_LESS;
    });
}

// Ids handed out here come back as folder in a later call, so the prefixes and the substr()
// offsets must agree: "country:" is 8 characters, "genre:" 6, "search:" 7. An unknown id gives an
// empty list, not an error.
RadioBrowser::Found RadioBrowser::items(const std::optional<std::string>& folder) const
{
    using Items = std::vector<nlohmann::json>;
    auto entry = [](const std::string& id, const std::string& title, const char* kind) {
        return nlohmann::json{{"id", id}, {"title", title}, {"kind", kind}};
    };
    if (!folder)
        return Items{entry("popular", "Popular", "list"), entry("voted", "Most voted", "list"),
                     entry("countries", "Countries", "folder"), entry("genres", "Genres", "folder")};
    const std::string& id = *folder;
    if (id == "popular")
        return stations({{"order", "clickcount"}});
    if (id == "voted")
        return stations({{"order", "votes"}});
    if (id == "countries") {
        auto list = counts(parse(data("countries", {{"hidebroken", "true"}})), true);
        sortCountries(list);
        Items out;
        for (const auto& [name, code] : list)
            out.push_back(entry("country:" + code, name, "list"));
        return out;
    }
    if (id == "genres") {
        auto list = counts(parse(data("tags", {{"order", "stationcount"}, {"reverse", "true"}, {"hidebroken", "true"},
                                              {"limit", "200"}})),
                           false);
        Items out;
        for (const auto& [name, code] : list)
            out.push_back(entry("genre:" + name, name, "list"));
        return out;
    }
    if (id.starts_with("country:"))
        return stations({{"countrycode", id.substr(8)}, {"order", "clickcount"}});
    if (id.starts_with("genre:"))
        return stations({{"tag", id.substr(6)}, {"tagExact", "true"}, {"order", "clickcount"}});
    if (id.starts_with("search:"))
        return search(id.substr(7));
    return Items{};
}

RadioBrowser::Found RadioBrowser::search(const std::string& query) const
{
    return stations({{"name", query}, {"order", "clickcount"}});
}

// Returns the first record that decodes, or nullopt when none does. The codec, HLS and address
// filters of stations() don't apply here.
std::optional<Station> RadioBrowser::station(const std::string& id) const
{
    auto list = parse(data("stations/byuuid", {{"uuids", id}}));
    if (!list.is_array())
        throw Error("the directory's answer is not a list");
    for (const auto& record : list)
        if (auto s = Station::decode(record))
            return s;
    return std::nullopt;
}

// The task captures a copy of the browser and a finished path, so neither this object nor the
// station has to outlive the call. An exception leaving a pool thread would end the process.
void RadioBrowser::countClick(const Station& station) const
{
    // The id goes in as one escaped path segment, whatever it holds.
    TaskPool::shared().run([browser = *this, path = "url/" + Http::escape(station.id)] {
        try {
            (void)browser.data(path, {});
        } catch (const Error&) {
            // The click count is a courtesy to the directory; its outcome changes nothing here.
        }
    });
}

} // namespace radio
