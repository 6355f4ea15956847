// Helper program that the launch tests start through the link service: it writes what it sees
// (its PATH, then its command line) as UTF-16 lines into the file named by its first argument,
// becomes idle, and, when a second argument names an event, stays until that event is set.
#include <windows.h>
#include <shellapi.h>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    // A message queue of our own makes the program count as idle for WaitForInputIdle.
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);

    wchar_t path[32767] = {};
    GetEnvironmentVariableW(L"PATH", path, 32767);
    std::wstring text = std::wstring(path) + L"\n" + GetCommandLineW() + L"\n";
    std::wstring temp = std::wstring(argv[1]) + L".part";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(temp.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING);   // the file appears complete

    if (argc >= 3) {
        // Waits in a message loop, as a program that is ready for input does.
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (e) {
            DWORD start = GetTickCount();
            while (GetTickCount() - start < 120000 &&
                   MsgWaitForMultipleObjects(1, &e, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0)
                while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageW(&m);
            CloseHandle(e);
        }
    }
    return 0;
}
