// The image kernel's state: open documents, page rasters and data blocks, found through the
// handles the kernel writes into the objects (never through the objects' addresses, since the
// library copies and moves them). One method per kernel and raster-library entry point; every
// method answers a kernel status (0 success) unless its comment says otherwise.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "QivFiles.h"
#include "QivFormat.h"
#include "QivRaster.h"
#include "items/KernelApi.h"

namespace qivstore {

// Failing statuses (non-zero in the low 16 bits).
enum : int32_t {
  kStOk = 0,
  kStArgument = 0x101,     // a bad argument or object
  kStHandle = 0x102,       // the object names nothing the kernel holds
  kStNoFile = 0x103,       // the file cannot be opened
  kStNotNative = 0x104,    // not a native document
  kStDamaged = 0x105,      // a damaged native document
  kStVersion = 0x106,      // a native document of a later version
  kStMemory = 0x107,       // sizes the memory cannot hold
  kStReadOnly = 0x108,     // the document was not opened for writing
  kStRange = 0x109,        // an index or size outside the object
  kStWrite = 0x10A,        // the document file could not be saved
  kStNotLoaded = 0x10B,    // the raster is not loaded
  kStStopped = 0x10C,      // the progress hook asked to stop
};

class Kernel {
 public:
  explicit Kernel(FileSystem& fs) : fs_(fs) {}

  // Documents.
  int32_t CreateDocument(DocumentObject* doc, const std::u16string& path);
  int32_t OpenDocument(DocumentObject* doc, const std::u16string& path, int32_t mode, uint16_t* probeOut);
  int32_t GetDocumentInfo(DocumentObject* doc, KernelDocumentInfo* out);
  int32_t CloseDocument(DocumentObject* doc, int32_t mode);
  // Writes the held changes and keeps the document open: its pages stay valid, its access as it was.
  int32_t FlushDocument(DocumentObject* doc);
  int32_t DeleteDocumentFile(DocumentObject* doc);
  int32_t ReadProperties(DocumentObject* doc, uint32_t bytes, void* buffer);
  int32_t WriteProperties(DocumentObject* doc, uint32_t bytes, const void* data);
  int32_t ApplyAttachedData(DocumentObject* doc, ImageObject* image, KernelDataHandle* data);

  // Pages.
  int32_t OpenPage(DocumentObject* doc, uint32_t page, int32_t mode, ImageObject* image);
  int32_t ClosePage(DocumentObject* doc, ImageObject* image);
  int32_t LoadPage(DocumentObject* doc, ImageObject* image);
  int32_t ReleasePage(ImageObject* image, int32_t mode);
  int32_t PreparePageWrite(DocumentObject* doc, ImageObject* image);
  int32_t SavePage(DocumentObject* doc, ImageObject* image);
  int32_t InsertPage(DocumentObject* source, ImageObject* sourceImage, DocumentObject* target,
                     uint16_t position, uint16_t mode);
  int32_t InsertImagePage(DocumentObject* target, uint16_t* position, ImageObject* image);

  // Rasters.
  int32_t InitImage(ImageObject* image);
  int32_t CreateRaster(ImageObject* image, uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi, int32_t code);
  int32_t PrepareRaster(ImageObject* image);
  int32_t CopyRaster(ImageObject* target, ImageObject* source);
  int32_t GetImageInfo(ImageObject* image, KernelImageInfo* out);
  int32_t GetRasterSize(ImageObject* image, KernelRasterSize* out);
  int32_t GetRowBytes(ImageObject* image);            // the bytes, or -1
  int32_t PrepareRows(ImageObject* image);
  int32_t GetTypeCode(ImageObject* image);            // the code, or 0
  int32_t SetTypeCode(ImageObject* image, uint16_t code);
  const KernelRgbQuad* GetPalette(ImageObject* image, int32_t* count);
  int32_t SetPalette(ImageObject* image, const KernelRgbQuad* table, int32_t count);
  int32_t GetObjectLevel(void* object, uint8_t* level);
  int32_t SetObjectLevel(void* object, uint8_t level);   // the level, or 0xFF

  // Notes.
  int32_t CountNotes(DocumentObject* doc, ImageObject* image, uint32_t* count);
  int32_t ReadNoteHeader(DocumentObject* doc, ImageObject* image, int32_t index, NoteHeader* out);
  int32_t DeleteNote(DocumentObject* doc, ImageObject* image, const NoteHeader* header);
  int32_t AddNote(DocumentObject* doc, ImageObject* image, NoteHeader* header);
  int32_t GetNoteStreamSize(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, uint32_t* bytes);
  int32_t ReadNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, void* buffer, uint32_t bytes);
  int32_t WriteNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, const void* buffer, uint32_t bytes);
  int32_t GetNoteData(DocumentObject* doc, ImageObject* image, int32_t index, KernelDataHandle* data);

  // Data blocks.
  int32_t AllocData(KernelDataHandle* data, uint32_t bytes);
  void* LockData(KernelDataHandle* data);
  int32_t UnlockData(KernelDataHandle* data);
  int32_t FreeData(KernelDataHandle* data);

  // Raster library (0 success unless noted).
  int32_t ReadRows(ImageObject* image, const RasterRect* rect, uint16_t flags, uint16_t code,
                   const KernelRgbQuad* table, int32_t count, void* buffer);
  // `count` -1: the table holds 2^bits entries of the rows' type.
  int32_t WriteRows(ImageObject* image, const RasterRect* rect, uint16_t flags, uint16_t code,
                    const KernelRgbQuad* table, int32_t count, const void* buffer);
  int32_t ConvertType(ImageObject* source, ImageObject* target, uint16_t code);
  int32_t Rotate(ImageObject* image, int32_t quarterTurns);
  int32_t CopyRegion(ImageObject* source, ImageObject* target, const RasterRect* rect);
  int32_t ConvertInto(ImageObject* source, ImageObject* target, int32_t code);    // non-zero made
  int32_t ConvertedInfo(ImageObject* image, int32_t code, int32_t* width, int32_t* height, int32_t* dpi, int32_t* outCode);  // non-zero answered
  int32_t BuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room, int32_t* count);
  void SetProgressHook(Progress hook) { hook_ = std::move(hook); }

  // For tests: how many documents, rasters and data blocks are held.
  size_t HeldObjects() const { return docs_.size() + images_.size() + blocks_.size(); }

 private:
  struct Doc {
    std::u16string path;
    uint16_t mode = 0;
    bool writable = false;
    bool dirty = false;
    DocumentData data;
    uint32_t nextPageId = 1;
  };
  struct Img {
    Raster raster;
    bool loaded = false;
    uint32_t doc = 0;          // document handle of the page, 0 for a free-standing raster
    uint32_t pageId = 0;
    int pendingTurns = 0;      // quarter turns since the page was loaded
  };

  uint32_t NewHandle();
  static uint32_t Cookie(uint32_t handle) { return (handle * 2654435761u) ^ 0x51A7C0DEu; }
  Doc* FindDoc(const DocumentObject* doc);
  Img* FindImg(const ImageObject* image);
  Img* FindPageImg(const DocumentObject* doc, const ImageObject* image, Doc** d, PageData** page);
  PageData* FindPage(Doc& d, uint32_t pageId, uint32_t* index = nullptr);
  NoteData* FindNote(PageData& page, const NoteHeader* header, size_t* index = nullptr);
  void FillDocObject(DocumentObject* obj, uint32_t handle, const Doc& d);
  void SyncDoc(DocumentObject* obj, const Doc& d);
  void SyncImage(ImageObject* obj, uint32_t handle, const Img& img);
  int32_t Commit(DocumentObject* obj, Doc& d);
  int32_t Insert(Doc& target, DocumentObject* targetObj, PageData page, uint16_t position, uint16_t* used);

  FileSystem& fs_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::unique_ptr<Doc>> docs_;
  std::map<uint32_t, std::unique_ptr<Img>> images_;
  std::map<uint32_t, std::vector<uint8_t>> blocks_;
  Progress hook_;
};

// Classifies a file that is not a native document by its first bytes: kProbeImage for the
// image formats the converter reads, else kProbeNotNative.
uint16_t ProbeForeign(FileReader& file);

}  // namespace qivstore
