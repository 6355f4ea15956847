/* The image store's C interface for the other stand-ins (the note manager RERIRER.DLL reads
   note headers through it, so that it sees what kernel ordinal 43 sees). The functions are
   exported by REVUDIVU.DLL by ordinal (link against the REVUDIVU import library); they answer
   a kernel status: 0 success, failure otherwise (tested in the low 16 bits). */
#ifndef QIVSTORE_API_H
#define QIVSTORE_API_H
#include <stdint.h>
#include "items/KernelApi.h"

#ifdef _WIN32
#ifdef __cplusplus
extern "C" {
#endif
/* 901: the number of notes of a page opened from a document. */
int32_t __stdcall QivStoreNoteCount(const DocumentObject* doc, const ImageObject* page, uint32_t* count);
/* 902: the 56-byte header of note `index` (from 0) of the page. */
int32_t __stdcall QivStoreNoteHeader(const DocumentObject* doc, const ImageObject* page, uint32_t index,
                                     NoteHeader* header);
/* 903: the size in bytes of stream 0 or 1 of the note a header names. Stream 1 of a text note
   holds its text, UTF-16. */
int32_t __stdcall QivStoreNoteStreamSize(const DocumentObject* doc, const ImageObject* page,
                                         const NoteHeader* header, int32_t stream, uint32_t* bytes);
/* 904: the first `bytes` bytes of the stream (no more than its size). */
int32_t __stdcall QivStoreReadNoteStream(const DocumentObject* doc, const ImageObject* page,
                                         const NoteHeader* header, int32_t stream, void* buffer,
                                         uint32_t bytes);
/* 990 (tests): makes a later step of saving a document fail once: op 1 creating the new file,
   2 writing, 3 flushing, 4 closing, 5 putting it in place; `countdown` steps of that kind pass
   first. op 0 clears it. */
void __stdcall QivStoreFailSaveStep(int32_t op, int32_t countdown);
/* 991 (tests): how many documents, rasters and data blocks the kernel holds. */
uint32_t __stdcall QivStoreHeldObjects(void);
#ifdef __cplusplus
}
#endif
#endif
#endif
