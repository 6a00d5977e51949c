// A scripted audio CDN on loopback over HttpsFake: it serves byte ranges of the files it holds with
// 206 and Content-Range, records each request's Range and arrival time, and on script answers the
// next requests otherwise: throttled, held until released, with a shorter, longer or endless body,
// a connection reset mid-body, a Content-Range for another start, 404, or 429 with Retry-After.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvex/support/HttpsFake.h"

namespace orvex::test {

class CdnFake {
public:
    enum class Answer { Serve, Stall, Short, Long, Endless, Reset, Shifted, NotFound, TooMany, Silent, Custom };
    struct Seen {
        std::string path;
        std::string range;
        std::chrono::steady_clock::time_point at;
    };

    // `ca` null: plain HTTP.
    explicit CdnFake(const TestCa* ca) : scheme_(ca ? "https" : "http"), fake_(ca) {
        fake_.on([this](const HttpsFake::Request& r, HttpsFake::Exchange& out) { answer(r, out); });
    }

    void put(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    // The URL of a path, with a signed query like the real CDN's.
    std::string origin() const { return scheme_ + "://localhost:" + std::to_string(fake_.port); }
    std::string url(const std::string& path) const {
        return scheme_ + "://localhost:" + std::to_string(fake_.port) + path + "?hmac=s3cr3t";
    }
    // The next requests are answered so, in order; then served normally.
    void script(std::initializer_list<Answer> answers) {
        std::lock_guard lock(mutex_);
        for (Answer a : answers) script_.push_back(a);
    }
    // Bytes per second of every later body; 0: as fast as possible.
    void throttle(std::size_t rate) {
        std::lock_guard lock(mutex_);
        rate_ = rate;
    }
    // The Content-Range value of Custom answers; nothing: none sent.
    void custom_range(std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        custom_range_ = std::move(value);
    }
    void retry_after(const std::string& value) {
        std::lock_guard lock(mutex_);
        retry_after_ = value;
    }
    // Lets the held answers (Stall, Silent) go, in order.
    void release() { fake_.release(); }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& s : seen()) out.push_back(s.range);
        return out;
    }

private:
    void answer(const HttpsFake::Request& r, HttpsFake::Exchange& out) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        Answer how = Answer::Serve;
        std::string file;
        bool known = false;
        std::size_t rate = 0;
        std::string retry;
        std::optional<std::string> custom;
        int ticket = 0;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({path, r.header("Range"), std::chrono::steady_clock::now()});
            if (!script_.empty()) {
                how = script_.front();
                script_.pop_front();
            }
            if (auto f = files_.find(path); f != files_.end()) {
                file = f->second;
                known = true;
            }
            rate = rate_;
            retry = retry_after_;
            custom = custom_range_;
            if (how == Answer::Stall || how == Answer::Silent) ticket = ++tickets_;
        }
        if (how == Answer::Silent) {
            fake_.wait_released(ticket);
            out.close();
            return;
        }
        if (ticket > 0) fake_.wait_released(ticket);
        if (!known || how == Answer::NotFound) {
            out.write(HttpsFake::answer(404, ""));
            return;
        }
        if (how == Answer::TooMany) {
            out.write(HttpsFake::answer(429, "", "Retry-After: " + retry + "\r\n"));
            return;
        }
        std::size_t first = 0;
        std::size_t last = file.size() - 1;
        const std::string range = r.header("Range");
        if (range.starts_with("bytes=")) {
            first = std::stoull(range.substr(6));
            last = std::min<std::size_t>(std::stoull(range.substr(range.find('-') + 1)), file.size() - 1);
        }
        std::string body = file.substr(first, last - first + 1);
        std::size_t shown_first = first;
        if (how == Answer::Short) body.resize(body.size() / 2);
        if (how == Answer::Long) body += std::string(4096, '\x5a');
        if (how == Answer::Shifted) shown_first = first + 1;
        std::string content_range =
            "Content-Range: bytes " + std::to_string(shown_first) + "-" + std::to_string(last) + "/" + std::to_string(file.size()) + "\r\n";
        if (how == Answer::Custom) content_range = custom ? "Content-Range: " + *custom + "\r\n" : std::string();
        if (how == Answer::Endless) {
            out.write("HTTP/1.1 206 Partial Content\r\n" + content_range + "Transfer-Encoding: chunked\r\n\r\n");
            const auto chunk = [](const std::string& piece) {
                char size_line[32];
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
                return size_line + piece + "\r\n";
            };
            // The range's bytes, then more until the client goes away (a write then fails).
            out.write(chunk(body));
            const std::string more(65536, '\x77');
            for (int i = 0; i < 100000 && !out.failed(); ++i) out.write(chunk(more));
            out.close();
            return;
        }
        const std::string head = "HTTP/1.1 206 Partial Content\r\n" + content_range + "Content-Length: " +
                                 std::to_string(how == Answer::Reset ? last - first + 1 : body.size()) + "\r\n\r\n";
        out.write(head);
        if (how == Answer::Reset) {
            out.write(body.substr(0, body.size() / 2));
            out.reset();
            return;
        }
        if (rate == 0) {
            out.write(body);
            return;
        }
        // Paced in pieces of a tenth of a second.
        const std::size_t piece = std::max<std::size_t>(rate / 10, 1);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < body.size() && !out.failed(); at += piece) {
            out.write(body.substr(at, piece));
            std::this_thread::sleep_until(start + std::chrono::microseconds((at + piece) * 1000000 / rate));
        }
    }

    std::string scheme_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;  // guarded by mutex_
    std::deque<Answer> script_;                 // guarded by mutex_
    std::size_t rate_ = 0;                      // guarded by mutex_
    std::string retry_after_ = "2";             // guarded by mutex_
    std::optional<std::string> custom_range_;   // guarded by mutex_
    int tickets_ = 0;                           // guarded by mutex_
    std::vector<Seen> seen_;                    // guarded by mutex_
    // Last, so that it stops its connections before the script goes.
    HttpsFake fake_;
};

}  // namespace orvex::test
