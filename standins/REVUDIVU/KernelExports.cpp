// REVUDIVU.DLL: the image kernel's entry points over the native image store, with the store's
// files reached through Win32.
#include <windows.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "QivKernel.h"
#include "QivStoreApi.h"
#include "standins/REVUDIVU/ExportKindHooks.h"
#include "standins/REVUDIVU/RasterBridge.h"
#include "standins/common/WinFileSystem.h"

using namespace qivstore;

namespace {

using qivstore_win::WinFileSystem;

// Every export below is a thin wrapper: it forwards its arguments to the single g_kernel, whose
// file work goes through g_faulty and then g_files. The three globals must stay in this order,
// because each is built from a reference to the one before and they are destroyed in reverse. All
// callers in the process share this one kernel, so the fault countdown and the progress hook apply
// to the whole DLL.
WinFileSystem g_files(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
FaultyFileSystem g_faulty(g_files);
Kernel g_kernel(g_faulty);
// Kept at file scope because the callback handed to the kernel captures nothing and looks the hook
// up here on each call.
RasterProgressHook g_hook = nullptr;

// wchar_t is 16 bits on Windows, so units are copied unchanged, surrogate pairs included. A null
// path becomes an empty string, and copying stops after 32768 units even when no terminator was
// met. The string may fail to allocate, so callers build it inside the function they give to
// Guard.
std::u16string Path(const wchar_t* p) {
  std::u16string s;
  if (!p) return s;
  for (size_t i = 0; p[i] && i < 32768; ++i) s.push_back(char16_t(p[i]));
  return s;
}

// No C++ exception leaves the DLL: memory that cannot be had becomes a failing status.
template <class F>
int32_t Guard(F f) {
  // The lambdas passed in capture by reference, which is sound because f runs to its end before
  // Guard returns. Each must yield one type that converts to int32_t.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kStMemory;
  } catch (...) {
    // Anything but bad_alloc ends here, for instance std::length_error, and is reported as a bad
    // argument.
    return kStArgument;
  }
}

}  // namespace

// extern "C" keeps the exported names free of C++ mangling. With __stdcall on 32-bit x86 the
// callee pops the arguments, so a parameter that a wrapper ignores must still stay in its
// signature, or the caller's stack would be left unbalanced.
#define K extern "C" int32_t __stdcall

K KernelCreateDocument(DocumentObject* doc, const wchar_t* path, int32_t) {
  const int32_t st = Guard([&] { return g_kernel.CreateDocument(doc, Path(path)); });
  // Only a successful create gets the level letter, and the status returned is still the kernel's
  // own.
  if (KernelOk(st)) exportkinds::DocumentOpened(doc);
  return st;
}
// The probe word is written whole, 32 bits: the kind in the low half.
K KernelOpenDocument(DocumentObject* doc, const wchar_t* path, int32_t mode, uint32_t* out) {
  // Starts at 0 so that a failed open that reports no kind gives the caller 0 and not stack
  // garbage.
  uint16_t kind = 0;
  const int32_t st = Guard([&] { return g_kernel.OpenDocument(doc, Path(path), mode, out ? &kind : nullptr); });
  // A probe is left out: the level letter goes only to documents opened in another mode.
  if (KernelOk(st) && mode != kOpenProbe) exportkinds::DocumentOpened(doc);
  if (out) {
    uint32_t word = kind;
    // Only a failed probe may have its word replaced; when ProbeWordFor answers false the kernel's
    // kind is kept. With a setting of 0x05004002 the caller reads kind 0x4002 (16386) in the low
    // half and version 5 in the top byte, where the kernel alone could fill only the low 16 bits.
    // The status stays the failure either way.
    if (!KernelOk(st) && mode == kOpenProbe)
      exportkinds::ProbeWordFor(path, &word);
    *out = word;
  }
  return st;
}
K KernelGetDocumentInfo(DocumentObject* doc, KernelDocumentInfo* out) {
  const int32_t st = Guard([&] { return g_kernel.GetDocumentInfo(doc, out); });
  // Must follow the kernel's call, which fills the record first; the settings then replace three
  // of its values. On failure the record is left as the kernel left it.
  if (KernelOk(st)) exportkinds::FillDocumentValues(doc, out);
  return st;
}
K KernelCloseDocument(DocumentObject* doc, int32_t mode) { return Guard([&] { return g_kernel.CloseDocument(doc, mode); }); }
K KernelFlushDocument(DocumentObject* doc) { return Guard([&] { return g_kernel.FlushDocument(doc); }); }
K KernelDeleteDocumentFile(DocumentObject* doc) { return Guard([&] { return g_kernel.DeleteDocumentFile(doc); }); }
// The count is 16 bits wide, so one call can ask for at most 65535 bytes, while
// KernelWriteProperties takes a 32-bit count.
K KernelReadProperties(DocumentObject* doc, uint16_t bytes, void* buffer) { return Guard([&] { return g_kernel.ReadProperties(doc, bytes, buffer); }); }
K KernelWriteProperties(DocumentObject* doc, uint32_t bytes, const void* data) { return Guard([&] { return g_kernel.WriteProperties(doc, bytes, data); }); }
K KernelApplyAttachedData(DocumentObject* doc, ImageObject* image, KernelDataHandle* dh) {
  return Guard([&] { return g_kernel.ApplyAttachedData(doc, image, dh); });
}
// This call and KernelPageStep report success without reaching the kernel.
K KernelDocumentSignal(DocumentObject*, int32_t) { return kStOk; }
K KernelPageStep(void) { return kStOk; }
K KernelPassThrough(void) { return 0; }
K KernelOpenPage(DocumentObject* doc, uint16_t page, int32_t mode, ImageObject* image) {
  return Guard([&] { return g_kernel.OpenPage(doc, page, mode, image); });
}
K KernelClosePage(DocumentObject* doc, ImageObject* image, int32_t) { return Guard([&] { return g_kernel.ClosePage(doc, image); }); }
K KernelLoadPage(DocumentObject* doc, ImageObject* image) { return Guard([&] { return g_kernel.LoadPage(doc, image); }); }
K KernelReleasePage(ImageObject* image, int32_t mode) { return Guard([&] { return g_kernel.ReleasePage(image, mode); }); }
K KernelPreparePageWrite(DocumentObject* doc, ImageObject* image, int32_t) { return Guard([&] { return g_kernel.PreparePageWrite(doc, image); }); }
// KernelSavePageWithMode comes here for its mode 1, so a change in behaviour shows in both
// exports.
K KernelSavePage(DocumentObject* doc, ImageObject* image) { return Guard([&] { return g_kernel.SavePage(doc, image); }); }
K KernelInsertPage(DocumentObject* source, ImageObject* sourceImage, DocumentObject* target, uint16_t position, uint16_t mode) {
  return Guard([&] { return g_kernel.InsertPage(source, sourceImage, target, position, mode); });
}
// The position is read and written: KernelAppendPage passes kAppendPage in and then opens the page
// at the number it finds there.
K KernelInsertImagePage(DocumentObject* target, uint16_t* position, ImageObject* image, int32_t) {
  return Guard([&] { return g_kernel.InsertImagePage(target, position, image); });
}
K KernelInitImage(ImageObject* image) { return Guard([&] { return g_kernel.InitImage(image); }); }
K KernelCreateRaster(ImageObject* image, uint16_t width, uint16_t height, int32_t xDpi, int32_t yDpi, int32_t code) {
  return Guard([&] { return g_kernel.CreateRaster(image, width, height, xDpi, yDpi, code); });
}
K KernelPrepareRaster(ImageObject* image) { return Guard([&] { return g_kernel.PrepareRaster(image); }); }
K KernelCopyRaster(ImageObject* target, ImageObject* source) { return Guard([&] { return g_kernel.CopyRaster(target, source); }); }
K KernelGetImageInfo(ImageObject* image, KernelImageInfo* out) { return Guard([&] { return g_kernel.GetImageInfo(image, out); }); }
K KernelGetRasterSize(ImageObject* image, KernelRasterSize* out) { return Guard([&] { return g_kernel.GetRasterSize(image, out); }); }
// The three integers are ignored, so the answer depends on the image alone. There is no out
// pointer; the result travels in the return value.
K KernelGetRowBytes(ImageObject* image, int32_t, int32_t, int32_t) { return Guard([&] { return g_kernel.GetRowBytes(image); }); }
K KernelPrepareRows(ImageObject* image, int32_t, int32_t, int32_t) { return Guard([&] { return g_kernel.PrepareRows(image); }); }
K KernelGetTypeCode(ImageObject* image) { return Guard([&] { return g_kernel.GetTypeCode(image); }); }
K KernelSetTypeCode(ImageObject* image, uint16_t code) { return Guard([&] { return g_kernel.SetTypeCode(image, code); }); }
// Returns a pointer, so neither K nor Guard fits, as both deal in int32_t. The number of entries
// goes out through count.
extern "C" const KernelRgbQuad* __stdcall KernelGetPalette(ImageObject* image, int32_t* count) {
  return g_kernel.GetPalette(image, count);
}
K KernelSetPalette(ImageObject* image, const KernelRgbQuad* table, int32_t count) {
  return Guard([&] { return g_kernel.SetPalette(image, table, count); });
}
K KernelGetObjectLevel(void* object, uint8_t* level) { return Guard([&] { return g_kernel.GetObjectLevel(object, level); }); }
K KernelSetObjectLevel(void* object, uint8_t level) { return g_kernel.SetObjectLevel(object, level); }
K KernelCountNotes(DocumentObject* doc, ImageObject* image, KernelNoteCount* out) {
  return Guard([&] {
    uint32_t n = 0;
    // Checked here because this wrapper writes the record itself. The cast gives all returns of
    // the lambda the same type, which its deduced return type requires.
    if (!out) return int32_t(kStArgument);
    int32_t st = g_kernel.CountNotes(doc, image, &n);
    // A failed count leaves the caller's record untouched.
    if (st == kStOk) out->count = uint16_t(n);
    return st;
  });
}
K KernelReadNoteHeader(DocumentObject* doc, ImageObject* image, int32_t index, NoteHeader* out) {
  return Guard([&] { return g_kernel.ReadNoteHeader(doc, image, index, out); });
}
K KernelDeleteNote(DocumentObject* doc, ImageObject* image, NoteHeader* header) { return Guard([&] { return g_kernel.DeleteNote(doc, image, header); }); }
K KernelAddNote(DocumentObject* doc, ImageObject* image, NoteHeader* header) { return Guard([&] { return g_kernel.AddNote(doc, image, header); }); }
K KernelGetNoteStreamSize(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, uint32_t* bytes) {
  return Guard([&] { return g_kernel.GetNoteStreamSize(doc, image, header, stream, bytes); });
}
K KernelReadNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, void* buffer, uint32_t bytes) {
  return Guard([&] { return g_kernel.ReadNoteStream(doc, image, header, stream, buffer, bytes); });
}
K KernelWriteNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, const void* buffer, uint32_t bytes) {
  return Guard([&] { return g_kernel.WriteNoteStream(doc, image, header, stream, buffer, bytes); });
}
K KernelGetNoteData(DocumentObject* doc, ImageObject* image, int32_t index, KernelDataHandle* dh) {
  return Guard([&] { return g_kernel.GetNoteData(doc, image, index, dh); });
}
// Ends in the same kernel FreeData as KernelFreeData and KernelFreeAttachedData; the three exports
// differ in name, not in how the handle is released.
K KernelFreeNoteData(KernelDataHandle* dh) { return Guard([&] { return g_kernel.FreeData(dh); }); }
K KernelAllocData(KernelDataHandle* dh, uint32_t bytes) { return Guard([&] { return g_kernel.AllocData(dh, bytes); }); }
extern "C" void* __stdcall KernelLockData(KernelDataHandle* dh) { return g_kernel.LockData(dh); }
K KernelUnlockData(KernelDataHandle* dh) { return g_kernel.UnlockData(dh); }
K KernelFreeData(KernelDataHandle* dh) { return g_kernel.FreeData(dh); }
K KernelFreeAttachedData(KernelDataHandle* dh) { return g_kernel.FreeData(dh); }

// ---- the C interface for the other stand-ins ------------------------------------------------

K QivStoreNoteCount(const DocumentObject* doc, const ImageObject* page, uint32_t* count) {
  return Guard([&] { return g_kernel.CountNotes(const_cast<DocumentObject*>(doc), const_cast<ImageObject*>(page), count); });
}
K QivStoreNoteHeader(const DocumentObject* doc, const ImageObject* page, uint32_t index, NoteHeader* header) {
  return Guard([&] {
    // The kernel takes a signed index. Without this test 0x80000000 would arrive as -2147483648.
    if (index > 0x7FFFFFFF) return int32_t(kStRange);
    return g_kernel.ReadNoteHeader(const_cast<DocumentObject*>(doc), const_cast<ImageObject*>(page), int32_t(index), header);
  });
}
K QivStoreNoteStreamSize(const DocumentObject* doc, const ImageObject* page, const NoteHeader* header, int32_t stream, uint32_t* bytes) {
  return Guard([&] { return g_kernel.GetNoteStreamSize(const_cast<DocumentObject*>(doc), const_cast<ImageObject*>(page), header, stream, bytes); });
}
K QivStoreReadNoteStream(const DocumentObject* doc, const ImageObject* page, const NoteHeader* header, int32_t stream, void* buffer, uint32_t bytes) {
  return Guard([&] { return g_kernel.ReadNoteStream(const_cast<DocumentObject*>(doc), const_cast<ImageObject*>(page), header, stream, buffer, bytes); });
}
// Arms the layer between the kernel and the real files, so the failure strikes during the kernel's
// own file work.
extern "C" void __stdcall QivStoreFailSaveStep(int32_t op, int32_t countdown) { g_faulty.FailAt(op, countdown); }
extern "C" uint32_t __stdcall QivStoreHeldObjects(void) { return uint32_t(g_kernel.HeldObjects()); }

// ---- raster entry points for DARUDIR.DLL --------------------------------------------------

K QivRasterReadRows(ImageObject* image, const RasterRect* band, int32_t, uint16_t flags, uint16_t code,
                    const KernelRgbQuad* table, int32_t count, void* buffer) {
  return Guard([&] { return g_kernel.ReadRows(image, band, flags, code, table, count, buffer); });
}
K QivRasterWriteRows(ImageObject* image, const RasterRect* band, int32_t, uint16_t flags, uint16_t code,
                     const KernelRgbQuad* table, int32_t count, const void* buffer) {
  return Guard([&] { return g_kernel.WriteRows(image, band, flags, code, table, count, buffer); });
}
K QivRasterConvertType(ImageObject* source, ImageObject* target, uint16_t code) {
  return Guard([&] { return g_kernel.ConvertType(source, target, code); });
}
K QivRasterRotate(ImageObject* image, int32_t quarterTurns) { return Guard([&] { return g_kernel.Rotate(image, quarterTurns); }); }
K QivRasterCopyRegion(ImageObject* source, ImageObject* target, const RasterRect* region) {
  return Guard([&] { return g_kernel.CopyRegion(source, target, region); });
}
K QivRasterConvertInto(ImageObject* source, ImageObject* target, int32_t code) {
  // An exception becomes 0 here and in QivRasterConvertedInfo, not one of Guard's status codes.
  try { return g_kernel.ConvertInto(source, target, code); } catch (...) { return 0; }
}
K QivRasterConvertedInfo(ImageObject* image, int32_t code, int32_t* width, int32_t* height, int32_t* dpi, int32_t* outCode) {
  try { return g_kernel.ConvertedInfo(image, code, width, height, dpi, outCode); } catch (...) { return 0; }
}
K QivRasterBuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room, int32_t* count) {
  return Guard([&] { return g_kernel.BuildPalette(image, colours, room, count); });
}
K QivRasterAdjustPalette(KernelRgbQuad* table, int32_t count) {
  // Works on the caller's table alone, without the kernel. Counts 0 to 256 pass; -1, 257 or a null
  // table are refused before anything is changed.
  if (!table || count < 0 || count > 256) return kStArgument;
  AdjustPalette(table, count);
  return kStOk;
}
K QivRasterSetProgressHook(int32_t, RasterProgressHook hook) {
  // Stored before the kernel gets its callback, so the callback finds the new hook from its first
  // call. A later hook replaces this one.
  g_hook = hook;
  // The wrapper turns the hook's integer answer into the bool the kernel expects: any nonzero
  // value is true, and a missing hook counts as false. A null hook also removes the kernel's
  // callback.
  if (hook) g_kernel.SetProgressHook([](int32_t done, int32_t total) { return g_hook && g_hook(done, total) != 0; });
  else g_kernel.SetProgressHook(nullptr);
  return kStOk;
}
