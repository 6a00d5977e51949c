// Helpers of the album-art tests: colour-coded JPEG bytes made in process, files written from
// bytes, and a snapshot of what an album-art publication holds.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "OndrelApp/AlbumArt/AlbumArt.h"

namespace ondrel::testing {

// A JPEG of one colour.
inline std::string jpeg(const QColor& color, QSize size, int quality = 95) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return bytes.toStdString();
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What an observer saw.
struct Publication {
  std::optional<URL> track;
  std::optional<std::string> data;
  QSize size;  // of the image; invalid without one

  static Publication of(const AlbumArt& art) {
    return {art.trackURL(), art.data(), art.image().isNull() ? QSize() : art.image().size()};
  }
  friend bool operator==(const Publication&, const Publication&) = default;
};

// A shell command's standard output ("" when it cannot run).
inline std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

}  // namespace ondrel::testing
