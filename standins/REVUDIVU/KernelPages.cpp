// REVUDIVU.DLL: the page ordinals that only the compatibility build's import calls, made from the
// kernel's other entry points. A page appended from a free-standing image takes that image over:
// afterwards the image object is the new page of the document, opened for writing with its rows
// loaded, so that the page's rows can be saved and its data applied through it.
//
// For tests: when the environment variable QIV_KERNEL_PAGE_LOG names a file, every call of these
// ordinals appends one line to it: "append <position>" or "savemode <mode>", with " ok" or
// " failed".
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "items/KernelApi.h"

namespace {

void LogCall(const char* what, int32_t value, int32_t status)
{
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"QIV_KERNEL_PAGE_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  FILE* f = _wfopen(path, L"ab");
  if (!f) return;
  fprintf(f, "%s %d %s\n", what, int(value), KernelOk(status) ? "ok" : "failed");
  fclose(f);
}

constexpr int32_t kBadArgument = 0x101;

// The bytes of an image object that its owner keeps (the kernel fills the rest).
struct OwnerBytes {
  uint8_t reserved14[8];
  uint16_t checkWord;
  uint16_t bitsPerPixel;
  uint32_t userWord0, userWord1;

  void Take(const ImageObject* image)
  {
    memcpy(reserved14, image->reserved14, sizeof reserved14);
    checkWord = image->checkWord;
    bitsPerPixel = image->bitsPerPixel;
    userWord0 = image->userWord0;
    userWord1 = image->userWord1;
  }
  void Give(ImageObject* image) const
  {
    memcpy(image->reserved14, reserved14, sizeof reserved14);
    image->checkWord = checkWord;
    image->userWord0 = userWord0;
    image->userWord1 = userWord1;
  }
};

int32_t AppendPage(DocumentObject* doc, int32_t position, ImageObject* image)
{
  if (!doc || !image || position != -1) return kBadArgument;
  uint16_t at = kAppendPage;
  int32_t st = KernelInsertImagePage(doc, &at, image, 0);
  if (!KernelOk(st)) return st;
  OwnerBytes own;
  own.Take(image);
  st = KernelReleasePage(image, kReleaseAll);
  if (KernelOk(st)) st = KernelOpenPage(doc, at, kPageWrite, image);
  if (KernelOk(st)) st = KernelLoadPage(doc, image);
  own.Give(image);
  return st;
}

}  // namespace

// 18: appends the free-standing image as the document's last page (position -1 only).
extern "C" int32_t __stdcall KernelAppendPage(DocumentObject* doc, int32_t position, ImageObject* image)
{
  const int32_t st = AppendPage(doc, position, image);
  LogCall("append", position, st);
  return st;
}

// 374: saves the page's rows as KernelSavePage does; mode 1 is the only mode.
extern "C" int32_t __stdcall KernelSavePageWithMode(DocumentObject* doc, ImageObject* image, int32_t mode)
{
  const int32_t st = mode == 1 ? KernelSavePage(doc, image) : kBadArgument;
  LogCall("savemode", mode, st);
  return st;
}
