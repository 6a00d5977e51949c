/*
 * Gives the lookup errors their texts and decodes fetched record bytes, tracing the decoded
 * message. The trace runs from decode_received through debug_text to one shared printer, which
 * swaps chosen numbers for enumeration names. That printer is built on first use, so decoding with
 * trace off does not create it.
 */
#include "orvex/metadata/src/Metadata.h"

#include <google/protobuf/text_format.h>

#include "metadata.pb.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "orvex/metadata/src/Fetch.h"

namespace orvex::metadata {

namespace md = orvex::protocol::metadata;
namespace pb = google::protobuf;
using core::Error;

std::string MetadataError::display() const {
    switch (case_) {
    case Case::Empty: return "empty response";
    case Case::NonPlayable: return "audio item is non-playable when it should be";
    // The one case that shows duration_; the factories of the other cases store 0 there.
    case Case::InvalidDuration: return "audio item duration can not be: " + std::to_string(duration_);
    case Case::ExplicitContentFiltered: return "track is marked as explicit, which client setting forbids";
    }
    return {};
}

std::string MetadataError::debug() const {
    switch (case_) {
    case Case::Empty: return "Empty";
    case Case::NonPlayable: return "NonPlayable";
    case Case::InvalidDuration: return "InvalidDuration(" + std::to_string(duration_) + ")";
    case Case::ExplicitContentFiltered: return "ExplicitContentFiltered";
    }
    return {};
}

namespace detail {
namespace {

// Prints an int32 field by the name of its enumeration value; unknown numbers in decimal.
class EnumNamePrinter final : public pb::TextFormat::FastFieldValuePrinter {
public:
    // The descriptor is borrowed: generated descriptors are owned by protobuf's pool, so nothing
    // is freed here.
    explicit EnumNamePrinter(const pb::EnumDescriptor* values) : values_(values) {}
    void PrintInt32(std::int32_t value, pb::TextFormat::BaseTextGenerator* out) const override {
        // The lookup gives null for a number without a name, and the decimal form then keeps that
        // number visible in the trace.
        if (const auto* v = values_->FindValueByNumber(value)) out->PrintString(v->name());
        else out->PrintString(std::to_string(value));
    }

private:
    const pb::EnumDescriptor* values_;
};

const pb::TextFormat::Printer& printer() {
    // C++ runs this initialisation once even when threads race to it. The printer is never
    // deleted, so it stays usable while other statics are destroyed at exit.
    static const pb::TextFormat::Printer* const instance = [] {
        auto* p = new pb::TextFormat::Printer();
        // Starts one level in, so the fields sit indented between the braces that debug_text adds.
        p->SetInitialIndentLevel(1);
        const auto name = [p](const pb::Descriptor* message, const char* field, const pb::EnumDescriptor* values) {
            // A successful registration hands the EnumNamePrinter over to the printer. Field names
            // are matched as text at run time, so a field renamed in the schema must be renamed in
            // the list below too.
            p->RegisterFieldValuePrinter(message->FindFieldByName(field), new EnumNamePrinter(values));
        };
        name(md::Album::descriptor(), "type_", md::AlbumType_descriptor());
        name(md::Episode::descriptor(), "type_", md::EpisodeType_descriptor());
        name(md::Show::descriptor(), "media_type", md::ShowMediaType_descriptor());
        name(md::Show::descriptor(), "consumption_order", md::ShowConsumptionOrder_descriptor());
        name(md::Image::descriptor(), "size", md::ImageSize_descriptor());
        name(md::Copyright::descriptor(), "type_", md::CopyrightType_descriptor());
        name(md::Restriction::descriptor(), "catalogue", md::RestrictionCatalogue_descriptor());
        name(md::Restriction::descriptor(), "type_", md::RestrictionType_descriptor());
        name(md::AudioFile::descriptor(), "format", md::AudioFileFormatCode_descriptor());
        name(md::ArtistWithRole::descriptor(), "role", md::ArtistRole_descriptor());
        return p;
    }();
    return *instance;
}

}  // namespace

std::string debug_text(const pb::Message& message) {
    std::string text;
    printer().PrintToString(message, &text);
    return message.GetDescriptor()->name() + " {\n" + text + "}";
}

void decode_received(const core::Bytes& bytes, pb::Message& message) {
    // Parsing clears the message first, so nothing it held before survives.
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        throw Error(core::ProtobufError("failed to decode " + message.GetDescriptor()->name()));
    static const auto log = core::logger("orvex_metadata");
    // The level is asked first because debug_text is an ordinary argument, which would be
    // evaluated even if the logger then dropped the line.
    if (log->should_log(spdlog::level::trace)) log->trace("Received metadata: {}", debug_text(message));
}

}  // namespace detail
}  // namespace orvex::metadata
