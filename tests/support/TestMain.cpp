/*
 * Runs a single child case when the command line asks for one, otherwise the GoogleTest run, and
 * returns its exit code.
 */
#include <gtest/gtest.h>
#include <windows.h>

namespace qivtest { bool RunChildIfAsked(int argc, char** argv, int* exitCode); }

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    int code = 0;
    if (qivtest::RunChildIfAsked(argc, argv, &code)) return code;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
