// Turns the compressed sound of one stream response (MP3, or AAC in ADTS framing) into the writer's
// format. Bytes are pushed in; converted sound leaves through the sink within the same parse().
// When no sound comes out it starts over from the next bytes, and gives up at the fourth start-over
// in a row. Used from one thread at a time (its stream player's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace radio {

class StreamDecoder {
public:
    enum class Type { mp3, adts };
    using Sink = std::function<void(std::vector<uint8_t>)>;

    // Opens the parser at once; a codec that cannot be opened sets problem().
    StreamDecoder(Type type, Sink sink);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Feeds sound bytes; calls the sink with pieces of at most 4096 frames.
    void parse(const uint8_t* data, size_t size);

    const std::optional<std::string>& problem() const { return problem_; }
    int restarted() const { return restarted_; }
    // Parser calls made so far (counted for the tests: none may follow the give-up).
    int64_t parserCalls() const { return parserCalls_; }

    static constexpr int maxFrames = 4096;

private:
    struct Codec;
    void open();
    void startOver();
    void decode(const uint8_t* packet, int size);
    void drain();
    bool makeConverter();

    Type type_;
    Sink sink_;
    std::optional<std::string> problem_;
    std::unique_ptr<Codec> codec_; // parser open when set; its converter is built on the first frame
    int64_t withoutSound_ = 0;
    int restarted_ = 0;
    bool failed_ = false;
    int64_t parserCalls_ = 0;
};

} // namespace radio
