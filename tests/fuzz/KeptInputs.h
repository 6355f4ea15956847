// The inputs kept in tests/fuzz/regressions/<target>/ (each once found a fault in a reader), for
// the Wine tests that replay them through the library's own path.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

#ifndef QIV_FUZZ_REGRESSIONS
#error "QIV_FUZZ_REGRESSIONS names the folder of the kept inputs"
#endif

namespace keptinputs {

struct Input {
    std::wstring name;
    std::vector<uint8_t> bytes;
};

// The kept inputs of one fuzz target (the build's path seen through Wine's drive Z:).
inline std::vector<Input> Load(const wchar_t* target)
{
    const std::string unixDir = QIV_FUZZ_REGRESSIONS;
    std::wstring dir = L"Z:" + std::wstring(unixDir.begin(), unixDir.end()) + L"\\" + target;
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    std::vector<Input> inputs;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return inputs;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        Input in;
        in.name = found.cFileName;
        HANDLE f = CreateFileW((dir + L"\\" + in.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            continue;
        in.bytes.resize(GetFileSize(f, nullptr));
        DWORD got = 0;
        if (in.bytes.empty() || (ReadFile(f, in.bytes.data(), DWORD(in.bytes.size()), &got, nullptr) && got == in.bytes.size()))
            inputs.push_back(in);
        CloseHandle(f);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return inputs;
}

} // namespace keptinputs
