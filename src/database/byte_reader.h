// A bounds-checked little-endian reader over a byte span: a read past the end
// yields 0 and marks the reader failed, so a damaged file can be walked field
// by field and judged once at the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivo {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes, size_t pos = 0) : bytes_(bytes), pos_(pos) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t left() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
    std::span<const uint8_t> bytes() const { return bytes_; }

    uint8_t u8() { return take(1) ? bytes_[pos_ - 1] : 0; }
    uint16_t u16() {
        if (!take(2)) return 0;
        return static_cast<uint16_t>(bytes_[pos_ - 2] | (bytes_[pos_ - 1] << 8));
    }
    uint32_t u32() {
        uint32_t low = u16();
        uint32_t high = u16();
        return low | (high << 16);
    }
    // The next byte without taking it; 0 (and failed) at the end.
    uint8_t peek() {
        if (pos_ < bytes_.size()) return bytes_[pos_];
        ok_ = false;
        return 0;
    }
    void skip(size_t n) { take(n); }
    // A NUL-terminated text (the NUL taken, not returned); empty and failed
    // when no NUL comes before the end.
    std::string_view text() {
        for (size_t i = pos_; i < bytes_.size(); ++i) {
            if (bytes_[i] == 0) {
                std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), i - pos_);
                pos_ = i + 1;
                return s;
            }
        }
        ok_ = false;
        pos_ = bytes_.size();
        return {};
    }

private:
    bool take(size_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            pos_ = bytes_.size();
            return false;
        }
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kivo
