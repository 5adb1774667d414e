// Feeds arbitrary bytes to the callsign codec: the input's first bytes as a
// text to encode, and its first six or eight bytes as a value to decode.
// Checks the codec's promises: failures write nothing, decoding writes at most
// 11 bytes, and every value with a text form comes back through it.
#include <zelk/zelk.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char SENTINEL = '[';  // outside the alphabet
constexpr uint64_t VALUE_SENTINEL = 0x0123456789ABCDEFULL;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool has_text(uint64_t value) {
    return value <= ZELK_CALLSIGN_HASH_LAST || value == ZELK_CALLSIGN_BROADCAST;
}

// Decodes `value` into a sentinel-filled buffer larger than needed and checks
// what was written. Returns the text's length, or -1 if nothing was written.
int checked_decode(uint64_t value, std::array<char, 32>& text) {
    text.fill(SENTINEL);
    decode_callsign_value(text.data(), value);
    if (!has_text(value)) {
        require(std::all_of(text.begin(), text.end(), [](char c) { return c == SENTINEL; }));
        return -1;
    }
    const auto terminator = std::find(text.begin(), text.end(), '\0');
    require(terminator != text.end());
    const size_t len = static_cast<size_t>(terminator - text.begin());
    require(len + 1 <= ZELK_CALLSIGN_TEXT_SIZE);
    require(std::all_of(terminator + 1, text.end(), [](char c) { return c == SENTINEL; }));
    return static_cast<int>(len);
}

// A value with a text form encodes back from that text (the highest '#'
// value excepted: its text has ten characters, which the encoder refuses).
void check_value_round_trip(uint64_t value) {
    std::array<char, 32> text;
    if (checked_decode(value, text) < 0) {
        return;
    }
    uint64_t back = VALUE_SENTINEL;
    const int8_t rc = encode_callsign_value(&back, text.data());
    if (value == ZELK_CALLSIGN_HASH_LAST) {
        require(rc == -1 && back == VALUE_SENTINEL);
    } else {
        require(rc == 0 && back == value);
    }
}

void check_text(const char* text) {
    const size_t len = std::strlen(text);
    uint64_t value = VALUE_SENTINEL;
    const int8_t rc = encode_callsign_value(&value, text);
    std::array<uint8_t, 8> bytes;
    bytes.fill(0xA5);
    const int8_t bytes_rc = encode_callsign_bytes(bytes.data(), text);
    require(rc == bytes_rc);
    if (len > ZELK_CALLSIGN_MAX_CHARS) {
        require(rc == -1 && value == VALUE_SENTINEL);
        require(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xA5; }));
        return;
    }
    require(rc == 0);
    // The encoder never reaches the top of the '#' range or the values without text.
    require(value < ZELK_CALLSIGN_HASH_LAST || value == ZELK_CALLSIGN_BROADCAST);
    for (size_t i = 0; i < 6; ++i) {
        require(bytes[i] == static_cast<uint8_t>(value >> (8 * (5 - i))));
    }
    require(bytes[6] == 0xA5 && bytes[7] == 0xA5);
    check_value_round_trip(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char text[17];
    const size_t text_len = std::min<size_t>(size, sizeof text - 1);
    std::memcpy(text, data, text_len);
    text[text_len] = '\0';
    check_text(text);

    if (size >= 6) {
        uint64_t value = 0;
        for (size_t i = 0; i < 6; ++i) {
            value = (value << 8) | data[i];
        }
        std::array<char, 32> from_value;
        checked_decode(value, from_value);
        std::array<char, 32> from_bytes;
        from_bytes.fill(SENTINEL);
        decode_callsign_bytes(from_bytes.data(), data);
        require(from_bytes == from_value);
        check_value_round_trip(value);
    }
    if (size >= 8) {
        uint64_t value = 0;
        std::memcpy(&value, data, sizeof value);
        check_value_round_trip(value);
    }
    return 0;
}
