// The sidecar name index file: load, look up, build, save, rewrite one record, shift.
#include "NameIndex.h"
#include "readers/NameIndexRecords.h"
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Keeps an image of the index file in one heap block and walks it record by record. The image
// comes from Load, or from Reserve followed by Append, and Save writes it out. Put and ShiftSecond
// begin with a fresh Load, so they replace whatever image was held. The bytes from start_ to end_
// are the records, and a zero byte follows them.
const LONG kNoFirst = -1, kNoSecond = -1, kNoThird = 0;

// Length of a name that fits one record, or -1 (NULL or too long).
int NameUnits(const wchar_t* name) {
    if (!name) return -1;
    // Reads one character past the limit at most, so an overlong or unterminated text is not
    // walked to its end.
    size_t n = wcsnlen(name, CNameIndex::kMaxNameChars + 1);
    if (n > CNameIndex::kMaxNameChars) return -1;
    // The terminator is counted: "" gives 1, "abc" gives 4 and the longest name 255, which still
    // fits the length byte.
    return int(n) + 1;
}

bool SameName(const BYTE* stored, int storedChars, const wchar_t* name, int nameChars) {
    if (storedChars != nameChars) return false;
    if (nameChars == 0) return true;
    wchar_t buf[256];
    // Records are packed, so a stored name may start at an odd address; it is copied to an aligned
    // buffer. The lengths are equal here and at most 254, so it fits.
    std::memcpy(buf, stored, size_t(storedChars) * 2);
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, buf, storedChars, name, nameChars) == CSTR_EQUAL;
}

void SetDefaults(POINT* pair, LONG* third) {
    if (pair) { pair->x = kNoFirst; pair->y = kNoSecond; }
    if (third) *third = kNoThird;
}

// Writes 13 + 2 x units bytes, 19 for "ab" with units 3; out must have that room.
void BuildRecord(BYTE* out, const wchar_t* name, int units, LONG first, LONG second, LONG third) {
    NameIndexRecordHead head;
    head.units = BYTE(units);
    head.first = first;
    head.second = second;
    head.third = third;
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + sizeof head, name, size_t(units - 1) * 2);
    out[sizeof head + size_t(units - 1) * 2] = 0;
    out[sizeof head + size_t(units - 1) * 2 + 1] = 0;
}

bool WriteAll(HANDLE h, const BYTE* p, size_t n) {
    while (n) {
        DWORD chunk = n > 0x100000 ? 0x100000 : DWORD(n), done = 0;
        // A short write counts as a failure, for instance on a full disk.
        if (!WriteFile(h, p, chunk, &done, nullptr) || done != chunk) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

} // namespace

bool GetNameIndexPath(const wchar_t* path, wchar_t* out, size_t outChars) {
    if (!path || !*path || !out) return false;
    size_t n = wcsnlen(path, CNameIndex::kMaxPathChars + 1);
    // The two extra places are for the "2" and the terminator.
    if (n > CNameIndex::kMaxPathChars || n + 2 > outChars) return false;
    std::memcpy(out, path, n * sizeof(wchar_t));
    out[n] = L'2';
    out[n + 1] = 0;
    return true;
}

CNameIndex::CNameIndex() : start_(nullptr), end_(nullptr), limit_(nullptr) {}

CNameIndex::~CNameIndex() { Free(); }

void CNameIndex::Free() {
    std::free(start_);
    start_ = end_ = limit_ = nullptr;
}

bool CNameIndex::Load(const wchar_t* path) {
    wchar_t file[260];
    if (!GetNameIndexPath(path, file, 260)) return false;
    HANDLE h = CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = false;
    // Offsets are handed around as long, which has 32 bits on Windows, so larger files are
    // refused.
    if (GetFileSizeEx(h, &size) && size.HighPart == 0 && size.LowPart < 0x7FFFFFFF) {
        DWORD n = size.LowPart;
        // The extra byte holds the closing zero and gives even an empty file a block.
        BYTE* block = static_cast<BYTE*>(std::calloc(size_t(n) + 1, 1));
        if (block) {
            // The old image goes only once the new block exists, so every earlier failure leaves
            // it intact.
            Free();
            start_ = block;
            DWORD done = 0;
            ok = n == 0 || (ReadFile(h, block, n, &done, nullptr) && done == n);
            // Only the bytes actually read take part in later walks.
            end_ = limit_ = block + (ok ? n : done);
            *end_ = 0;
        }
    }
    CloseHandle(h);
    return ok;
}

// Walks on after a match, because validEnd needs the place where the walk stops; the first match
// is the one kept. A name that fits no record matches nothing, but validEnd is still found.
long CNameIndex::FindOffset(const wchar_t* name, size_t* validEnd) const {
    int units = NameUnits(name);
    long found = -1;
    size_t pos = 0, size = Size();
    qiv::NameIndexRecord r;
    while (qiv::ReadNameIndexRecord(start_, size, pos, &r)) {
        if (found < 0 && units > 0 && SameName(r.name, int(r.nameUnits), name, units - 1))
            found = long(pos);
        pos += r.bytes;
    }
    if (validEnd) *validEnd = pos;
    return found;
}

void CNameIndex::Find(const wchar_t* name, POINT* pair, LONG* third) const {
    SetDefaults(pair, third);
    long off = FindOffset(name, nullptr);
    if (off < 0) return;
    NameIndexRecordHead head;
    std::memcpy(&head, start_ + off, sizeof head);
    if (pair) { pair->x = head.first; pair->y = head.second; }
    if (third) *third = head.third;
}

void CNameIndex::LoadAndFind(const wchar_t* path, const wchar_t* name, POINT* pair, LONG* third) {
    // Set here as well, since Find is not reached when the load fails.
    SetDefaults(pair, third);
    if (Load(path)) Find(name, pair, third);
}

bool CNameIndex::Reserve(UINT count) {
    // Keeps the block size within a signed 32-bit number: at 523 bytes a record, up to 4106087
    // records.
    if (count > (0x7FFFFFFFu - 1) / kMaxRecordBytes) return false;
    size_t bytes = size_t(count) * kMaxRecordBytes + 1;
    BYTE* block = static_cast<BYTE*>(std::calloc(bytes, 1));
    if (!block) return false;
    // Freed only after the new block was obtained, so a failed Reserve keeps the old image.
    Free();
    start_ = end_ = block;
    limit_ = block + bytes - 1;
    return true;
}

bool CNameIndex::Append(const wchar_t* name, LONG first, LONG second, LONG third) {
    int units = NameUnits(name);
    if (units < 0 || !start_) return false;
    size_t recLen = sizeof(NameIndexRecordHead) + 2 * size_t(units);
    // After Load, limit_ equals end_, so nothing can be appended until Reserve has made a new
    // block.
    if (recLen > size_t(limit_ - end_)) return false;
    BuildRecord(end_, name, units, first, second, third);
    end_ += recLen;
    *end_ = 0;
    return true;
}

bool CNameIndex::Save(const wchar_t* path) const {
    wchar_t file[260];
    if (!GetNameIndexPath(path, file, 260)) return false;
    // CREATE_ALWAYS is refused on an existing hidden file unless the hidden attribute is passed
    // again.
    HANDLE h = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(h, start_, Size());
    CloseHandle(h);
    return ok;
}

bool CNameIndex::Put(const wchar_t* path, const wchar_t* name, LONG first, LONG second, LONG third) {
    wchar_t file[260];
    int units = NameUnits(name);
    if (units < 0 || !GetNameIndexPath(path, file, 260)) return false;

    bool loaded = Load(path);
    size_t validEnd = 0;
    long off = loaded ? FindOffset(name, &validEnd) : -1;

    // OPEN_ALWAYS keeps the existing records; CREATE_ALWAYS would empty the file.
    HANDLE h = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER where;
    bool cutTail = false;
    // A match has the same number of characters, so the new record is exactly as long as the old
    // one and the next record is not touched.
    if (off >= 0) {
        where.QuadPart = off;
    } else if (loaded) {
        // A new record follows the last well-formed one; a damaged tail behind it would hide
        // the record from every later walk, so it is cut off.
        where.QuadPart = LONGLONG(validEnd);
        cutTail = validEnd < Size();
    } else {
        where.QuadPart = 0;
        GetFileSizeEx(h, &where);
    }
    BYTE rec[kMaxRecordBytes];
    BuildRecord(rec, name, units, first, second, third);
    size_t recLen = sizeof(NameIndexRecordHead) + 2 * size_t(units);
    bool ok = SetFilePointerEx(h, where, nullptr, FILE_BEGIN) && WriteAll(h, rec, recLen);
    // The file pointer stands just behind the new record, and that is where the file is cut.
    if (ok && cutTail) ok = SetEndOfFile(h) != FALSE;
    // Load opens the file without sharing, so this handle must be closed before the reload.
    CloseHandle(h);
    if (!ok) return false;
    return Load(path);
}

int CNameIndex::ShiftSecond(const wchar_t* path, LONG delta) {
    if (!Load(path)) return 0;
    size_t pos = 0, size = Size();
    qiv::NameIndexRecord r;
    while (qiv::ReadNameIndexRecord(start_, size, pos, &r)) {
        if (r.second >= 0) {
            // Unsigned addition wraps where a signed sum would overflow. 5 with delta -7 gives -2,
            // which later shifts then leave alone.
            const LONG second = LONG(ULONG(r.second) + ULONG(delta));
            std::memcpy(start_ + pos + offsetof(NameIndexRecordHead, second), &second, sizeof second);
        }
        pos += r.bytes;
    }
    Save(path);
    return 0;
}
