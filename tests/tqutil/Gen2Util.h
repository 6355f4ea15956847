// Small file helpers for the general-utility tests.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "QivTest.h"

namespace gen2 {

// Thin wrappers for writing and reading test files; text passes through the byte writer with no
// terminator added.
inline bool WriteBytes(const std::wstring& path, const std::vector<BYTE>& bytes, DWORD attrs = FILE_ATTRIBUTE_NORMAL) {
    return qivtest::WriteFileBytes(path, bytes, attrs);
}

inline bool WriteText(const std::wstring& path, const std::string& text) {
    return WriteBytes(path, std::vector<BYTE>(text.begin(), text.end()));
}

inline std::vector<BYTE> ReadBytes(const std::wstring& path) { return qivtest::ReadFileBytes(path); }

// True for folders as well as files. Any failed attribute query counts as absent, not just a
// missing path.
inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace gen2
