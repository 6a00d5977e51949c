/*
 * Queues sound and titles in one deque and plays them out from a single thread. Producers add
 * pieces under mutex_ and wake the writer, which takes one piece at a time and releases the lock
 * before it writes or calls back. clear raises generation_, so pieces still arriving with an older
 * number are refused.
 */
#include "ondrel_radio/Radio/Output.h"

#include "ondrel_radio/Radio/Events.h"

#include <algorithm>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace radio {

// Durations become byte counts: 0.5 s is 176400 bytes.
Output::Output(int fd, double prebuffer, double most)
    : prebuffer_(int64_t(prebuffer * double(second))), most_(int64_t(most * double(second))), fd_(fd)
{
    if (::fcntl(fd, F_GETFD) < 0)
        fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

void Output::push(Sound sound, int64_t generation)
{
    {
        std::lock_guard guard(mutex_);
        if (generation != generation_)
            return;
        buffered_ += int64_t(sound.size());
        waiting_.emplace_back(std::move(sound));
        // Titles take no part in buffered_, so removing them would free nothing; the search skips
        // them.
        while (buffered_ > most_) {
            auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                       [](const Piece& p) { return std::holds_alternative<Sound>(p); });
            if (oldest == waiting_.end())
                break;
            buffered_ -= int64_t(std::get<Sound>(*oldest).size());
            waiting_.erase(oldest);
        }
    }
    condition_.notify_one();
}

void Output::pushTitle(std::string title, int64_t generation)
{
    {
        std::lock_guard guard(mutex_);
        if (generation != generation_)
            return;
        waiting_.emplace_back(Title{std::move(title)});
    }
    condition_.notify_one();
}

int64_t Output::clear()
{
    std::lock_guard guard(mutex_);
    waiting_.clear();
    buffered_ = 0;
    filling_ = true;
    return ++generation_;
}

int64_t Output::generation()
{
    std::lock_guard guard(mutex_);
    return generation_;
}

int64_t Output::buffered()
{
    std::lock_guard guard(mutex_);
    return buffered_;
}

void Output::start()
{
    std::thread([this] { write(); }).detach();
}

void Output::write()
{
    for (;;) {
        std::unique_lock lock(mutex_);
        // While filling_ is set, nothing leaves the queue until prebuffer_ bytes are there, and
        // titles wait too. After that the writer runs on below that level until the sound is used
        // up.
        condition_.wait(lock, [&] { return !waiting_.empty() && !(filling_ && buffered_ < prebuffer_); });
        int64_t generation = generation_;
        Piece piece = std::move(waiting_.front());
        waiting_.pop_front();
        if (auto* title = std::get_if<Title>(&piece)) {
            lock.unlock();
            if (onTitle) onTitle(title->text, generation);
            continue;
        }
        auto& sound = std::get<Sound>(piece);
        bool wasFilling = filling_;
        filling_ = false;
        buffered_ -= int64_t(sound.size());
        // Running dry turns filling_ back on, so playback resumes with a full prebuffer instead of
        // stuttering on each small piece.
        if (buffered_ == 0)
            filling_ = true;
        int64_t left = buffered_;
        // The write may block on a full pipe; holding the lock through it would block push and
        // clear as well.
        lock.unlock();

        if (wasFilling && onState) onState(true, generation);
        if (!Events::writeAll(fd_, sound.data(), sound.size()))
            _exit(0); // the host closed the audio pipe
        if (left == 0 && onState) onState(false, generation);
    }
}

} // namespace radio
