// A real Session against the spclient loopback, with a file cache and a temporary folder of the
// test's own, whose storage-resolve answers name the URLs the test chooses (on the CDN fake or on
// nginx). Readers run on the test's thread, never on a run-time thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/audio/src/fetch/AudioFile.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/support/CdnFake.h"
#include "orvex/support/OrvexTestSupport.h"
#include "orvex/support/ProtoWire.h"
#include "orvex/support/SpClientLoopback.h"

namespace orvex::test {

// The shortened wait of this test binary's blocked readers (set before the first get()).
inline constexpr std::chrono::seconds short_wait{3};

// Bytes that differ from their neighbours, so a misplaced range shows.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * seed + i / 251) & 0xff);
    return out;
}

inline core::FileId file_id(char fill) {
    const std::string raw(20, fill);
    return core::FileId::from_raw(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

class FetchFixture : public SpClientLoopback {
protected:
    FetchFixture() {
        char pattern[] = "/tmp/orvex-fetch-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root = pattern;
        std::filesystem::create_directories(root / "tmp");
        on_api([this](const Request& r) {
            if (r.target.starts_with("/storage-resolve/files/audio/interactive/")) {
                std::lock_guard lock(urls_mutex_);
                WireWriter w;
                w.varint(1, 0);
                const std::string hex = r.target.substr(r.target.rfind('/') + 1);
                for (const auto& u : urls_) w.bytes(2, u);
                for (const auto& base : bases_) w.bytes(2, base + "/audio/" + hex + "?hmac=s3cr3t");
                if (expiring_) w.bytes(4, "id");
                return HttpsFake::answer(200, w.str());
            }
            return HttpsFake::answer(404, "");
        });
    }
    ~FetchFixture() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void resolve_to(std::vector<std::string> urls, bool expiring = false) {
        std::lock_guard lock(urls_mutex_);
        urls_ = std::move(urls);
        expiring_ = expiring;
    }
    // Every file resolves to "<base>/audio/<40 hex>" on each of these origins, in order.
    void resolve_by_id(std::vector<std::string> bases) {
        std::lock_guard lock(urls_mutex_);
        bases_ = std::move(bases);
    }
    std::shared_ptr<core::Cache> make_cache() {
        return core::Cache::create_in(std::nullopt, std::nullopt, root / "cache", std::nullopt);
    }
    core::Session session_with_cache() { return make(make_cache(), root / "tmp"); }

    audio::AudioFile open(const core::Session& s, const core::FileId& id, std::size_t rate = 40960) {
        return run<audio::AudioFile>([&]() { return audio::AudioFile::open(s, id, rate); });
    }
    std::string open_failure(const core::Session& s, const core::FileId& id, core::ErrorKind* kind = nullptr) {
        return failure<audio::AudioFile>([&]() { return audio::AudioFile::open(s, id, 40960); }, kind);
    }
    std::vector<std::filesystem::path> tmp_files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(root / "tmp")) out.push_back(e.path());
        return out;
    }
    std::filesystem::path cached_path(const core::FileId& id) const {
        const std::string hex = id.to_base16();
        return root / "cache" / hex.substr(0, 2) / hex.substr(2);
    }
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reads `length` bytes at `offset`, as many reads as it takes.
    static std::string read_at(audio::AudioFile& file, std::size_t offset, std::size_t length) {
        file.seek(static_cast<std::int64_t>(offset), audio::SeekFrom::Start);
        std::string out(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const std::size_t n = file.read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + done, length - done));
            if (n == 0) break;
            done += n;
        }
        out.resize(done);
        return out;
    }

    std::filesystem::path root;

private:
    std::mutex urls_mutex_;
    std::vector<std::string> urls_;  // guarded by urls_mutex_
    std::vector<std::string> bases_;  // guarded by urls_mutex_
    bool expiring_ = false;          // guarded by urls_mutex_
};

}  // namespace orvex::test
