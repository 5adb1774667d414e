// Callsign codec: worked values, range edges, failures that leave buffers
// untouched, and a sampled round-trip property.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "payload/payload.h"

namespace {

using zelk::payload::CALLSIGN_ALPHABET;

constexpr uint64_t VALUE_SENTINEL = 0x0123456789ABCDEFULL;
constexpr char TEXT_SENTINEL = 'Z' + 1;  // '[' is outside the alphabet

struct EncodeCase {
    const char* text;
    uint64_t value;
};

// Texts the encoder accepts, with their values.
constexpr std::array<EncodeCase, 20> ENCODE_CASES{{
    {"", 0},
    {"A", 1},
    {"AB", 81},
    {"ABC", 4881},
    {"AB ", 81},          // trailing spaces are lost
    {" AB", 3240},        // a leading space is a digit 0
    {"ab", 0},            // lower case is dropped
    {"AbC", 1 + 3 * 40},  // like "AC"
    {"A?B", 81},          // like "AB"
    {"#", 0xEE6B28000000},
    {"#A", 0xEE6B28000001},
    {"#A#", 0xEE6B28000001},                     // a second '#' is dropped
    {"#........", ZELK_CALLSIGN_HASH_LAST - 1},  // 40^9 + 40^8 - 1
    {"@ALL", 0xFFFFFFFFFFFF},
    {"@all", 0},
    {"@AL", 481},
    {"@ALL ", 19681},  // no broadcast: encodes like "ALL "
    {"A@LL", 19681},
    {".........", 0xEE6B27FFFFFF},  // nine characters, the highest ordinary value
    {"\x80\xFF", 0},                // bytes above 127 are outside the alphabet
}};

TEST(CallsignEncode, WorkedValues) {
    for (const auto& c : ENCODE_CASES) {
        SCOPED_TRACE(c.text);
        uint64_t value = VALUE_SENTINEL;
        EXPECT_EQ(encode_callsign_value(&value, c.text), 0);
        EXPECT_EQ(value, c.value);

        std::array<uint8_t, 6> bytes{};
        ASSERT_EQ(encode_callsign_bytes(bytes.data(), c.text), 0);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(bytes[i], static_cast<uint8_t>(c.value >> (8 * (5 - i)))) << "byte " << i;
        }
    }
}

TEST(CallsignEncode, BytesAreBigEndian) {
    std::array<uint8_t, 6> bytes{};
    ASSERT_EQ(encode_callsign_bytes(bytes.data(), "ABC"), 0);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x00, 0x00, 0x00, 0x00, 0x13, 0x11}));
    ASSERT_EQ(encode_callsign_bytes(bytes.data(), "@ALL"), 0);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CallsignEncode, TooLongTextsFailAndWriteNothing) {
    for (const char* text :
         {"ABCDEFGHIJ", "#ABCDEFGHI", "@ALL@ALL@A", "          ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
        SCOPED_TRACE(text);
        uint64_t value = VALUE_SENTINEL;
        EXPECT_EQ(encode_callsign_value(&value, text), -1);
        EXPECT_EQ(value, VALUE_SENTINEL);

        std::array<uint8_t, 8> bytes;
        bytes.fill(0xA5);
        EXPECT_EQ(encode_callsign_bytes(bytes.data(), text), -1);
        for (uint8_t b : bytes) {
            EXPECT_EQ(b, 0xA5);
        }
    }
}

// Decodes into a buffer larger than needed, filled with a sentinel, so that
// writes past the text's terminator show.
std::array<char, 32> decode_value(uint64_t value) {
    std::array<char, 32> buffer;
    buffer.fill(TEXT_SENTINEL);
    decode_callsign_value(buffer.data(), value);
    return buffer;
}

struct DecodeCase {
    uint64_t value;
    const char* text;
};

constexpr std::array<DecodeCase, 11> DECODE_CASES{{
    {0, ""},
    {1, "A"},
    {81, "AB"},
    {3240, " AB"},
    {4881, "ABC"},
    {0xEE6B27FFFFFF, "........."},
    {0xEE6B28000000, "#"},
    {0xEE6B28000001, "#A"},
    {0xF46109000000, "#        A"},  // the highest '#' value: ten characters
    {0xFFFFFFFFFFFF, "@ALL"},
    {27 + 40 * 37 + 1600 * 38, "0-/"},
}};

TEST(CallsignDecode, WorkedValuesWriteTextAndTerminatorOnly) {
    for (const auto& c : DECODE_CASES) {
        SCOPED_TRACE(c.text);
        const auto buffer = decode_value(c.value);
        const size_t len = std::strlen(c.text);
        EXPECT_EQ(std::string(buffer.data(), len), c.text);
        EXPECT_EQ(buffer[len], '\0');
        for (size_t i = len + 1; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], TEXT_SENTINEL) << "byte " << i << " written";
        }

        std::array<uint8_t, 6> bytes{};
        for (size_t i = 0; i < 6; ++i) {
            bytes[i] = static_cast<uint8_t>(c.value >> (8 * (5 - i)));
        }
        std::array<char, 32> from_bytes;
        from_bytes.fill(TEXT_SENTINEL);
        decode_callsign_bytes(from_bytes.data(), bytes.data());
        EXPECT_EQ(from_bytes, buffer);
    }
}

TEST(CallsignDecode, ValuesWithoutTextLeaveBufferUntouched) {
    for (uint64_t value : {0xF46109000001ULL, 0xF50000000000ULL, 0xFFFFFFFFFFFEULL,
                           0x1000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        SCOPED_TRACE(value);
        const auto buffer = decode_value(value);
        for (char c : buffer) {
            EXPECT_EQ(c, TEXT_SENTINEL);
        }
    }
    std::array<char, 11> buffer;
    buffer.fill(TEXT_SENTINEL);
    const std::array<uint8_t, 6> bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    decode_callsign_bytes(buffer.data(), bytes.data());
    for (char c : buffer) {
        EXPECT_EQ(c, TEXT_SENTINEL);
    }
}

// value = sum of digit(c_k) * 40^k, computed independently of the encoder.
uint64_t reference_value(const std::string& text) {
    uint64_t value = 0;
    uint64_t weight = 1;
    for (char c : text) {
        value += CALLSIGN_ALPHABET.find(c) * weight;
        weight *= 40;
    }
    return value;
}

// Every text of up to nine alphabet characters without a trailing space comes
// back unchanged through its value and through its 6-byte form; '#' texts too.
TEST(CallsignProperty, SampledTextsRoundTrip) {
    std::mt19937_64 random(20261217);
    std::uniform_int_distribution<size_t> digit(0, 39);
    std::uniform_int_distribution<size_t> nonspace(1, 39);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        const bool hash = iteration % 4 == 3;
        const size_t max_len = hash ? 8 : 9;
        const size_t len = static_cast<size_t>(iteration) % (max_len + 1);
        std::string body;
        for (size_t i = 0; i < len; ++i) {
            body += CALLSIGN_ALPHABET[i + 1 == len ? nonspace(random) : digit(random)];
        }
        const std::string text = hash ? "#" + body : body;
        SCOPED_TRACE(text);

        uint64_t value = 0;
        ASSERT_EQ(encode_callsign_value(&value, text.c_str()), 0);
        ASSERT_EQ(value, reference_value(body) + (hash ? ZELK_CALLSIGN_HASH_FIRST : 0));

        std::array<char, ZELK_CALLSIGN_TEXT_SIZE> decoded{};
        decode_callsign_value(decoded.data(), value);
        ASSERT_EQ(std::string(decoded.data()), text);

        std::array<uint8_t, 6> bytes{};
        ASSERT_EQ(encode_callsign_bytes(bytes.data(), text.c_str()), 0);
        std::array<char, ZELK_CALLSIGN_TEXT_SIZE> from_bytes{};
        decode_callsign_bytes(from_bytes.data(), bytes.data());
        ASSERT_EQ(std::string(from_bytes.data()), text);
    }
}

// Every value of the '#' range's edges and of the ordinary range's top decodes
// to a text that encodes back to it (the very top of the '#' range excepted:
// its text has ten characters, which the encoder refuses).
TEST(CallsignProperty, RangeEdgesRoundTripFromValues) {
    for (uint64_t value :
         {0ULL, 1ULL, 39ULL, 40ULL, ZELK_CALLSIGN_HASH_FIRST - 40, ZELK_CALLSIGN_HASH_FIRST - 1,
          ZELK_CALLSIGN_HASH_FIRST, ZELK_CALLSIGN_HASH_FIRST + 1, ZELK_CALLSIGN_HASH_LAST - 1,
          ZELK_CALLSIGN_BROADCAST}) {
        SCOPED_TRACE(value);
        std::array<char, ZELK_CALLSIGN_TEXT_SIZE> text{};
        decode_callsign_value(text.data(), value);
        uint64_t back = 0;
        ASSERT_EQ(encode_callsign_value(&back, text.data()), 0);
        EXPECT_EQ(back, value);
    }
    std::array<char, ZELK_CALLSIGN_TEXT_SIZE> text{};
    decode_callsign_value(text.data(), ZELK_CALLSIGN_HASH_LAST);
    uint64_t back = VALUE_SENTINEL;
    EXPECT_EQ(encode_callsign_value(&back, text.data()), -1);
    EXPECT_EQ(back, VALUE_SENTINEL);
}

}  // namespace
