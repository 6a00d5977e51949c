/*
 * Copies a content-rating message into a plain record, keeping the tags in message order.
 */
#include "orvex/metadata/src/ContentRating.h"

#include "metadata.pb.h"
#include "orvex/metadata/src/Convert.h"

namespace orvex::metadata {

ContentRating ContentRating::from(const protocol::metadata::ContentRating& message) {
    return ContentRating{message.country(), detail::texts_of(message.tag())};
}

}  // namespace orvex::metadata
