// The thin metadata layer over TagLib: lists a file's tag items as MetadataItems.
//
// Order of the items, which decides which value wins where several items fill one field:
// - MP3: every ID3v2 frame in the order of the tag, then the ID3v1 tag's title, artist, album,
//   year (as "id3/TYER") and track (as "id3/TRCK"); so ID3v2 wins and ID3v1 only fills gaps.
//   TagLib upgrades ID3v2.2 and v2.3 frame ids to v2.4 on reading (TP2 becomes TPE2, TYER and TYE
//   become TDRC), which the classifier's table maps to the same fields. APE tags are not read.
// - WAV and AIFF: the ID3v2 chunk's frames in tag order. The RIFF INFO and AIFF text chunks are
//   container metadata and reach the reader through the information dictionary (FFmpeg).
// - FLAC: the Vorbis comments grouped by name in TagLib's name order (within a name in file
//   order), then the PICTURE blocks in file order. Each comment's identifier is "vorb/" and its
//   name as TagLib gives it (upper case), percent-encoded.
// - MP4: the atoms of moov/udta/meta/ilst in file order, identifier "itsk/" and the atom's name,
//   its bytes percent-encoded ("itsk/%A9day"). "trkn", "disk" and "cpil" carry the raw payload of
//   their first data atom as bytes, and "cpil" its big-endian number too, as the reader relies on.
// Other types (Ogg, CAF, raw AAC, ...) have no items here; the reader then takes the container's
// dictionary.
#include "OndrelCore/Tracks/MetadataItem.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <memory>

#include "OndrelCore/Tracks/TagFileStream.h"
#include "Platform/Foundation/PercentEncoding.h"

namespace ondrel {

namespace {

using CommonKey = MetadataItem::CommonKey;

enum class Kind { mpeg, flac, mp4, wav, aiff, unknown };

Kind kindOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Kind::unknown;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (ext == "mp3" || ext == "mp2" || ext == "mpga") return Kind::mpeg;
  if (ext == "flac") return Kind::flac;
  if (ext == "m4a" || ext == "m4b" || ext == "m4p" || ext == "mp4" || ext == "alac") return Kind::mp4;
  if (ext == "wav" || ext == "wave") return Kind::wav;
  if (ext == "aif" || ext == "aiff" || ext == "aifc") return Kind::aiff;
  return Kind::unknown;
}

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }
std::string bytes(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

std::string percentEncoded(std::string_view raw) { return percentEncode(raw, kUnreservedMarks); }

std::optional<std::string> joined(const TagLib::StringList& values) {
  if (values.isEmpty()) return std::nullopt;
  return utf8(values.toString(" / "));
}

void addID3v2(std::vector<MetadataItem>& items, const TagLib::ID3v2::Tag* tag, bool artwork) {
  if (!tag) return;
  for (const TagLib::ID3v2::Frame* frame : tag->frameList()) {
    const std::string id = bytes(frame->frameID());
    MetadataItem item;
    item.identifier = "id3/" + id;
    if (id == "TIT2") item.commonKey = CommonKey::title;
    else if (id == "TPE1") item.commonKey = CommonKey::artist;
    else if (id == "TALB") item.commonKey = CommonKey::albumName;
    else if (id == "APIC") item.commonKey = CommonKey::artwork;
    if (id != "TXXX") {
      if (auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame))
        item.stringValue = joined(text->fieldList());
    }
    if (artwork && id == "APIC") {
      if (auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
        item.dataValue = bytes(picture->picture());
    }
    items.push_back(std::move(item));
  }
}

void addID3v1(std::vector<MetadataItem>& items, const TagLib::ID3v1::Tag* tag) {
  if (!tag) return;
  auto add = [&](std::optional<CommonKey> key, std::optional<std::string> identifier, std::string value) {
    items.push_back({key, std::move(identifier), std::move(value), std::nullopt, std::nullopt});
  };
  add(CommonKey::title, std::nullopt, utf8(tag->title()));
  add(CommonKey::artist, std::nullopt, utf8(tag->artist()));
  add(CommonKey::albumName, std::nullopt, utf8(tag->album()));
  if (tag->year() > 0) add(std::nullopt, "id3/TYER", std::to_string(tag->year()));
  if (tag->track() > 0) add(std::nullopt, "id3/TRCK", std::to_string(tag->track()));
}

void addXiph(std::vector<MetadataItem>& items, const TagLib::Ogg::XiphComment* comment) {
  if (!comment) return;
  for (const auto& [name, values] : comment->fieldListMap()) {
    const std::string key = utf8(name);
    std::optional<CommonKey> common;
    if (key == "TITLE") common = CommonKey::title;
    else if (key == "ARTIST") common = CommonKey::artist;
    else if (key == "ALBUM") common = CommonKey::albumName;
    for (const TagLib::String& value : values)
      items.push_back({common, "vorb/" + percentEncoded(key), utf8(value), std::nullopt, std::nullopt});
  }
}

void addFLACPictures(std::vector<MetadataItem>& items, TagLib::FLAC::File& file, bool artwork) {
  for (const TagLib::FLAC::Picture* picture : file.pictureList()) {
    MetadataItem item;
    item.commonKey = CommonKey::artwork;
    item.identifier = "flac/PICTURE";
    if (artwork) item.dataValue = bytes(picture->data());
    items.push_back(std::move(item));
  }
}

// The payload of the first "data" atom inside an ilst item atom: after its 4-byte size, the
// name "data", 4 bytes of type and 4 of locale.
std::optional<std::string> firstDataPayload(TagLib::MP4::File& file, const TagLib::MP4::Atom& atom) {
  // These atoms hold a few bytes; a damaged size must not make the read allocate the file.
  if (atom.length < 8 || atom.length > 64 * 1024) return std::nullopt;
  file.seek(atom.offset + 8);
  const TagLib::ByteVector body = file.readBlock(static_cast<unsigned long>(atom.length - 8));
  if (body.size() < 16 || body.mid(4, 4) != "data") return std::nullopt;
  const unsigned size = body.toUInt(0U, true);
  if (size < 16 || size > body.size()) return std::nullopt;
  return std::string(body.data() + 16, size - 16);
}

void addMP4(std::vector<MetadataItem>& items, TagLib::MP4::File& file, bool artwork) {
  const TagLib::MP4::Tag* tag = file.tag();
  if (!tag) return;
  const TagLib::MP4::ItemMap& map = tag->itemMap();
  TagLib::MP4::Atoms atoms(&file);
  const TagLib::MP4::Atom* ilst = atoms.find("moov", "udta", "meta", "ilst");
  if (!ilst) return;
  for (const TagLib::MP4::Atom* atom : ilst->children) {
    const std::string name = bytes(atom->name);
    if (name == "----") continue;  // free-form items fill no field
    const auto found = map.find(TagLib::String(atom->name, TagLib::String::Latin1));
    if (found == map.end()) continue;
    const TagLib::MP4::Item& value = found->second;
    const std::string identifier = "itsk/" + percentEncoded(name);
    if (name == "covr") {
      for (const TagLib::MP4::CoverArt& cover : value.toCoverArtList()) {
        MetadataItem item{CommonKey::artwork, identifier, std::nullopt, std::nullopt, std::nullopt};
        if (artwork) item.dataValue = bytes(cover.data());
        items.push_back(std::move(item));
      }
      continue;
    }
    MetadataItem item{std::nullopt, identifier, std::nullopt, std::nullopt, std::nullopt};
    if (name == "\xA9nam") item.commonKey = CommonKey::title;
    else if (name == "\xA9" "ART") item.commonKey = CommonKey::artist;
    else if (name == "\xA9" "alb") item.commonKey = CommonKey::albumName;
    if (name == "trkn" || name == "disk" || name == "cpil") {
      item.dataValue = firstDataPayload(file, *atom);
      if (name == "cpil" && item.dataValue && !item.dataValue->empty() && item.dataValue->size() <= 8) {
        std::int64_t number = 0;
        for (unsigned char c : *item.dataValue) number = (number << 8) | c;
        item.numberValue = number;
      }
    } else {
      item.stringValue = joined(value.toStringList());
    }
    items.push_back(std::move(item));
  }
}

std::optional<double> lengthOf(const TagLib::AudioProperties* properties) {
  if (!properties || properties->lengthInMilliseconds() <= 0) return std::nullopt;
  return properties->lengthInMilliseconds() / 1000.0;
}

template <typename Properties>
std::optional<double> framesOf(const Properties* properties) {
  if (!properties || properties->sampleRate() <= 0 || properties->sampleFrames() == 0)
    return lengthOf(properties);
  return static_cast<double>(properties->sampleFrames()) / properties->sampleRate();
}

}  // namespace

std::optional<FileMetadata> readFileMetadata(const std::string& path, bool artwork, bool duration) noexcept {
  try {
    FileMetadata metadata;
    const auto style = TagLib::AudioProperties::Average;
    // Opened read-only: a file opened for writing reports a write when closed, which the library's
    // folder watcher would take for a change and answer with another scan.
    TagFileStream stream(path);
    if (!stream.isOpen()) return std::nullopt;
    switch (kindOf(path)) {
      case Kind::mpeg: {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), duration, style);
        // TagLib accepts any bytes as MPEG when it reads no audio properties; a file without a
        // single audio frame is no MP3.
        if (!file.isValid() || file.firstFrameOffset() < 0) return std::nullopt;
        addID3v2(metadata.items, file.ID3v2Tag(false), artwork);
        addID3v1(metadata.items, file.ID3v1Tag(false));
        if (duration) metadata.duration = lengthOf(file.audioProperties());
        break;
      }
      case Kind::flac: {
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), duration, style);
        if (!file.isValid()) return std::nullopt;
        addXiph(metadata.items, file.xiphComment(false));
        addFLACPictures(metadata.items, file, artwork);
        if (duration) metadata.duration = framesOf(file.audioProperties());
        break;
      }
      case Kind::mp4: {
        TagLib::MP4::File file(&stream, duration, style);
        if (!file.isValid()) return std::nullopt;
        addMP4(metadata.items, file, artwork);
        if (duration) metadata.duration = lengthOf(file.audioProperties());
        break;
      }
      case Kind::wav: {
        TagLib::RIFF::WAV::File file(&stream, duration, style);
        if (!file.isValid()) return std::nullopt;
        if (file.hasID3v2Tag()) addID3v2(metadata.items, file.ID3v2Tag(), artwork);
        if (duration) metadata.duration = framesOf(file.audioProperties());
        break;
      }
      case Kind::aiff: {
        TagLib::RIFF::AIFF::File file(&stream, duration, style);
        if (!file.isValid()) return std::nullopt;
        if (file.hasID3v2Tag()) addID3v2(metadata.items, file.tag(), artwork);
        if (duration) metadata.duration = framesOf(file.audioProperties());
        break;
      }
      case Kind::unknown:
        return std::nullopt;
    }
    return metadata;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> readEmbeddedLyrics(const std::string& path) noexcept {
  try {
    // Read-only, as above: the lyrics of a track in the library folder are read while it plays.
    TagFileStream stream(path);
    if (!stream.isOpen()) return std::nullopt;
    std::unique_ptr<TagLib::File> file;
    switch (kindOf(path)) {
      case Kind::mpeg:
        file = std::make_unique<TagLib::MPEG::File>(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        break;
      case Kind::flac:
        file = std::make_unique<TagLib::FLAC::File>(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        break;
      case Kind::mp4: file = std::make_unique<TagLib::MP4::File>(&stream, false); break;
      case Kind::wav: file = std::make_unique<TagLib::RIFF::WAV::File>(&stream, false); break;
      case Kind::aiff: file = std::make_unique<TagLib::RIFF::AIFF::File>(&stream, false); break;
      case Kind::unknown: return std::nullopt;
    }
    if (!file->isValid()) return std::nullopt;
    // TagLib names lyrics "LYRICS" in every tag format (an ID3 USLT frame with a description
    // becomes "LYRICS:" and the description); the first one in the property map is taken.
    const TagLib::PropertyMap properties = file->properties();
    for (const auto& [key, values] : properties) {
      if ((key == "LYRICS" || key.startsWith("LYRICS:")) && !values.isEmpty())
        return utf8(values.front());
    }
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ondrel
