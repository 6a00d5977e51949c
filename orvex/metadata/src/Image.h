// A catalogue image: its file id, size class and pixel size.
#pragma once

#include <cstdint>
#include <vector>

#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::protocol::metadata {
class Image;
class ImageGroup;
}  // namespace orvex::protocol::metadata

namespace orvex::metadata {

enum class ImageSize { DEFAULT, SMALL, LARGE, XLARGE };

struct Image {
    core::FileId id;
    ImageSize size = ImageSize::DEFAULT;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Never fails: an unknown size number is DEFAULT, a file id over 20 bytes is all zero.
    static Image from(const protocol::metadata::Image& message);
    // The images of a group, in order.
    static std::vector<Image> from_group(const protocol::metadata::ImageGroup& group);

    friend bool operator==(const Image&, const Image&) = default;
};

// Largest first: a stable sort by width, wider first; equal widths keep their order.
void sort_largest_first(std::vector<Image>& images);

}  // namespace orvex::metadata
