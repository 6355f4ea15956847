// CNameIndex: a pair and a third number per name, kept in a small hidden binary file beside a
// path (the path with "2" appended). The file is a run of packed records with no header:
//   L (1 byte: UTF-16 units of the name with its terminator, 1..255), first, second, third
//   (signed 32-bit little-endian), then the name (2 x L bytes, terminator included).
#pragma once
#include <windows.h>

#pragma pack(push, 1)
struct NameIndexRecordHead {
    BYTE units;     // name length in UTF-16 units, terminator included
    LONG first;
    LONG second;    // negative values are left alone by ShiftSecond
    LONG third;
};
#pragma pack(pop)
static_assert(sizeof(NameIndexRecordHead) == 13, "name index record head is 13 bytes");

class CNameIndex {
public:
    enum {
        kMaxNameChars = 254,    // longest name a record can carry (255 units with the terminator)
        kMaxPathChars = 254,    // longest base path (the "2" must still fit in 256)
        kMaxRecordBytes = 13 + 2 * 255
    };

    CNameIndex();
    ~CNameIndex();
    CNameIndex(const CNameIndex&) = delete;
    CNameIndex& operator=(const CNameIndex&) = delete;

    // Reads the index file of the path into memory. False for a NULL, empty or too long path,
    // a file that cannot be opened (the previous image stays) or a short read.
    bool Load(const wchar_t* path);
    // Defaults -1, -1 and 0; the numbers of the first record whose name matches ignoring case.
    void Find(const wchar_t* name, POINT* pair, LONG* third) const;
    // Defaults, then Load and Find when the load succeeded.
    void LoadAndFind(const wchar_t* path, const wchar_t* name, POINT* pair, LONG* third);
    // Replaces the image by an empty block with room for count records of the longest name.
    bool Reserve(UINT count);
    // Adds one record at the end of the block. False when the name does not fit a record or
    // the reserved room is used up; nothing is written then.
    bool Append(const wchar_t* name, LONG first, LONG second, LONG third);
    // Writes the image to the index file (created or truncated, hidden).
    bool Save(const wchar_t* path) const;
    // Rewrites the record of the name in place or adds it; answers the result of reloading.
    bool Put(const wchar_t* path, const wchar_t* name, LONG first, LONG second, LONG third);
    // Adds delta to every second number that is 0 or more and saves the file. Answers 0.
    int ShiftSecond(const wchar_t* path, LONG delta);

    // The bytes of the image (for the callers that write it elsewhere).
    const BYTE* Data() const { return start_; }
    size_t Size() const { return start_ ? size_t(end_ - start_) : 0; }

private:
    // Offset of the record with the name, or -1. validEnd receives the offset where the walk
    // over well-formed records stopped.
    long FindOffset(const wchar_t* name, size_t* validEnd) const;
    void Free();

    BYTE* start_;
    BYTE* end_;
    BYTE* limit_;   // end of the usable room (the block's last byte stays 0)
};

// The index file name of a base path ("%s2"); false when the base path is NULL, empty or longer
// than CNameIndex::kMaxPathChars.
bool GetNameIndexPath(const wchar_t* path, wchar_t* out, size_t outChars);
