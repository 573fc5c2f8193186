#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_reader.h"
#include "archive/zip_records.h"

// The bytes of an archive that is still arriving, for the readers of its members.
class ArrivingSource {
  public:
    virtual ~ArrivingSource() = default;

    // Waits until the byte at `offset` arrived, then copies into `out` what arrived from there, at
    // most `length` bytes, and returns how many. 0 when the reading is to stop first, or when the
    // whole archive arrived and ends before `offset`.
    virtual std::size_t read_arrived(std::uint64_t offset, char* out, std::size_t length) = 0;
    // Whether the reading is to stop (and 0 from read_arrived meant that).
    virtual bool stopped() const = 0;
};

// Reads a stored or deflated member from its local header's account of it, as its bytes arrive:
// each piece is unpacked as soon as it is there, however small, so a member never waits for its
// last byte to begin. With `sizes_follow` (a data descriptor) its data have no known length and
// it must be deflated: they end where the deflate stream ends, and data_end() and crc() then say
// where and with what checksum, for the caller to hold against the descriptor. Otherwise the
// CRC-32 is checked once the data end. `input` holds compressed bytes on their way.
class ArrivingMember : public MemberBytes {
  public:
    ArrivingMember(ArrivingSource& source, std::string name, std::uint64_t data_offset, const MemberFields& fields,
                   bool sizes_follow, std::vector<char>& input);
    ~ArrivingMember() override;
    ArrivingMember(const ArrivingMember&) = delete;
    ArrivingMember& operator=(const ArrivingMember&) = delete;

    const std::string& name() const override { return name_; }
    // Returns 0 also when the source stopped: the caller looks at its own stop first.
    std::size_t read(char* out, std::size_t capacity) override;

    // Once read() returned 0 and the source did not stop: where the member's data ended, the
    // compressed bytes they took, and the checksum of the bytes they gave.
    std::uint64_t data_end() const { return data_offset_ + packed_read_; }
    std::uint64_t packed_size() const { return packed_read_; }
    std::uint32_t crc() const { return crc_; }

  private:
    // Up to `capacity` of the next data bytes as stored: 0 once they ended or the source stopped.
    std::size_t read_packed(char* out, std::size_t capacity);
    std::size_t read_deflated(char* out, std::size_t capacity);
    [[noreturn]] void ends_early() const;

    ArrivingSource& source_;
    std::vector<char>& input_;
    std::string name_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t packed_size_ = 0;  // unknown where the sizes follow
    std::uint64_t packed_read_ = 0;  // read from the source, or for deflated data, taken by inflate
    std::uint64_t packed_fetched_ = 0;
    std::uint32_t declared_crc_ = 0;
    std::uint32_t crc_ = 0;
    bool sizes_follow_ = false;
    z_stream stream_{};
    bool inflating_ = false;
    bool ended_ = false;
};
