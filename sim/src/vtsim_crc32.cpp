/*
 * Computes a CRC-32 over a byte buffer using a 256-entry table built at compile time. The register
 * starts at all ones, each byte indexes the table, and the result is inverted.
 */
#include "vtsim_crc32.h"

#include <array>

namespace vtsim {
namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

uint32_t Crc32(const uint8_t* data, std::size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    // Each step folds the low byte of the register with the next input byte into a table index and
    // shifts the register down by one byte.
    for (std::size_t i = 0; i < length; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace vtsim
