// The test OCR engines: one source built into several engine libraries. A test loads the same
// library the manager loads (same path, same module) and sets its answers through OcrTest_State
// before the manager asks; the engine records what it was called with.
#pragma once
#include <windows.h>
#include <stdint.h>

struct OcrTestState {
    // Answers the test sets.
    int available;                 // OCRIsAvailable
    int wide;                      // texts in UTF-16 (the family "CVOEM")
    wchar_t name[64];              // product name
    wchar_t formats[256];          // NUL-separated name/extension pairs
    uint32_t formatsChars;         // characters of formats, the last NUL included
    const wchar_t* formatsFrom;    // when set, the list is copied from there instead of formats
    int numberNames;               // each record gets its own name: name, a blank and a serial
    uint32_t nameSerial;           // counts the size queries of the name while numberNames is set
    uint32_t nameError;            // OCRGetProductName's error
    uint32_t formatsError;         // OCRListFormats's error
    uint32_t session;              // OCRInitialize's answer
    uint32_t prefAnswer;           // OCRPreferences
    uint32_t flagsAnswer;          // OCRSetFlags
    uint32_t processAnswer;        // OCRProcessImages / OCRProcessImagesEx2
    void (*duringProcess)();       // called from inside the job, when set
    uint32_t ex2Count;             // items the test hands to OCRProcessImagesEx2 (at most 8)
    // What the engine saw.
    int initCalls, uninitCalls, prefCalls, flagsCalls, processCalls, listCalls;
    uint32_t lastSession;
    HWND lastOwner;
    uint32_t lastFlags;
    void* lastAbort;
    wchar_t lastIni[260], lastFile[260], lastOutput[260], lastFormat[64];
    int32_t lastLargest;
    wchar_t ex2Files[1024];
    int32_t ex2Pages[8];
    int ex2Missing;                // items of the file list whose path is empty or names no file
    // Pulling pages: when pullPages is set, OCRProcessImages asks for pages until the library
    // answers 0 (at most 8) and reads each through the rows callback.
    int pullPages;
    int abortAtPage;               // from this page on (from 1) the abort callback answers 1; 0 never
    int pages;                     // pages the library handed out
    uint32_t pageWidth[8], pageHeight[8], pageXDpi[8], pageYDpi[8];
    int rowsBilevelSize[8];        // rows answer for the whole page with room for bilevel rows only
    int rowsWhole[8];              // rows answer for the whole page with room for 32 bits a pixel
    int rowsLastRow[8];            // the last row alone
    int rowsBeyond[8];             // the last row and one more
    int rowsNullBuffer[8];
    uint8_t firstByte[8];          // first byte of the whole page's rows
    int infoAfterEnd;              // a page-information call after the end answered 0 again
};

typedef OcrTestState*(WINAPI* OcrTest_StateProc)();

// The abort callback a test hands to SetOcrEngineFlags: answers 1 once abortAtPage is reached.
typedef int(WINAPI* OcrTest_AbortProc)();
