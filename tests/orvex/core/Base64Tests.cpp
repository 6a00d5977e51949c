// Base64 in both alphabets that orvex writes, against Python's base64 module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/support/Python.h"

namespace base64_tests {

using orvex::test::hex;
using orvex::test::lines_of;
using orvex::test::run_python;

// Every length of a last group, with bytes that give the symbols 62 and 63 ("+/", "-_").
TEST(OrvexBase64, StandardAndUrlSafeAgreeWithPython) {
    std::vector<std::vector<std::uint8_t>> cases;
    const std::vector<std::uint8_t> pattern = {0xfb, 0xff, 0xbf, 0x3e, 0x00, 0x81, 0xfe, 0x7f};
    // Takes the first n bytes for n from 0 to 8, so the empty input and each remainder of a
    // division by three occur. The bytes fb ff bf alone encode to "+/+/", or "-_-_" in the other
    // alphabet.
    for (std::size_t n = 0; n <= pattern.size(); ++n) cases.emplace_back(pattern.begin(), pattern.begin() + static_cast<long>(n));
    std::string input;
    for (const auto& bytes : cases) input += hex(bytes) + "\n";
    // The empty case is an empty line, so the script drops only the piece after the final newline.
    // For that case it prints a single space, which equals two empty encodings joined by one.
    const std::vector<std::string> expected = lines_of(run_python(
        "import sys, base64\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    b = bytes.fromhex(line)\n"
        "    print(base64.b64encode(b).decode(), base64.urlsafe_b64encode(b).decode().rstrip('='))\n",
        input));
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string standard = orvex::core::base64_encode(cases[i]);
        EXPECT_EQ(standard + " " + orvex::core::base64url_encode(cases[i]), expected[i]) << hex(cases[i]);
        // Decoding is checked for the standard alphabet with its padding.
        EXPECT_EQ(orvex::core::base64_decode(standard), cases[i]);
    }
}

}  // namespace base64_tests
