// Fetches one station's stream over HTTP as an ICY stream on a thread of its own: checks the
// response, splits the body into sound (to the decoder, then the writer) and titles (to the writer's
// queue, in stream order), and reports the end once with a reason. One player serves one connection
// attempt; a reconnection makes a new one.
//
// Threads: start() and stop() are called on the radio queue; every transfer callback runs on the
// player's thread and holds the player's mutex for its whole run, so callbacks and the stop step run
// one at a time. After stop() nothing more is processed or reported; a stopped transfer is aborted by
// the progress callback within about a second, even while the server sends nothing.
#pragma once

#include "ondrel_radio/Radio/IcyReader.h"
#include "ondrel_radio/Radio/StreamDecoder.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace radio {

class Output;

class StreamPlayer : public std::enable_shared_from_this<StreamPlayer> {
public:
    StreamPlayer(std::string url, Output& output, int64_t generation);

    // Told once when the stream ends, on the player's thread with its mutex held. Set before start().
    std::function<void(const std::string& reason)> onEnd;

    void start(); // starts the transfer thread; never blocks
    void stop();  // sets `stopped`; waits at most for a callback that is running

    // Parses the "icy-metaint" header and picks the container from the MIME type ("aac" in it: ADTS).
    static StreamDecoder::Type typeFor(const std::string& mime);

private:
    friend struct StreamPlayerCallbacks;
    void run();
    void respond();                                // caller holds mutex_
    void body(const uint8_t* data, size_t size);  // caller holds mutex_
    void end(const std::string& reason);          // caller holds mutex_
    void header(const std::string& line);         // caller holds mutex_

    std::string url_;
    Output& output_;
    int64_t generation_;
    void* curl_ = nullptr; // the transfer's handle, used only on the player's thread

    std::mutex mutex_;
    bool stopped_ = false;                  // guarded by mutex_
    bool responded_ = false;                // guarded by mutex_
    std::optional<std::string> metaint_;    // guarded by mutex_; of the latest header block
    IcyReader icy_;                         // guarded by mutex_
    std::unique_ptr<StreamDecoder> decoder_; // guarded by mutex_
};

} // namespace radio
