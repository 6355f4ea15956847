// What one call across the 16-bit bridge maps and copies, released together when the call ends:
// every mapping made through the scope is released and every copy freed when it goes, in the
// reverse order of making.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <vector>

namespace qiv {

class Call16Scope {
public:
    Call16Scope() = default;
    ~Call16Scope();
    Call16Scope(const Call16Scope&) = delete;
    Call16Scope& operator=(const Call16Scope&) = delete;

    // Fix16BitPointer for the length of the call.
    void* Fix(uint32_t address, uint32_t size);
    // A 16-bit string for the length of the call: in place when its terminator lies inside its
    // mapping, otherwise a heap copy cut at the mapping's end and terminated, so a service never
    // reads past what was mapped. NULL for 0 or a string that cannot be mapped.
    const wchar_t* String(uint32_t address);
    // A 32-bit copy of a StringList16, freed when the call ends; NULL for 0 or on failure.
    wchar_t** List(uint32_t address);
    // Mappings and copies held now.
    size_t Held() const { return items_.size(); }

private:
    enum Kind { Mapping, HeapCopy, ListCopy };
    struct Item {
        Kind kind;
        void* flat;
        uint32_t address;
    };
    std::vector<Item> items_;
};

} // namespace qiv
