// The built program as the host sees it: hello, ignored lines, the catalogue against a local
// directory, and the ways the program ends.
#include "OndrelTestPaths.h"
#include "Harness.h"

#include <gtest/gtest.h>

using namespace radio::test;

namespace {

// Builds one station entry that passes the plugin's filters as it stands: an http address, MP3,
// hls false. Tests override single keys through extra to make an entry fail in just one respect.
// The tags begin with an empty one and carry stray spaces, so the expected album "jazz" shows that
// the first tag with text is taken and trimmed.
json station(const std::string& id, const std::string& name, const std::string& url, json extra = json::object())
{
    json s = {{"stationuuid", id}, {"name", name}, {"url_resolved", url}, {"country", "Germany"},
              {"tags", ",  jazz ,blues"}, {"codec", "MP3"}, {"bitrate", 128}, {"hls", false}};
    // The merge overwrites keys already set, so {"country", nullptr} leaves the key present with a
    // null value instead of removing it.
    s.update(extra);
    return s;
}

std::string stationUuid(int n)
{
    // The text is 24 fixed characters and 12 digits, 36 in all, which fits in 40 with its ending
    // zero. For n = 1 it ends in "-000000000001".
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// A directory server with its routes file and request log.
struct Directory {
    // Made by mkdtemp, so each Directory has its own folder, and one test can't read the routes or
    // the log of another.
    std::filesystem::path folder = tempFolder("directory");
    json routes = json::object();
    std::unique_ptr<Server> server;

    // The routes file is written before the server starts, since the server is given its path. The
    // tls arguments go after the two paths.
    explicit Directory(const std::vector<std::string>& tls = {})
    {
        save();
        std::vector<std::string> args = {(folder / "routes.json").string(), (folder / "requests.log").string()};
        args.insert(args.end(), tls.begin(), tls.end());
        server = std::make_unique<Server>("directory.py", args);
    }
    // The server stops before the folder goes, because its routes file and log are in there.
    ~Directory() { server->stop(); std::filesystem::remove_all(folder); }
    // A change to routes has no effect until it is saved. Tests save again while the server runs
    // and expect the next request to be answered from the new file.
    void save() { writeFile(folder / "routes.json", routes.dump()); }
    std::string base(const std::string& scheme = "http") const
    {
        // Ends in a slash because the plugin appends the route to it: with
        // "countries?hidebroken=true" the server logs "GET /json/countries?hidebroken=true".
        return scheme + "://127.0.0.1:" + std::to_string(server->port()) + "/json/";
    }
    std::string requests() const { return readFile(folder / "requests.log"); }
};

// A route key holds the whole query, so the order of the parameters counts. They are sorted by
// name: countrycode goes before hidebroken, name between limit and order, and tag after reverse.
const std::string popularPath = "stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true";

} // namespace

TEST(RadioProgram, HelloThenIgnoresWhatItCannotUse)
{
    Plugin plugin({});
    auto hello = plugin.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (json{{"event", "hello"}, {"protocol", 1}, {"sample_rate", 44100.0}, {"channels", 2},
                            {"features", {"browse", "search"}}, {"names", {{"artist", "Country"}, {"album", "Genre"}}}}));
    // The JSON comparison above takes 44100 and 44100.0 as equal, so only the raw line can show
    // that the rate is written with its decimal point.
    EXPECT_NE(plugin.lines()[0].find("\"sample_rate\":44100.0"), std::string::npos);
    auto status = plugin.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (json{{"event", "status"}, {"text", "Pick a station in the Library window"}}));

    // None of these lines may cause an event: the next event read is compared whole with the
    // answer to the browse below, so a reply to one of them would fail there.
    for (std::string line : {"", "[]", "{\"command\": 5}", "{\"command\": \"search\"}",
                             "{\"command\": \"seek\", \"position_ms\": 1000}", "{\"command\": \"pause\"}",
                             "{\"command\": \"stop\"}", "not json"})
        plugin.send(line);
    // Sent as raw text with a carriage return at its end, so a host that ends lines with CRLF is
    // understood too.
    plugin.send("{\"command\": \"browse\"}\r");
    auto items = plugin.next();
    ASSERT_TRUE(items);
    // A browse without an id lists the top level and answers with a null id. A "list" holds
    // stations, while a "folder" holds more lists.
    EXPECT_EQ(*items, (json{{"event", "items"},
                            {"id", nullptr},
                            {"items",
                             {{{"id", "popular"}, {"title", "Popular"}, {"kind", "list"}},
                              {{"id", "voted"}, {"title", "Most voted"}, {"kind", "list"}},
                              {{"id", "countries"}, {"title", "Countries"}, {"kind", "folder"}},
                              {{"id", "genres"}, {"title", "Genres"}, {"kind", "folder"}}}}}));

    // Without a station and without a data folder, "play" only asks for one; "--data" as the last
    // argument names no folder.
    plugin.send(json{{"command", "play"}});
    EXPECT_EQ(plugin.next(), (json{{"event", "status"}, {"text", "Pick a station in the Library window"}}));
    // The end of the command pipe is the plugin's ordinary signal to quit, and it has 5 seconds to
    // do so.
    plugin.closeCommands();
    auto status2 = plugin.process().wait(5s);
    ASSERT_TRUE(status2);
    EXPECT_TRUE(WIFEXITED(*status2) && WEXITSTATUS(*status2) == 0);
}

TEST(RadioProgram, CataloguePathsFiltersAndOrder)
{
    Directory dir;
    // Only ids 1 and 6 survive. The others fall out for a missing address, hls given as 1 or as
    // true, the OGG codec, an ftp address, an id already listed and a bitrate that is text. A bad
    // bitrate costs just its own station, not the list. Id 6 shows that "aac+" and https pass and
    // that a null country becomes an empty artist.
    dir.routes[popularPath] = {{"body",
                            {station(stationUuid(1), " One\t", "http://a/1"),
                             {{"name", "no url"}, {"stationuuid", stationUuid(9)}},
                             station(stationUuid(2), "Hls", "http://a/2", {{"hls", 1}}),
                             station(stationUuid(3), "Hls2", "http://a/3", {{"hls", true}}),
                             station(stationUuid(4), "Ogg", "http://a/4", {{"codec", "OGG"}}),
                             station(stationUuid(5), "Ftp", "ftp://a/5"),
                             station(stationUuid(6), "Aacp", "https://a/6", {{"codec", "aac+"}, {"country", nullptr}}),
                             station(stationUuid(1), "Dup", "http://a/7"),
                             station(stationUuid(8), "Bad bitrate", "http://a/8", {{"bitrate", "x"}})}}};
    dir.routes["stations/search?hidebroken=true&limit=300&order=votes&reverse=true"] = {{"body", json::array()}};
    // The counts 4 and 5 stand on either side of the smallest number of stations that gets a
    // country listed, so "few" is dropped and "The Gambia" stays. "nocode" is dropped despite its
    // 40 stations, as its folder id would have no country code.
    dir.routes["countries?hidebroken=true"] = {
        {"body",
         {{{"name", "Germany"}, {"stationcount", 10}, {"iso_3166_1", "DE"}},
          {{"name", "The Gambia"}, {"stationcount", 5}, {"iso_3166_1", "GM"}},
          {{"name", "few"}, {"stationcount", 4}, {"iso_3166_1", "FW"}},
          {{"name", "nocode"}, {"stationcount", 40}},
          {{"name", "austria"}, {"stationcount", 7}, {"iso_3166_1", "AT"}},
          {{"name", "Zone 10"}, {"stationcount", 7}, {"iso_3166_1", "Z1"}},
          {{"name", "Zone 9"}, {"stationcount", 7}, {"iso_3166_1", "Z2"}}}}};
    dir.routes["tags?hidebroken=true&limit=200&order=stationcount&reverse=true"] = {
        {"body", {{{"name", "rock"}, {"stationcount", 9}}, {{"name", "ambient"}, {"stationcount", 3}}}}};
    // The id "country:DE" turns into countrycode=DE, and "genre:jazz" in the next route into
    // tag=jazz with tagExact=true.
    dir.routes["stations/search?countrycode=DE&hidebroken=true&limit=300&order=clickcount&reverse=true"] = {{"body", json::array()}};
    dir.routes["stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true&tag=jazz&tagExact=true"] = {{"body", json::array()}};
    // The query "a b&c" has to arrive as a%20b%26c. An unescaped & would end the name and begin
    // another parameter.
    dir.routes["stations/search?hidebroken=true&limit=300&name=a%20b%26c&order=clickcount&reverse=true"] = {
        {"body", {station(stationUuid(1), "One", "http://a/1")}}};
    dir.save();

    Plugin plugin({.env = {{"ONDREL_RADIO_DIRECTORY", dir.base()}}});
    plugin.greeted();
    // Sends one browse and waits for its answer before the next, so answers can't be mixed up.
    // Without an answer it records a failure and returns null JSON, on which the lookups below
    // give null instead of throwing, so the test runs on.
    auto browse = [&](const std::string& id) {
        plugin.send(json{{"command", "browse"}, {"id", id}});
        auto e = plugin.next("items");
        EXPECT_TRUE(e) << id;
        return e ? *e : json();
    };
    auto list = browse("popular");
    EXPECT_EQ(list["id"], "popular");
    EXPECT_FALSE(list.contains("error"));
    // The stations keep the directory's order. The title " One\t" comes out trimmed, and the
    // country and first tag fill the fields that hello named "Country" and "Genre".
    EXPECT_EQ(list["items"], (json{{{"id", stationUuid(1)}, {"title", "One"}, {"kind", "track"}, {"artist", "Germany"}, {"album", "jazz"}},
                                   {{"id", stationUuid(6)}, {"title", "Aacp"}, {"kind", "track"}, {"artist", ""}, {"album", "jazz"}}}));
    EXPECT_EQ(browse("voted")["items"], json::array());
    std::vector<std::string> titles;
    auto countries = browse("countries");
    for (const auto& item : countries["items"]) titles.push_back(item["title"]);
    // The order ignores case, so "austria" is first; it skips a leading "The", so Gambia comes
    // before Germany; and it compares digits as numbers, so 9 comes before 10.
    EXPECT_EQ(titles, (std::vector<std::string>{"austria", "The Gambia", "Germany", "Zone 9", "Zone 10"})) << countries;
    EXPECT_EQ(browse("genres")["items"], (json{{{"id", "genre:rock"}, {"title", "rock"}, {"kind", "list"}},
                                               {{"id", "genre:ambient"}, {"title", "ambient"}, {"kind", "list"}}}));
    // The answers to these two are not looked at; their requests are checked in the log at the
    // end.
    browse("country:DE");
    browse("genre:jazz");
    // An unknown id gets an empty list without an error, and the last check of this test shows
    // that the directory wasn't asked about it.
    auto unknown = browse("elsewhere");
    EXPECT_EQ(unknown, (json{{"event", "items"}, {"id", "elsewhere"}, {"items", json::array()}}));
    EXPECT_EQ(browse(stationUuid(1))["items"], json::array());

    plugin.send(json{{"command", "search"}, {"query", "a b&c"}});
    auto results = plugin.next("results");
    ASSERT_TRUE(results);
    // The id keeps the query as typed, without the escapes used in the request.
    EXPECT_EQ((*results)["id"], "search:a b&c");
    EXPECT_EQ((*results)["items"].size(), 1u);

    // Read after the last answer, when the requests behind the answers have been logged. Each line
    // is searched for as a part of the log, so only the first one also checks the agent name after
    // the tab.
    std::string log = dir.requests();
    for (std::string line : std::vector<std::string>{"GET /json/" + popularPath + " HTTP/1.1\tOndrel-Radio/0.1",
                             "GET /json/stations/search?hidebroken=true&limit=300&order=votes&reverse=true HTTP/1.1",
                             "GET /json/countries?hidebroken=true HTTP/1.1",
                             "GET /json/tags?hidebroken=true&limit=200&order=stationcount&reverse=true HTTP/1.1",
                             "GET /json/stations/search?countrycode=DE&hidebroken=true&limit=300&order=clickcount&reverse=true HTTP/1.1",
                             "GET /json/stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true&tag=jazz&tagExact=true HTTP/1.1",
                             "GET /json/stations/search?hidebroken=true&limit=300&name=a%20b%26c&order=clickcount&reverse=true HTTP/1.1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("elsewhere"), std::string::npos);
}

TEST(RadioProgram, DirectoryFailuresAndLoad)
{
    Directory dir;
    const std::string voted = "stations/search?hidebroken=true&limit=300&order=votes&reverse=true";
    // The short timeout is what ends the browse of the route that hangs.
    Plugin plugin({.env = {{"ONDREL_RADIO_DIRECTORY", dir.base()}, {"ONDREL_RADIO_DIRECTORY_TIMEOUT", "1"}}});
    plugin.greeted();
    struct Case { json answer; std::string folder; };
    // Five ways to fail: an error status with plain text, an error status whose body is a valid
    // empty list, JSON cut off in the middle, no answer at all, and a count of the wrong type. The
    // second shows that the status alone is enough to fail, even when the body could be read.
    std::vector<Case> cases = {
        {{{"status", 503}, {"body", "busy"}}, "popular"},
        {{{"status", 500}, {"body", json::array()}}, "voted"},
        {{{"body", "[{\"name\": "}}, "popular"},
        {{{"mode", "hang"}}, "voted"},
        {{{"body", {{{"name", "x"}, {"stationcount", "many"}}}}}, "genres"}, // one bad count spoils the list
    };
    // The three routes get the same answer in each round, so whichever folder the case names meets
    // the failure.
    for (const auto& c : cases) {
        dir.routes = json::object();
        dir.routes[popularPath] = c.answer;
        dir.routes[voted] = c.answer;
        dir.routes["tags?hidebroken=true&limit=200&order=stationcount&reverse=true"] = c.answer;
        dir.save();
        plugin.send(json{{"command", "browse"}, {"id", c.folder}});
        auto e = plugin.next("items");
        ASSERT_TRUE(e) << c.answer;
        // The host gets one text whatever the cause; the cause itself goes to the log, which the
        // next check looks at.
        EXPECT_EQ(*e, (json{{"event", "items"}, {"id", c.folder}, {"items", json::array()}, {"error", "Radio Browser didn't answer"}}))
            << c.answer;
        EXPECT_TRUE(plugin.logHas("browsing " + c.folder + ": ")) << c.answer;
    }
    // No route exists for this search, so a request the directory doesn't know fails as well. The
    // failed answer carries the query but no id, unlike a successful one.
    plugin.send(json{{"command", "search"}, {"query", "q"}});
    auto failed = plugin.next("results");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, (json{{"event", "results"}, {"query", "q"}, {"items", json::array()}, {"error", "Radio Browser didn't answer"}}));
    EXPECT_TRUE(plugin.logHas("searching: "));
    // An open of a folder the directory fails on: the cause in the log, and the plugin's status.
    dir.routes[popularPath] = {{"status", 503}, {"body", "busy"}};
    dir.save();
    plugin.send(json{{"command", "open"}, {"id", "popular"}});
    EXPECT_TRUE(plugin.logHas("opening popular: "));
    // A failed open has no list to attach an error to, so the user is told through a status event.
    EXPECT_EQ(plugin.next("status"), (json{{"event", "status"}, {"text", "That station isn't listed any more"}}));

    // An endless answer fails once it passes the size limit, and the plugin's memory stays bounded.
    dir.routes[popularPath] = {{"mode", "endless"}};
    dir.save();
    plugin.send(json{{"command", "browse"}, {"id", "popular"}});
    // The wait is long because the plugin fails only after it has received data up to its limit.
    auto endless = plugin.next("items", 30s);
    ASSERT_TRUE(endless);
    EXPECT_EQ((*endless)["error"], "Radio Browser didn't answer");
    // VmHWM is the peak resident memory of the process so far, in kB. It has to be read while the
    // plugin still runs, as the entry under /proc goes with the process.
    std::string statusFile = readFile("/proc/" + std::to_string(plugin.process().pid()) + "/status");
    auto at = statusFile.find("VmHWM:");
    ASSERT_NE(at, std::string::npos);
    // Skips the 6 characters of "VmHWM:"; stol passes over the blanks and stops at the unit. The
    // bound is 102400 kB, or 100 MB.
    EXPECT_LT(std::stol(statusFile.substr(at + 6)), 100 * 1024) << "kB at the peak";

    // 50 browses in flight against a slow directory: every answer arrives whole.
    dir.routes[popularPath] = {{"mode", "delay"}, {"seconds", 0.3}, {"body", {station(stationUuid(1), "One", "http://a/1")}}};
    dir.save();
    // The browses are all sent before the first answer is read, so they wait together. Even one
    // after another they would take about 50 × 0.3 = 15 seconds, less than the 20 that each wait
    // allows.
    for (int i = 0; i < 50; ++i)
        plugin.send(json{{"command", "browse"}, {"id", "popular"}});
    for (int i = 0; i < 50; ++i) {
        auto e = plugin.next("items", 20s);
        ASSERT_TRUE(e) << i;
        EXPECT_EQ((*e)["items"].size(), 1u);
    }
}

TEST(RadioProgram, TlsDirectoryIsTrustedOnlyWithItsCa)
{
    auto folder = tempFolder("tls");
    auto f = [&](const char* name) { return (folder / name).string(); };
    ASSERT_TRUE(run("cd '" + folder.string() + "' && "
                    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null && "
                    "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
                    "printf 'subjectAltName=IP:127.0.0.1' > ext && "
                    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext 2>/dev/null"));
    Directory dir({"--tls", f("server.pem"), f("server.key")});
    dir.routes[popularPath] = {{"body", {station(stationUuid(1), "One", "http://a/1")}}};
    dir.save();
    // Both rounds use the same server and route and differ only in the CA variable, so the failure
    // of the second can come only from the missing trust.
    for (bool trusted : {true, false}) {
        std::map<std::string, std::string> env = {{"ONDREL_RADIO_DIRECTORY", dir.base("https")}};
        if (trusted) env["ONDREL_RADIO_CA_FILE"] = f("ca.pem");
        Plugin plugin({.env = env});
        plugin.greeted();
        plugin.send(json{{"command", "browse"}, {"id", "popular"}});
        auto e = plugin.next("items");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->contains("error"), !trusted);
        EXPECT_EQ((*e)["items"].size(), trusted ? 1u : 0u);
    }
    std::filesystem::remove_all(folder);
}

TEST(RadioProgram, EndsWithStatusZero)
{
    // One directory serves both endings; its popular list never answers, which the second needs.
    Directory dir;
    dir.routes[popularPath] = {{"mode", "hang"}};
    dir.save();
    // The event pipe closed, then a command that emits: status 0, not the broken-pipe signal.
    {
        Plugin plugin({.env = {{"ONDREL_RADIO_DIRECTORY", dir.base()}}});
        plugin.greeted();
        plugin.closeEvents();
        // Without an id the answer is the fixed top level, so the plugin writes to the closed pipe
        // at once instead of waiting on the route that hangs.
        plugin.send(json{{"command", "browse"}});
        auto status = plugin.process().wait(5s);
        ASSERT_TRUE(status);
        // Death by a signal makes WIFEXITED false, so this tells a handled write error from
        // SIGPIPE.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    // The command pipe closed while a browse waits on a directory that never answers.
    {
        Plugin plugin({.env = {{"ONDREL_RADIO_DIRECTORY", dir.base()}}});
        plugin.greeted();
        plugin.send(json{{"command", "browse"}, {"id", "popular"}});
        // Waits until the request is in the server's log. Otherwise the pipe could close before
        // the browse had begun, and the test would show nothing about a request in flight.
        ASSERT_TRUE(waitFor([&] { return dir.requests().find("order=clickcount") != std::string::npos; }, 5s));
        plugin.closeCommands();
        auto status = plugin.process().wait(5s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        // The abandoned browse leaves no event behind, not even one with an error.
        EXPECT_FALSE(plugin.next(200ms));
    }
}

TEST(RadioProgram, ManifestBesideTheProgramIsOneTheHostAccepts)
{
    // Starts from the path of the built program, so this checks the folder as the build lays it
    // out: Plugins/radio, where the folder's name is also the manifest's id.
    auto folder = std::filesystem::path(ONDREL_RADIO_PROGRAM).parent_path();
    EXPECT_EQ(folder.filename(), "radio");
    EXPECT_EQ(folder.parent_path().filename(), "Plugins");
    // A missing file reads as empty text, which the parser rejects by throwing, so that fails the
    // test too.
    json manifest = json::parse(readFile(folder / "plugin.json"));
    EXPECT_EQ(manifest["id"], "radio");
    EXPECT_EQ(manifest["name"], "Radio");
    EXPECT_EQ(manifest["protocol"], 1);
    EXPECT_TRUE(manifest["version"].is_string() && !manifest["version"].get<std::string>().empty());
    EXPECT_TRUE(manifest["description"].is_string());
    std::string id = manifest["id"];
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }));
    ASSERT_EQ(manifest["executable"], "ondrel_radio");
    // Being there isn't enough: the file named by the manifest must be executable for the user who
    // runs the test.
    EXPECT_EQ(::access((folder / "ondrel_radio").c_str(), X_OK), 0);
}
