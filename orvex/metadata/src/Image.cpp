/*
 * Converts image messages, single or grouped, to records and orders images by width.
 */
#include "orvex/metadata/src/Image.h"

#include <algorithm>

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

Image Image::from(const protocol::metadata::Image& message) {
    const std::int32_t size = message.size();
    // Numbers 0 to 3 match DEFAULT to XLARGE in declaration order; 4 or -1 would leave the
    // enumeration.
    return Image{core::FileId::from(message),
                 size >= 0 && size <= 3 ? static_cast<ImageSize>(size) : ImageSize::DEFAULT, message.width(),
                 message.height()};
}

std::vector<Image> Image::from_group(const protocol::metadata::ImageGroup& group) {
    return detail::convert_all(group.image(), Image::from);
}

void sort_largest_first(std::vector<Image>& images) {
    // Widths 64, 640, 300 become 640, 300, 64; height has no say.
    std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.width > b.width; });
}

}  // namespace orvex::metadata
