#include "chipeeprom.h"

#include <algorithm>
#include <tuple>

namespace kestrova::usbemu {
namespace {

constexpr unsigned kChecksumWord = ChipEeprom::kUserWords - 1;
constexpr std::uint16_t kBlankWord = 0xFFFF;

std::uint16_t wordOf(const Bytes &bytes, unsigned word)
{
    return static_cast<std::uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

std::uint16_t swapBytes(std::uint16_t value)
{
    return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

// The chip keeps its ID scrambled: whoever reads it (libftdi1's
// ftdi_read_chipid, FTDI's own tools) moves bit n of each stored byte to bit
// kReadBit[n] and XORs the result with kIdMask. This is the way back, from
// the ID to the stored byte.
constexpr unsigned kReadBit[8] = {1, 6, 0, 7, 3, 4, 2, 5};
constexpr std::uint32_t kIdMask = 0xA5F0F7D1;

std::uint8_t storedByte(std::uint8_t idByte)
{
    std::uint8_t stored = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
        stored |= static_cast<std::uint8_t>(((idByte >> kReadBit[bit]) & 1) << bit);
    return stored;
}

// The factory words 0x43 and 0x44 that read back as `chipId`.
std::pair<std::uint16_t, std::uint16_t> chipIdWords(std::uint32_t chipId)
{
    const std::uint32_t masked = chipId ^ kIdMask;
    std::uint32_t stored = 0;
    for (unsigned byte = 0; byte < 4; ++byte)
        stored |= std::uint32_t(storedByte(std::uint8_t(masked >> (8 * byte)))) << (8 * byte);
    return {swapBytes(std::uint16_t(stored >> 16)), swapBytes(std::uint16_t(stored))};
}

} // namespace

FactoryArea FactoryArea::blank(std::uint16_t word)
{
    FactoryArea area;
    area.blankWord = word;
    return area;
}

ChipEeprom::ChipEeprom(const Bytes &userArea, const FactoryArea &factory)
{
    Bytes padded = userArea;
    padded.resize(kUserBytes, 0xFF);
    for (unsigned word = 0; word < kUserWords; ++word)
        words[word] = wordOf(padded, word);
    if (factory.blankWord) {
        std::fill(words.begin() + kUserWords, words.end(), *factory.blankWord);
        return;
    }
    // FTDI's factory area: a recognisable pattern around the chip ID.
    for (unsigned word = kUserWords; word < kWords; ++word)
        words[word] = static_cast<std::uint16_t>(0xFA00 | word);
    std::tie(words[kChipIdAt], words[kChipIdAt + 1]) = chipIdWords(factory.chipId);
}

std::uint16_t ChipEeprom::read(unsigned address) const
{
    return words[address % kWords];
}

bool ChipEeprom::write(unsigned address, std::uint16_t value)
{
    address %= kWords;
    if (address >= kUserWords)
        return false;
    switch (fault) {
    case WriteFault::None:
        words[address] = value;
        break;
    case WriteFault::Dropped:
        break;
    case WriteFault::AndedWithOld:
        words[address] &= value;
        break;
    case WriteFault::PairsOnly:
        if (address % 2 == 0) {
            latched = {address, value};
        } else if (latched && latched->first + 1 == address) {
            words[latched->first] = latched->second;
            words[address] = value;
            latched.reset();
        } else {
            latched.reset(); // an odd word without its even partner is lost
        }
        break;
    }
    return true;
}

void ChipEeprom::setWriteFault(WriteFault newFault)
{
    fault = newFault;
    latched.reset();
}

Bytes ChipEeprom::userArea() const
{
    Bytes bytes;
    for (unsigned word = 0; word < kUserWords; ++word) {
        bytes.push_back(static_cast<std::uint8_t>(words[word]));
        bytes.push_back(static_cast<std::uint8_t>(words[word] >> 8));
    }
    return bytes;
}

bool ChipEeprom::checksumValid() const
{
    return words[kChecksumWord] == userAreaChecksum(userArea());
}

bool ChipEeprom::blank() const
{
    return std::all_of(words.begin(), words.begin() + kUserWords,
                       [](std::uint16_t word) { return word == kBlankWord; });
}

std::uint16_t userAreaChecksum(const Bytes &userArea)
{
    std::uint16_t checksum = 0xAAAA;
    for (unsigned word = 0; word < kChecksumWord; ++word) {
        checksum ^= wordOf(userArea, word);
        checksum = static_cast<std::uint16_t>(checksum << 1 | checksum >> 15);
    }
    return checksum;
}

} // namespace kestrova::usbemu
