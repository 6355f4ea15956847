// Stands in for the program registered for HTML pages: writes the arguments it was started with,
// one per line in UTF-8, to the file named by QIV_HTMLECHO_OUT.
#include <windows.h>
#include <shellapi.h>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t out[MAX_PATH];
    if (!GetEnvironmentVariableW(L"QIV_HTMLECHO_OUT", out, MAX_PATH)) return 2;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string text;
    for (int i = 1; argv && i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
        text += s + "\n";
    }
    std::wstring tmp = std::wstring(out) + L".part";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    DWORD done = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
    MoveFileW(tmp.c_str(), out);   // appears whole or not at all
    return 0;
}
