// The EEPROM of an emulated FT232R: 64 words the user may write, and 64
// read-only factory words above them that hold the chip ID (or, on some
// clone chips, nothing). Writes can be made to fail the ways they fail on
// some clone chips.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::usbemu {

using Bytes = std::vector<std::uint8_t>;

enum class WriteFault {
    None,
    Dropped,      // every write is acknowledged and lost
    AndedWithOld, // a write only clears bits: the word becomes old AND new
    PairsOnly,    // an even word is latched and stored only once the odd word after it follows
};

// What a chip's read-only factory words hold: a chip ID among a recognisable
// pattern, as on FTDI's chips, or every word blank, as on some clones (which
// thus all read the same chip ID). Made from a chip ID where a chip ID will
// do, so that an ID can be given as it is.
struct FactoryArea {
    FactoryArea(std::uint32_t id = 0) : chipId(id) {}
    // Every factory word `word` (0x0000 and 0xFFFF are the ones seen).
    static FactoryArea blank(std::uint16_t word);

    std::uint32_t chipId;                  // 0 for a blank area, or to be chosen by the bus
    std::optional<std::uint16_t> blankWord;
};

class ChipEeprom {
public:
    static constexpr unsigned kUserWords = 64;
    static constexpr unsigned kWords = 128;
    static constexpr std::size_t kUserBytes = 2 * kUserWords;
    // The two factory words FTDI's tools read the chip ID from.
    static constexpr unsigned kChipIdAt = 0x43;

    // `userArea` holds the 128 bytes of the user words (low byte first); a
    // shorter one is padded with 0xFF. The factory words carry the factory
    // area's chip ID so that libftdi1's ftdi_read_chipid reads it back, or are
    // all its blank word.
    ChipEeprom(const Bytes &userArea, const FactoryArea &factory);

    // Word addresses wrap at 128, as the chip's address lines do.
    std::uint16_t read(unsigned address) const;
    // Stores `value` as the fault allows. False (nothing stored) for an
    // address in the factory area.
    bool write(unsigned address, std::uint16_t value);
    void setWriteFault(WriteFault fault);

    Bytes userArea() const;
    // The user area carries the checksum the chip expects in its last word.
    bool checksumValid() const;
    bool blank() const;

private:
    std::array<std::uint16_t, kWords> words{};
    WriteFault fault = WriteFault::None;
    // PairsOnly: the even word waiting for its odd partner.
    std::optional<std::pair<unsigned, std::uint16_t>> latched;
};

// The checksum an FT232R expects in word 0x3F: over words 0x00 to 0x3E,
// starting from 0xAAAA, each word XORed in and the sum rotated left by one.
std::uint16_t userAreaChecksum(const Bytes &userArea);

} // namespace kestrova::usbemu
