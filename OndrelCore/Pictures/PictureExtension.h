// The file-name extension of picture bytes, told by their content: "jpg", "png", "gif", "bmp",
// "tiff" or "webp", "img" for a picture format that has none of these, none for bytes in no
// picture format this build reads. Only the header is looked at; nothing is decoded.
// Any thread; never throws but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

std::optional<std::string> pictureExtension(std::string_view bytes);

}  // namespace ondrel
