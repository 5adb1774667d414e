// The radio frame CRC as defined, one bit at a time: the reference that the
// radio library's tests check its fast forms against and that its bench
// measures them against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk_reference {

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

}  // namespace zelk_reference
