// Bounded reading of bytes that come from outside (files, link modules, 16-bit memory, the
// registry): every read checks that it lies within the block, and a read past the end leaves the
// reader failed. Plain C++: no Windows headers, so the same code builds into the library and
// natively into the fuzz targets. Numbers are little-endian; texts are UTF-16 code units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qiv {

// A word or double word at an offset; the caller has checked the offset.
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Whether `bytes` bytes at `offset` lie within a block of `size` bytes, without overflow.
inline bool SpanHas(size_t size, uint64_t offset, uint64_t bytes)
{
    return offset <= size && bytes <= size - offset;
}

class ByteReader {
public:
    ByteReader(const uint8_t* base, size_t size) : base_(base), size_(base ? size : 0) {}
    bool ok() const { return ok_; }
    size_t offset() const { return pos_; }
    size_t size() const { return size_; }
    bool Has(size_t n) const { return ok_ && pos_ <= size_ && n <= size_ - pos_; }
    // The next byte without reading it; 0 at the end.
    uint8_t Peek() const { return Has(1) ? base_[pos_] : 0; }
    uint16_t PeekWord() const { return Has(2) ? LoadU16(base_ + pos_) : 0; }
    uint8_t Byte() { return Has(1) ? base_[pos_++] : Fail(); }
    uint16_t Word()
    {
        if (!Has(2))
            return Fail();
        const uint16_t v = LoadU16(base_ + pos_);
        pos_ += 2;
        return v;
    }
    uint32_t Dword()
    {
        if (!Has(4))
            return Fail();
        const uint32_t v = LoadU32(base_ + pos_);
        pos_ += 4;
        return v;
    }
    void Skip(size_t n)
    {
        if (Has(n))
            pos_ += n;
        else
            ok_ = false;
    }
    void AlignDword()
    {
        const size_t aligned = (pos_ + 3) & ~size_t(3);
        if (!ok_ || aligned > size_)
            ok_ = false;
        else
            pos_ = aligned;
    }
    // A UTF-16 text ended by 0 (the 0 is read, not kept).
    void Text(std::u16string* out)
    {
        for (;;) {
            const uint16_t c = Word();
            if (!ok_ || c == 0)
                return;
            if (out)
                out->push_back(char16_t(c));
        }
    }
    // A name or ordinal: 0 none, 0xFFFF and an ordinal, else a UTF-16 text.
    void NameOrOrdinal(std::u16string* text, uint16_t* ordinal)
    {
        if (ordinal)
            *ordinal = 0;
        if (!Has(2)) {
            ok_ = false;
            return;
        }
        const uint16_t first = LoadU16(base_ + pos_);
        if (first == 0) {
            pos_ += 2;
        } else if (first == 0xFFFF) {
            pos_ += 2;
            const uint16_t o = Word();
            if (ordinal)
                *ordinal = o;
        } else {
            Text(text);
        }
    }
    // An 8-bit text ended by 0 (the 0 is read, not kept).
    void Text8(std::string* out)
    {
        for (;;) {
            const uint8_t c = Byte();
            if (!ok_ || c == 0)
                return;
            if (out)
                out->push_back(char(c));
        }
    }

private:
    uint8_t Fail()
    {
        ok_ = false;
        return 0;
    }
    const uint8_t* base_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace qiv
