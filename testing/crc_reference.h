// The radio frame CRC as defined, one bit at a time: the reference that the
// radio library's tests check its fast forms against and that its bench
// measures them against.
#ifndef TESTING_CRC_REFERENCE_H
#define TESTING_CRC_REFERENCE_H
#include <cstddef>
#include <cstdint>

namespace testkit {

inline uint16_t crc_bitwise(const uint8_t* in, size_t len) {
    constexpr uint32_t POLYNOMIAL = 0x5935;
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(in[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x10000U) {
                crc = (crc ^ POLYNOMIAL) & 0xFFFFU;
            }
        }
    }
    return static_cast<uint16_t>(crc);
}

}  // namespace testkit

#endif  // TESTING_CRC_REFERENCE_H
