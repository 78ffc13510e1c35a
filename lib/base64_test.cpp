/*
 * Pins the codec in both directions through tables of inputs and expected results. Good text must
 * encode and decode exactly, and malformed text must fail with its full message. Rewording a
 * message or reordering the decoder's checks therefore breaks the second test.
 */
#include "lib/base64.h"

#include <gtest/gtest.h>

namespace kestrune::base64 {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, RoundTripsEveryRemainderAndAllByteValues) {
    // RFC 4648 test vectors cover the three padding shapes.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded);
        auto decoded = decode(coded);
        // Has to be an ASSERT, since reading the value of a failed result below would be
        // undefined.
        ASSERT_TRUE(decoded) << coded << ": " << decoded.error().text;
        EXPECT_EQ(as_text(*decoded), plain);
    }
    // 256 bytes are 85 groups and one byte over, so this long input also ends in "==".
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(decode(encode(all)), all);
    // These bits split into 62, 63 and 60, which covers the last two symbols of the alphabet.
    EXPECT_EQ(encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Base64, RejectsMalformedTextWithItsMessage) {
    // Strings rather than C strings, so that the case with an embedded zero byte keeps its length
    // of 4. "Zm9vY===" has the padding count its length asks for and shows that the length check
    // comes first.
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},        // URL-safe alphabet is not ours
        {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
        {"\xc3\xa9", "Invalid symbol 195, offset 0."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},        // padding in the middle
        {"Z=g=", "Invalid symbol 61, offset 1."},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY===", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},                            // padding is required
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8==", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"====", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1, decoded to 33."},  // trailing bits set
        {"Zm9=", "Invalid last symbol 57, offset 2, decoded to 61."},
    };
    for (const auto& [input, message] : cases) {
        auto decoded = decode(input);
        // Stops before error() is read from a result that holds a value.
        ASSERT_FALSE(decoded) << input;
        EXPECT_EQ(decoded.error().text, message) << input;
    }
}

}  // namespace
}  // namespace kestrune::base64
