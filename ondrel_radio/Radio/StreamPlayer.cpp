/*
 * Plays one station: a detached thread fetches the address with libcurl, which hands over header
 * lines, then the body. The first body bytes make respond() check the status and set up the
 * metadata reader and decoder; from then on sound passes through both to the output, while titles
 * go there directly. mutex_ guards the state shared with stop(), and stopped_ is how either side
 * ends the transfer. The end is reported at most once, and not at all after stop().
 */
#include "ondrel_radio/Radio/StreamPlayer.h"

#include "ondrel_radio/Radio/Http.h"
#include "ondrel_radio/Radio/Output.h"

#include <algorithm>
#include <thread>

namespace radio {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

struct Progress {
    StreamPlayer* player;
    Http::IdleWatch idle;
};

} // namespace

// libcurl's C callbacks, with access to the player.
struct StreamPlayerCallbacks {
    // libcurl passes one header line per call. Returning 0 for it aborts the transfer.
    static size_t header(char* data, size_t size, size_t count, void* user)
    {
        auto* p = static_cast<StreamPlayer*>(user);
        std::lock_guard guard(p->mutex_);
        if (p->stopped_) return 0;
        p->header(std::string(data, size * count));
        return size * count;
    }
    static size_t body(char* data, size_t size, size_t count, void* user)
    {
        auto* p = static_cast<StreamPlayer*>(user);
        std::lock_guard guard(p->mutex_);
        if (p->stopped_) return 0;
        p->body(reinterpret_cast<const uint8_t*>(data), size * count);
        // Read again because the call may have ended the player over a bad status or a decoder
        // problem; 0 then aborts the transfer at once.
        return p->stopped_ ? 0 : size * count;
    }
    static int progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
    {
        auto* watch = static_cast<Progress*>(user);
        {
            std::lock_guard guard(watch->player->mutex_);
            // Lets stop() end the transfer even while the station sends nothing.
            if (watch->player->stopped_) return 1;
        }
        return watch->idle.check(received) ? 1 : 0;
    }
};

StreamPlayer::StreamPlayer(std::string url, Output& output, int64_t generation)
    : url_(std::move(url)), output_(output), generation_(generation)
{
}

// A type without "aac" in it, a missing one included, is taken as MP3; "audio/aacp" gives ADTS.
StreamDecoder::Type StreamPlayer::typeFor(const std::string& mime)
{
    return lower(mime).find("aac") != std::string::npos ? StreamDecoder::Type::adts : StreamDecoder::Type::mp3;
}

void StreamPlayer::start()
{
    // The thread holds a reference, so the player lives at least until run() returns. A shared_ptr
    // must already own the player when start() is called.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

// Waits for a header or body callback in progress, since those hold mutex_ throughout. Once it
// returns, no further sound is pushed.
void StreamPlayer::stop()
{
    std::lock_guard guard(mutex_);
    stopped_ = true;
}

// Called with mutex_ held, so onEnd runs under that lock. Setting stopped_ first turns later calls
// into no-ops.
void StreamPlayer::end(const std::string& reason)
{
    if (stopped_) return;
    stopped_ = true;
    if (onEnd) onEnd(reason);
}

void StreamPlayer::header(const std::string& line)
{
    // A new status line starts a new header block (a redirect's or the final response's).
    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
        metaint_.reset();
        return;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return;
    if (lower(trim(line.substr(0, colon))) == "icy-metaint")
        metaint_ = trim(line.substr(colon + 1));
}

void StreamPlayer::respond()
{
    responded_ = true;
    auto* curl = static_cast<CURL*>(curl_);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        end("the server answered " + std::to_string(status));
        return;
    }
    auto interval = metaint_ ? IcyReader::interval(*metaint_) : std::nullopt;
    icy_ = IcyReader(interval);
    char* mime = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &mime);
    Output* output = &output_;
    int64_t generation = generation_;
    decoder_ = std::make_unique<StreamDecoder>(typeFor(mime ? mime : ""), [output, generation](std::vector<uint8_t> pcm) {
        output->push(std::move(pcm), generation);
    });
}

void StreamPlayer::body(const uint8_t* data, size_t size)
{
    if (!responded_) respond();
    if (stopped_ || !decoder_) return;
    icy_.read(
        data, size, [&](const uint8_t* sound, size_t n) { decoder_->parse(sound, n); },
        [&](const std::string& title) { output_.pushTitle(title, generation_); });
    if (decoder_->problem())
        end(*decoder_->problem());
}

void StreamPlayer::run()
{
    if (!Http::isHttpUrl(url_)) {
        // Only http and https are fetched: any other address never reaches the network library.
        std::lock_guard guard(mutex_);
        end("the server answered 0");
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        std::lock_guard guard(mutex_);
        end("the server answered 0");
        return;
    }
    // respond() reads the status and content type through this handle.
    curl_ = curl;
    auto timeout = Http::streamTimeout();
    Progress progress{this, {.limit = timeout}};
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
    curl_slist* aliases = curl_slist_append(nullptr, "ICY 200 OK");
    Http::configure(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Makes libcurl treat this status line, sent by ICY servers, as a normal 200 answer.
    curl_easy_setopt(curl, CURLOPT_HTTP200ALIASES, aliases);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, StreamPlayerCallbacks::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, StreamPlayerCallbacks::body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StreamPlayerCallbacks::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    CURLcode result = curl_easy_perform(curl);
    {
        std::lock_guard guard(mutex_);
        if (!stopped_) {
            // body() never ran, so the status is still unchecked. For a 404 without a body,
            // respond() ends with "the server answered 404" and the end() below does nothing.
            if (result == CURLE_OK && !responded_)
                respond(); // an answer without a body
            if (progress.idle.expired)
                end("the request timed out");
            else if (result != CURLE_OK)
                end(error[0] ? error : curl_easy_strerror(result));
            else
                end("the station stopped sending");
        }
        decoder_.reset();
    }
    // libcurl doesn't copy these lists, so they are freed only after the transfer.
    curl_slist_free_all(headers);
    curl_slist_free_all(aliases);
    curl_easy_cleanup(curl);
}

} // namespace radio
