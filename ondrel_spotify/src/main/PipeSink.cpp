/*
 * Converts decoded samples to bytes and writes them to the descriptor before returning.
 */
#include "ondrel_spotify/src/main/PipeSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ondrel_spotify {

PipeSink::~PipeSink() {
    if (fd_ >= 0) ::close(fd_);
}

void PipeSink::write_packet(orvex::playback::DecodedPacket packet, orvex::playback::Converter&) {
    const auto* samples = std::get_if<orvex::playback::DecodedPacket::Samples>(&packet.data);
    // Packets that don't hold samples are skipped.
    if (!samples || fd_ < 0) return;
    std::vector<unsigned char> bytes(samples->size() * 4);
    unsigned char* out = bytes.data();
    for (const double sample : *samples) {
        const float f = static_cast<float>(sample);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Shifting fixes the byte order whatever the machine's own: 1.0 has the bits 0x3F800000
        // and goes out as 00 00 80 3F.
        out[0] = static_cast<unsigned char>(bits);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits >> 16);
        out[3] = static_cast<unsigned char>(bits >> 24);
        out += 4;
    }
    // A write may take only part of the bytes, so the loop resumes at `done`. An interrupted call
    // is repeated; a result of 0 counts as an error, since retrying it could loop forever.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw orvex::playback::SinkError(orvex::playback::SinkError::Kind::OnWrite,
                                             n < 0 ? std::strerror(errno) : "write accepted no bytes");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace ondrel_spotify
