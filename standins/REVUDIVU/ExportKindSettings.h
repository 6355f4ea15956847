/* Test settings and the call log of the kernel's export-writer entry points (ordinals 29, 55,
   82, 215, 281, 370, 371, 375, 384), and the probe answer of the compatibility build's kernel,
   exported by REVUDIVU.DLL by ordinal (link against the REVUDIVU import library).
   standins/REVUDIVU/ExportKindExports.cpp tells the model. */
#pragma once
#include <stdint.h>
#include <wchar.h>

extern "C" {
/* 950: the size value, spare value and rewrite byte every document reports. */
void __stdcall QivStoreSetDocumentValues(uint32_t sizeValue, uint32_t spareValue, uint8_t rewriteByte);
/* 951: the level letters of pages 0, 1, ...; pages beyond have C (0x43). */
void __stdcall QivStoreSetPageLetters(const char* letters);
/* 952: the storage kinds of pages 0 to count - 1; pages beyond have kind 1. */
void __stdcall QivStoreSetStorageKinds(const uint16_t* kinds, uint32_t count);
/* 953: bit i set: the page test (371) answers 0 for page i. */
void __stdcall QivStoreSetUntestedPages(uint32_t mask);
/* 954: the level letter of every document opened or created from now (0: the kernel's own, C). */
void __stdcall QivStoreSetDocumentLevel(uint8_t letter);
/* 955: the call of `ordinal` after `countdown` passing calls fails once. */
void __stdcall QivStoreFailOrdinal(int32_t ordinal, int32_t countdown);
/* 959: the probe (KernelOpenDocument mode 0x401) of the file at `path` (compared without regard
   to case), when that file is not a current native document, writes `word` as a 32-bit out word,
   as the kernel of the compatibility build does for a document of the former format (low 16 bits
   16386, top byte the former version). NULL: no file. */
void __stdcall QivStoreSetProbeWord(const wchar_t* path, uint32_t word);
/* 956: the log, one line per call: "<ordinal> <what it saw>". */
const char* __stdcall QivStoreExportLog(void);
/* 957, 958: clear the log; every setting back to its default and the log cleared. */
void __stdcall QivStoreClearExportLog(void);
void __stdcall QivStoreResetExportSettings(void);
}
