// Runs the default-printer helpers in a process of its own, so that the test can start it as an
// older Windows (per-program version setting). Arguments: "get" buffer-size, or "set" name.
// Prints "result size name".
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "PrinterHelpers.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (std::string(argv[1]) == "get") {
        wchar_t buf[300] = {0};
        DWORD size = DWORD(std::atoi(argv[2]));
        int r = GetDefaultPrinterName(buf, &size);
        char name[600] = {0};
        WideCharToMultiByte(CP_UTF8, 0, buf, -1, name, sizeof name, nullptr, nullptr);
        std::printf("%d %lu %s\n", r, (unsigned long)size, name);
    } else {
        wchar_t name[300] = {0};
        MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, name, 300);
        std::printf("%d\n", SetDefaultPrinter(name));
    }
    return 0;
}
