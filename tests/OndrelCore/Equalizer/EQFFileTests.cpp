/*
 * Checks the reading and writing of EQF preset files, using fixture bytes, files altered in memory
 * and round trips. The layout relied on throughout is a 31-byte header followed by records of 268
 * bytes: a 257-byte name field, ten band bytes and a preamp byte. Value bytes run from 0 for +12
 * dB to 63 for -12 dB, so a gain between two steps comes back as the nearest step and not as
 * itself.
 */
#include "OndrelTestPaths.h"
#include "OndrelCore/Equalizer/EQFFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ondrel {
namespace {

// The vectors are written by tests/fixtures/eqf/make_vectors.py (Python's struct), not by our writer.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(ONDREL_TEST_FIXTURES) + "/eqf/" + name, std::ios::binary);
  // A function that returns a value cannot use ASSERT, so a missing file is reported here and then
  // yields an empty vector.
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Level l is stored as byte 64 - l, so expectations can name the exact double: byte 31 is level
// 33.
double level(int l) { return Equalizer::gainForLevel(l); }

TEST(EQFFile, ReadsTheRecordVector) {
  const auto presets = EQFFile::parse(fixture("rock.eqf"));
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].name, "Rock");
  // Bytes 0 31 32 63 64 255 0 0 0 0: +12, +0.1905, -0.1905, -12, -12, -12, +12 x4.
  const std::vector<double> expected = {12, 0.1905, -0.1905, -12, -12, -12, 12, 12, 12, 12};
  ASSERT_EQ(presets[0].bands.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(presets[0].bands[i], expected[i], 5e-5) << i;
  // Compared exactly, beyond the rounded figures above: reading must give the very doubles of the
  // level scale, or presets would not compare equal after a round trip.
  EXPECT_EQ(presets[0].bands[1], level(33));
  EXPECT_EQ(presets[0].bands[2], level(32));
  EXPECT_EQ(presets[0].preamp, level(33));
}

TEST(EQFFile, HeaderAndRecordBoundaries) {
  // A valid header with no complete record after it is an empty list, not an error.
  EXPECT_EQ(EQFFile::parse(fixture("header_only.eqf")).size(), 0u);
  EXPECT_EQ(EQFFile::parse(fixture("short_record.eqf")).size(), 0u);

  const auto two = EQFFile::parse(fixture("two_and_stray.eqf"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].name, "Rock");
  EXPECT_EQ(two[1].name, "Second");
  EXPECT_EQ(two[1].bands[0], -12);
  EXPECT_EQ(two[1].bands[9], level(10));
  EXPECT_EQ(two[1].preamp, 12);

  const auto rock = fixture("rock.eqf");
  // Thirty bytes stop one short of the header. Dropping the first byte of the 299 leaves plenty of
  // data but shifts the header, so its content must be checked as well as its length.
  const std::vector<std::vector<std::uint8_t>> notEQF = {
      {},
      std::vector<std::uint8_t>(rock.begin(), rock.begin() + 30),  // header cut short
      fixture("wrong_header.eqf"),
      std::vector<std::uint8_t>(rock.begin() + 1, rock.end()),
  };
  for (const auto& data : notEQF) {
    try {
      EQFFile::parse(data);
      ADD_FAILURE() << "parsed " << data.size() << " bytes";
    } catch (const EQFFile::Error& error) {
      EXPECT_EQ(error.code(), EQFFile::Error::Code::notAnEQFFile);
    }
  }
}

TEST(EQFFile, NameDecoding) {
  // The name fills all 257 bytes and leaves no room for a closing zero, so reading must stop at
  // the end of the field.
  const auto full = EQFFile::parse(fixture("full_name_field.eqf"));
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].name, std::string(256, 'N') + "Z");

  EXPECT_EQ(EQFFile::parse(fixture("cp1252_name.eqf"))[0].name, "Caf\u00e9 M\u00fcller");

  // A name that cannot be decoded becomes empty, but the record and its values are kept.
  const auto bad = EQFFile::parse(fixture("undecodable_name.eqf"));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].name, "");
  EXPECT_EQ(bad[0].bands, std::vector<double>(10, level(33)));
}

TEST(EQFFile, ValueBytes) {
  // The byte is 63 * (12 - gain) / 24, rounded and held to 0...63: -6 gives 47.25 and so 47, and 6
  // gives 15.75 and so 16. 0 dB falls midway at 31.5 and goes to 31, which reads back as +0.1905
  // dB.
  const std::vector<std::pair<double, int>> toByte = {
      {-12, 63}, {-20, 63}, {-6, 47}, {0, 31}, {6, 16}, {12, 0}, {25, 0},
      {level(33), 31}, {level(32), 32}, {-11.9, 63}, {11.9, 0}};
  for (const auto& [gain, byte] : toByte) EXPECT_EQ(EQFFile::byte(gain), byte) << gain;
  EXPECT_EQ(EQFFile::gain(0), 12);
  EXPECT_EQ(EQFFile::gain(63), -12);
  EXPECT_EQ(EQFFile::gain(255), -12);
  EXPECT_EQ(EQFFile::gain(31), level(33));
}

TEST(EQFFile, WritesTheVectorByteForByte) {
  const EqualizerPreset mixed("Mixed", {-12, -6, 0, 6, 12, 0, 0, 0, 0, -20}, 0);
  const auto bytes = EQFFile::data({mixed});
  EXPECT_EQ(bytes.size(), 299u);
  EXPECT_EQ(bytes, fixture("mixed_written.eqf"));

  // Without presets the file is the bare header, which parse accepts.
  const auto empty = EQFFile::data({});
  EXPECT_EQ(empty, std::vector<std::uint8_t>(EQFFile::header().begin(), EQFFile::header().end()));
  EXPECT_TRUE(EQFFile::parse(empty).empty());
}

TEST(EQFFile, BuiltInPresetsRoundTrip) {
  const auto& presets = EqualizerPreset::builtIn();
  const auto bytes = EQFFile::data(presets);
  EXPECT_EQ(bytes.size(), 31u + 17u * 268u);
  // Exact equality is possible because the built-in gains lie on the level scale. A preset holding
  // 0 dB would come back with 0.1905.
  EXPECT_EQ(EQFFile::parse(bytes), presets);
}

TEST(EQFFile, EveryRecordHasTenBandBytes) {
  // Fewer bands are padded with 0 dB, more are cut; the records stay aligned.
  const std::vector<EqualizerPreset> odd = {
      EqualizerPreset("Three", {12, -12, 6}, 0),
      EqualizerPreset("Twelve", {0, 0, 0, 0, 0, 0, 0, 0, 0, 12, -12, -12}, -12),
      EqualizerPreset("None", {}, 12),
  };
  const auto bytes = EQFFile::data(odd);
  ASSERT_EQ(bytes.size(), 31u + 3u * 268u);
  const auto read = EQFFile::parse(bytes);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "Three");
  // 6 dB is written as byte 16 and read as level 48, about 5.9048; the seven padded bands are 0
  // dB, byte 31, and read as level 33.
  EXPECT_EQ(read[0].bands, (std::vector<double>{12, -12, level(48), level(33), level(33), level(33),
                                                level(33), level(33), level(33), level(33)}));
  EXPECT_EQ(read[1].name, "Twelve");
  EXPECT_EQ(read[1].bands[8], level(33));
  // The tenth value is the last one kept; the two after it are cut.
  EXPECT_EQ(read[1].bands[9], 12);
  EXPECT_EQ(read[1].preamp, -12);
  EXPECT_EQ(read[2].name, "None");
  EXPECT_EQ(read[2].bands, std::vector<double>(10, level(33)));
  EXPECT_EQ(read[2].preamp, 12);
}

// A UTF-16 name field (big-endian, no zero bytes before the field's end) that begins with two
// byte-order marks reads as a name starting with U+FEFF.
// Written back, that character would open the field with the UTF-8 byte-order mark, which a
// reader drops: the writer leaves it out, so the written bytes read back to themselves.
TEST(EQFFile, ANameStartingWithAByteOrderMarkWritesBytesThatReadBackTheSame) {
  std::vector<std::uint8_t> file = EQFFile::data({EqualizerPreset("x", std::vector<double>(10, 0), 0)});
  // The first FE FF marks the field as big-endian UTF-16 and is consumed. The second is decoded as
  // the character U+FEFF, followed by U+526F and U+636B.
  const std::uint8_t utf16[] = {0xFE, 0xFF, 0xFE, 0xFF, 0x52, 0x6F, 0x63, 0x6B};
  std::fill(file.begin() + 31, file.begin() + 31 + 257, std::uint8_t{0});
  std::copy(std::begin(utf16), std::end(utf16), file.begin() + 31);
  const auto read = EQFFile::parse(file);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "\uFEFF\u526F\u636B");

  const auto written = EQFFile::data(read);
  EXPECT_EQ(EQFFile::parse(written)[0].name, "\u526F\u636B");
  // The altered file itself cannot be reproduced, so stability is checked from the first written
  // version onwards.
  EXPECT_EQ(EQFFile::data(EQFFile::parse(written)), written);
}

// At most 256 bytes of a name are written, so the 257-byte field ends in at least one zero. A cut
// inside a character would leave invalid UTF-8, so the cut moves back to the character's start.
TEST(EQFFile, LongNamesAreCutAtWholeCharacters) {
  const std::string a300(300, 'a');
  // The leading "a" puts the two-byte characters at odd offsets: 1 + 127 * 2 = 255 bytes fit, and
  // the next character would end at 257.
  const std::string e150 = [] {
    std::string s = "a";
    for (int i = 0; i < 150; ++i) s += "\u00e9";  // 2 bytes
    return s;
  }();
  const std::string euro = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u20ac";  // 3 bytes: 85 fit in 255
    return s;
  }();
  const std::string emoji = [] {
    std::string s = "ab";
    for (int i = 0; i < 80; ++i) s += "\U0001F600";  // 4 bytes: 63 fit after "ab" (254)
    return s;
  }();
  struct Case {
    std::string name;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {a300, 256}, {std::string(256, 'b'), 256}, {std::string(257, 'c'), 256},
      {e150, 255}, {euro, 255},                  {emoji, 254},
      {"short", 5}};
  for (const Case& c : cases) {
    const auto bytes = EQFFile::data({EqualizerPreset(c.name, std::vector<double>(10, 0), 0)});
    ASSERT_EQ(bytes.size(), 299u);
    const std::string field(bytes.begin() + 31, bytes.begin() + 31 + 257);
    EXPECT_EQ(field.substr(0, c.kept), c.name.substr(0, c.kept));
    // The rest of the field must be zeros, with no trace of the character that was cut.
    EXPECT_EQ(field.substr(c.kept), std::string(257 - c.kept, '\0'));
    // Reads back as the same text, cut short, never as Windows-1252.
    EXPECT_EQ(EQFFile::parse(bytes)[0].name, c.name.substr(0, c.kept));
  }
  EXPECT_EQ(EQFFile::data({EqualizerPreset(e150, std::vector<double>(10, 0), 0)}),
            fixture("long_utf8_name_written.eqf"));
}

}  // namespace
}  // namespace ondrel
