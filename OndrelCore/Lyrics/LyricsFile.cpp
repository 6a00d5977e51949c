// Finding a track's lyrics on disk and writing the timing offset into its side-car file.
#include "OndrelCore/Lyrics/Lyrics.h"

#include "OndrelCore/Tracks/MetadataItem.h"
#include "Platform/Foundation/Numbers.h"
#include "Platform/Foundation/Text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondrel {

namespace {

std::string systemMessage(const char* operation, int error) {
  return fmt::format("{}: {}", operation, std::strerror(error));
}

// The whole file, or the failing call's message and errno.
std::string readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    throw LyricsError(LyricsError::Code::read, systemMessage("open", error), {error, std::generic_category()});
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      throw LyricsError(LyricsError::Code::read, systemMessage("read", error), {error, std::generic_category()});
    }
  }
  ::close(fd);
  return bytes;
}

// Writes the bytes to a new file beside `path` and renames it over `path`, keeping the old file's
// permission bits; on any failure the old file stays as it was.
void writeAtomically(const std::string& path, std::string_view bytes) {
  auto fail = [](const char* operation, int error) {
    throw LyricsError(LyricsError::Code::write, systemMessage(operation, error), {error, std::generic_category()});
  };
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("mkostemp", errno);
  auto abandon = [&](const char* operation) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(operation, error);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) abandon("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) abandon("fchmod");
  if (::fsync(fd) != 0) abandon("fsync");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("close", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("rename", error);
  }
}

bool isOffsetLine(std::string_view line) {
  const std::string folded = asciiLowercased(trim(line, isUnicodeWhiteSpace));
  return folded.starts_with("[offset:") && folded.ends_with("]");
}

}  // namespace

std::optional<Lyrics> Lyrics::load(const URL& track) {
  try {
    if (std::optional<std::string> text = decodeUserText(readWhole(fileURL(track).path())))
      if (std::optional<Lyrics> lyrics = parse(*text)) return lyrics;
  } catch (const std::exception&) {
    // No readable side-car file: the embedded lyrics are next.
  }
  if (std::optional<std::string> embedded = readEmbeddedLyrics(track.path())) return parse(*embedded);
  return std::nullopt;
}

void Lyrics::saveShift(double shift, const URL& track) {
  const URL file = fileURL(track);
  const std::string bytes = readWhole(file.path());
  const std::optional<std::string> decoded = decodeUserText(bytes);
  const std::string name = file.lastPathComponent();
  if (!decoded)
    throw LyricsError(LyricsError::Code::inapplicableStringEncoding,
                      fmt::format("The file “{}” couldn’t be opened because the text encoding of its "
                                  "contents can’t be determined.", repairUTF8(name)));
  if (!parse(*decoded))
    throw LyricsError(LyricsError::Code::corruptFile,
                      fmt::format("The file “{}” couldn’t be opened because it isn’t in the correct format.",
                                  repairUTF8(name)));

  std::string_view text = *decoded;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A file whose lines end in CR alone (no LF anywhere) is split at CR: split at LF it would be
  // one line, swallowed whole when it starts with the offset tag, or left with its old offset.
  const std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n"
                                     : text.find('\n') == std::string_view::npos &&
                                               text.find('\r') != std::string_view::npos
                                         ? "\r"
                                         : "\n";

  std::vector<std::string_view> kept;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!isOffsetLine(line)) kept.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }

  // Non-finite shifts write no offset; huge ones saturate (no ordinary file carries either).
  const std::int64_t ms = std::isfinite(shift) ? roundedInteger<std::int64_t>(-shift * 1000) : 0;
  std::string out;
  if (ms != 0) {
    out += fmt::format("[offset:{}{}]", ms > 0 ? "+" : "", ms);
    out += separator;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += separator;
    out += kept[i];
  }
  writeAtomically(file.path(), out);
}

}  // namespace ondrel
