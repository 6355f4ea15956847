// Reads the export and import directories of a 32-bit PE file from its bytes.
#include "PeFile.h"
#include <windows.h>
#include <cstring>

namespace qivtest {

namespace {

// Holds the file's bytes and finds structures in them. nt_ points into b_, so the bytes must stay
// unchanged after Parse, and Parse must have succeeded before a directory is asked for. Addresses
// relative to the image become file offsets through the copied section headers.
class Image {
public:
    explicit Image(std::vector<char> bytes) : b_(std::move(bytes)) {}
    bool Parse(std::string& error)
    {
        auto* dos = At<IMAGE_DOS_HEADER>(0);
        if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return Fail(error, "no DOS header");
        nt_ = At<IMAGE_NT_HEADERS32>(dos->e_lfanew);
        if (!nt_ || nt_->Signature != IMAGE_NT_SIGNATURE) return Fail(error, "no PE header");
        if (nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return Fail(error, "not a 32-bit image");
        // The section table follows the optional header, whose length comes from the file header,
        // not from sizeof. With e_lfanew 0x80 and an optional header of 0xE0 bytes it starts at
        // 0x80 + 0x18 + 0xE0 = 0x178.
        size_t first = dos->e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt_->FileHeader.SizeOfOptionalHeader;
        for (unsigned i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
            auto* s = At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
            if (!s) return Fail(error, "section table cut short");
            sections_.push_back(*s);
        }
        return true;
    }
    // Does not check the index; callers compare it with DirectoryCount first.
    const IMAGE_DATA_DIRECTORY& Directory(int index) const { return nt_->OptionalHeader.DataDirectory[index]; }
    uint32_t DirectoryCount() const { return nt_->OptionalHeader.NumberOfRvaAndSizes; }

    // The object at an address relative to the image, or NULL outside the file's sections.
    template <class T> const T* AtRva(uint32_t rva) const
    {
        // For a section at address 0x1000 with its data at file offset 0x400, rva 0x1010 gives
        // offset 0x410. The last condition refuses the part of a section that exists only in
        // memory and has no bytes in the file.
        for (const auto& s : sections_) {
            uint32_t size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            if (rva >= s.VirtualAddress && rva + sizeof(T) <= s.VirtualAddress + size &&
                rva - s.VirtualAddress + sizeof(T) <= s.SizeOfRawData)
                return At<T>(s.PointerToRawData + (rva - s.VirtualAddress));
        }
        return nullptr;
    }
    // Each character goes through AtRva, so a string without a terminator ends at the edge of its
    // section and a bad address gives an empty string.
    std::string StringAt(uint32_t rva) const
    {
        std::string out;
        for (const char* c; (c = AtRva<char>(rva)) && *c; ++rva) out += *c;
        return out;
    }
    bool Executable(uint32_t rva) const
    {
        // An address outside the sections counts as not executable, so ReadExports marks such an
        // entry as data.
        for (const auto& s : sections_)
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize)
                return (s.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
        return false;
    }

private:
    template <class T> const T* At(size_t offset) const
    {
        return offset + sizeof(T) <= b_.size() ? reinterpret_cast<const T*>(b_.data() + offset) : nullptr;
    }
    static bool Fail(std::string& error, const char* why)
    {
        error = why;
        return false;
    }
    std::vector<char> b_;
    const IMAGE_NT_HEADERS32* nt_ = nullptr;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

void ReadExports(const Image& img, PeTables& t)
{
    if (img.DirectoryCount() <= IMAGE_DIRECTORY_ENTRY_EXPORT) return;
    const auto& dir = img.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!dir.VirtualAddress) return;
    auto* ed = img.AtRva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    if (!ed) return;
    t.exportName = img.StringAt(ed->Name);
    // The ordinal is the slot number plus Base: with Base 1, slot 4 is ordinal 5. A zero slot is a
    // gap in the numbering and gets no entry.
    for (uint32_t i = 0; i < ed->NumberOfFunctions; ++i) {
        auto* rva = img.AtRva<uint32_t>(ed->AddressOfFunctions + 4 * i);
        if (!rva || !*rva) continue;
        PeExport e;
        e.ordinal = ed->Base + i;
        e.rva = *rva;
        e.data = !img.Executable(*rva);
        t.exports[e.ordinal] = e;
    }
    for (uint32_t i = 0; i < ed->NumberOfNames; ++i) {
        auto* name = img.AtRva<uint32_t>(ed->AddressOfNames + 4 * i);
        auto* index = img.AtRva<uint16_t>(ed->AddressOfNameOrdinals + 2 * i);
        if (!name || !index) continue;
        // The ordinal table holds slot numbers without Base, so it is added here to reach the key
        // used by the loop above. Several names may lead to one slot, each adding to its list.
        t.exports[ed->Base + *index].names.push_back(img.StringAt(*name));
    }
}

void ReadImports(const Image& img, PeTables& t)
{
    if (img.DirectoryCount() > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        const auto& dir = img.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        // A descriptor without a name ends the array. An absent directory has address zero, so the
        // loop does not start.
        for (uint32_t at = dir.VirtualAddress; at; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            auto* d = img.AtRva<IMAGE_IMPORT_DESCRIPTOR>(at);
            if (!d || !d->Name) break;
            t.imports.push_back(img.StringAt(d->Name));
        }
    }
    if (img.DirectoryCount() > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
        const auto& dir = img.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
        // The delay-load descriptor: attributes, then the name's address.
        for (uint32_t at = dir.VirtualAddress; at; at += 32) {
            auto* d = img.AtRva<uint32_t[2]>(at);
            if (!d || !(*d)[1]) break;
            t.delayImports.push_back(img.StringAt((*d)[1]));
        }
    }
}

} // namespace

// Sets ok only once the headers have parsed. A file without exports or imports is still ok, with
// those lists empty.
PeTables ReadPeTables(const std::wstring& path)
{
    PeTables t;
    std::vector<char> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD size = GetFileSize(f, nullptr), got = 0;
        bytes.resize(size == INVALID_FILE_SIZE ? 0 : size);
        // An empty file and a short read both end as an empty vector, which is reported below like
        // a file that could not be opened.
        if (bytes.empty() || !ReadFile(f, bytes.data(), (DWORD)bytes.size(), &got, nullptr) || got != bytes.size())
            bytes.clear();
        CloseHandle(f);
    }
    if (bytes.empty()) {
        t.error = "cannot read the file";
        return t;
    }
    Image img(std::move(bytes));
    if (!img.Parse(t.error)) return t;
    ReadExports(img, t);
    ReadImports(img, t);
    t.ok = true;
    return t;
}

} // namespace qivtest
