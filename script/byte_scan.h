#pragma once

// Word-at-a-time tests of eight bytes at once, for the readers' scanners of
// blanks and names. Internal to script/: text_file.h's inline scanners and the
// reader include it.

#include <cstdint>
#include <cstring>

namespace byte_scan
{
// Eight bytes as one word, the first in the lowest bits on this machine.
inline std::uint64_t Load8(const char* bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
inline constexpr std::uint64_t LowBits = 0x7F7F7F7F7F7F7F7F;
inline constexpr std::uint64_t HighBits = 0x8080808080808080;
constexpr std::uint64_t EachByte(unsigned char c)
{
    return 0x0101010101010101 * c;
}
// The high bit of each byte of a word whose low seven bits are not c. No
// byte carries into the next: each sum stays below 0x100.
inline std::uint64_t BytesOtherThan(std::uint64_t low, unsigned char c)
{
    return ((low ^ EachByte(c)) + LowBits) & HighBits;
}
// The high bit of each byte that is not a blank.
inline std::uint64_t NonBlankBytes(std::uint64_t word)
{
    const std::uint64_t low = word & LowBits;
    return (BytesOtherThan(low, ' ') & BytesOtherThan(low, '\t')) | (word & HighBits);
}
} // namespace byte_scan
