// Reading a fuzz input as a sequence of small fields: bytes, little-endian numbers and pieces of
// bytes preceded by their length. A field cut short by the end of the input reads as what is left
// (zero for numbers), so every input, however short, is a valid sequence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return offset_ >= size_; }
    size_t Left() const { return size_ - offset_; }

    uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
    uint16_t Le16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Le32() { return uint32_t{Le16()} | uint32_t{Le16()} << 16; }

    // Up to `length` bytes (fewer at the end of the input).
    std::span<const uint8_t> Bytes(size_t length) {
        length = std::min(length, Left());
        const std::span<const uint8_t> bytes{data_ + offset_, length};
        offset_ += length;
        return bytes;
    }
    // A piece preceded by its length in two little-endian bytes.
    std::span<const uint8_t> Piece() { return Bytes(Le16()); }
    // Everything not read yet.
    std::span<const uint8_t> Rest() { return Bytes(Left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};
