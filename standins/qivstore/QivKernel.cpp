#include "QivKernel.h"

#include <algorithm>
#include <cstring>

#include "QivBytes.h"

namespace qivstore {

namespace {

int32_t FromStatus(Status s) {
  switch (s) {
    case Status::kOk: return kStOk;
    case Status::kArgument: return kStArgument;
    case Status::kNoFile: return kStNoFile;
    case Status::kNotNative: return kStNotNative;
    case Status::kDamaged: return kStDamaged;
    case Status::kVersion: return kStVersion;
    case Status::kMemory: return kStMemory;
    case Status::kWrite: return kStWrite;
  }
  return kStArgument;
}

constexpr size_t kPathRoom = sizeof(DocumentObject::path) / sizeof(uint16_t);   // with the 0
constexpr uint32_t kMaxDataBytes = uint32_t(1) << 28;
constexpr uint32_t kMaxStreamBytes = uint32_t(1) << 26;

bool PathFits(const std::u16string& path) {
  return !path.empty() && path.size() < kPathRoom && path.find(u'\0') == std::u16string::npos;
}

}  // namespace

uint16_t ProbeForeign(FileReader& f) {
  uint8_t b[8] = {};
  uint64_t size = f.Size();
  size_t n = size_t(std::min<uint64_t>(size, sizeof b));
  if (n < 2 || !f.ReadAt(0, b, n)) return kProbeNotNative;
  auto is = [&](const char* sig, size_t len) { return n >= len && std::memcmp(b, sig, len) == 0; };
  if (is("BM", 2) || is("II*\0", 4) || is("MM\0*", 4) || is("\x89PNG", 4) || is("\xFF\xD8\xFF", 3) ||
      is("GIF87a", 6) || is("GIF89a", 6) || is("\xB1\x68\xDE\x3A", 4) ||
      (b[0] == 0x0A && n >= 3 && b[1] <= 5 && b[2] == 1))
    return kProbeImage;
  return kProbeNotNative;
}

uint32_t Kernel::NewHandle() {
  uint32_t h;
  do { h = next_++; } while (h == 0 || docs_.count(h) || images_.count(h) || blocks_.count(h));
  return h;
}

Kernel::Doc* Kernel::FindDoc(const DocumentObject* doc) {
  if (!doc) return nullptr;
  auto it = docs_.find(doc->documentHandle);
  if (it == docs_.end() || doc->kernelCookie != Cookie(doc->documentHandle)) return nullptr;
  return it->second.get();
}

Kernel::Img* Kernel::FindImg(const ImageObject* image) {
  if (!image) return nullptr;
  auto it = images_.find(image->rasterHandle);
  if (it == images_.end() || image->kernelCookie != Cookie(image->rasterHandle)) return nullptr;
  return it->second.get();
}

PageData* Kernel::FindPage(Doc& d, uint32_t pageId, uint32_t* index) {
  for (size_t i = 0; i < d.data.pages.size(); ++i)
    if (d.data.pages[i].pageId == pageId) {
      if (index) *index = uint32_t(i);
      return &d.data.pages[i];
    }
  return nullptr;
}

Kernel::Img* Kernel::FindPageImg(const DocumentObject* doc, const ImageObject* image, Doc** d, PageData** page) {
  *d = FindDoc(doc);
  Img* img = FindImg(image);
  if (!*d || !img || img->doc != doc->documentHandle) return nullptr;
  *page = FindPage(**d, img->pageId);
  return *page ? img : nullptr;
}

NoteData* Kernel::FindNote(PageData& page, const NoteHeader* header, size_t* index) {
  if (!header || header->noteId == 0) return nullptr;
  for (size_t i = 0; i < page.notes.size(); ++i)
    if (page.notes[i].header.noteId == header->noteId) {
      if (index) *index = i;
      return &page.notes[i];
    }
  return nullptr;
}

void Kernel::FillDocObject(DocumentObject* obj, uint32_t handle, const Doc& d) {
  std::memset(obj, 0, sizeof *obj);
  obj->documentHandle = handle;
  obj->kernelCookie = Cookie(handle);
  for (size_t i = 0; i < d.path.size(); ++i) obj->path[i] = d.path[i];
  obj->openMode = d.mode;
  obj->checkWord = kDocumentCheckWord;
  obj->level = 'C';
  SyncDoc(obj, d);
}

void Kernel::SyncDoc(DocumentObject* obj, const Doc& d) {
  obj->pageCount = uint16_t(d.data.pages.size());
  obj->noCloseBeforeExport = d.dirty ? 0 : 1;
}

void Kernel::SyncImage(ImageObject* obj, uint32_t handle, const Img& img) {
  obj->rasterHandle = handle;
  obj->kernelCookie = Cookie(handle);
  obj->checkWord = kImageCheckWord;
  obj->documentHandle = img.doc;
  const Raster& r = img.raster;
  obj->typeCode = r.typeCode;
  obj->xDpi = r.xDpi;
  obj->yDpi = r.yDpi;
  obj->rowBytes = uint32_t(StorageRowBytes(r.width, r.typeCode));
  obj->width = obj->kernelWidth = uint16_t(r.width);
  obj->height = obj->kernelHeight = uint16_t(r.height);
  obj->paletteCount = uint16_t(r.palette.size());
  obj->loaded = img.loaded ? 1 : 0;
  if (img.doc) {
    auto it = docs_.find(img.doc);
    uint32_t index = 0;
    if (it != docs_.end() && FindPage(*it->second, img.pageId, &index)) obj->pageIndex = uint16_t(index);
  }
}

int32_t Kernel::Commit(DocumentObject* obj, Doc& d) {
  if (!d.writable) return kStReadOnly;
  std::unique_ptr<FileReader> old;
  bool needOld = false;
  for (const PageData& p : d.data.pages) needOld = needOld || !p.pixels;
  if (needOld) {
    old = fs_.OpenRead(d.path);
    if (!old) {
      if (obj) SyncDoc(obj, d);
      return kStNoFile;
    }
  }
  Status s = SaveDocument(fs_, d.path, d.data, std::move(old));
  if (s != Status::kOk) {
    if (obj) SyncDoc(obj, d);
    return FromStatus(s);
  }
  // The rows are in the file now; rasters of open images keep their own copies.
  for (PageData& p : d.data.pages) p.pixels.reset();
  d.dirty = false;
  if (obj) SyncDoc(obj, d);
  return kStOk;
}

// ---- documents ----------------------------------------------------------------------------

int32_t Kernel::CreateDocument(DocumentObject* doc, const std::u16string& path) {
  if (!doc || !PathFits(path)) return kStArgument;
  std::unique_ptr<Doc> d(new Doc);
  d->path = path;
  d->mode = 0;
  d->writable = true;
  int32_t st = Commit(nullptr, *d);
  if (st != kStOk) return st;
  uint32_t h = NewHandle();
  FillDocObject(doc, h, *d);
  docs_[h] = std::move(d);
  return kStOk;
}

int32_t Kernel::OpenDocument(DocumentObject* doc, const std::u16string& path, int32_t mode, uint16_t* probeOut) {
  if (probeOut) *probeOut = 0;
  if (!doc || !PathFits(path)) return kStArgument;
  if (mode != kOpenRead && mode != kOpenReadWrite && mode != 0 && mode != kOpenProbe) return kStArgument;
  doc->documentHandle = 0;
  doc->kernelCookie = 0;
  std::unique_ptr<FileReader> f = fs_.OpenRead(path);
  if (!f) return kStNoFile;
  std::unique_ptr<Doc> d(new Doc);
  Status s = ReadDocument(*f, d->data, false);
  if (s != Status::kOk) {
    if (probeOut) {
      if (s == Status::kNotNative) *probeOut = ProbeForeign(*f);
      else if (s == Status::kDamaged || s == Status::kVersion) *probeOut = kProbeUnsupported;
    }
    return FromStatus(s);
  }
  d->path = path;
  d->mode = uint16_t(mode == kOpenProbe ? kOpenRead : mode);
  d->writable = mode == kOpenReadWrite || mode == 0;
  d->nextPageId = uint32_t(d->data.pages.size()) + 1;
  uint32_t h = NewHandle();
  FillDocObject(doc, h, *d);
  docs_[h] = std::move(d);
  return kStOk;
}

int32_t Kernel::GetDocumentInfo(DocumentObject* doc, KernelDocumentInfo* out) {
  Doc* d = FindDoc(doc);
  if (!d || !out) return d ? kStArgument : kStHandle;
  std::memset(out, 0, sizeof *out);
  out->pageCount = uint16_t(d->data.pages.size());
  out->propertyBytes = uint16_t(d->data.properties.size());
  return kStOk;
}

int32_t Kernel::CloseDocument(DocumentObject* doc, int32_t mode) {
  (void)mode;
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  int32_t st = d->dirty ? Commit(doc, *d) : kStOk;
  uint32_t h = doc->documentHandle;
  for (auto& img : images_)
    if (img.second->doc == h) img.second->doc = 0;   // the rasters stay with their objects
  docs_.erase(h);
  doc->documentHandle = 0;
  doc->kernelCookie = 0;
  return st;
}

int32_t Kernel::FlushDocument(DocumentObject* doc) {
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  return d->dirty ? Commit(doc, *d) : kStOk;
}

int32_t Kernel::DeleteDocumentFile(DocumentObject* doc) {
  if (!doc) return kStArgument;
  std::u16string path;
  if (Doc* d = FindDoc(doc)) {
    path = d->path;
    CloseDocument(doc, kCloseDone);
  } else {
    size_t n = 0;
    while (n < kPathRoom && doc->path[n]) ++n;
    if (n == 0 || n == kPathRoom) return kStArgument;
    path.assign(reinterpret_cast<const char16_t*>(doc->path), n);
  }
  return fs_.Remove(path) ? kStOk : kStNoFile;
}

int32_t Kernel::ReadProperties(DocumentObject* doc, uint32_t bytes, void* buffer) {
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  if (bytes > d->data.properties.size()) return kStRange;
  if (bytes && !buffer) return kStArgument;
  if (bytes) std::memcpy(buffer, d->data.properties.data(), bytes);
  return kStOk;
}

int32_t Kernel::WriteProperties(DocumentObject* doc, uint32_t bytes, const void* data) {
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  if (!d->writable) return kStReadOnly;
  if (bytes > kMaxPropertyBytes) return kStRange;
  if (bytes && !data) return kStArgument;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  d->data.properties.assign(p, p + bytes);
  d->dirty = true;
  SyncDoc(doc, *d);
  return kStOk;
}

int32_t Kernel::ApplyAttachedData(DocumentObject* doc, ImageObject* image, KernelDataHandle* data) {
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  if (!d->writable) return kStReadOnly;
  if (!data || data->tag != kDataHandleTag) return kStArgument;
  auto blk = blocks_.find(data->id);
  if (blk == blocks_.end()) return kStHandle;
  if (image) {
    Img* img = FindImg(image);
    PageData* page = img && img->doc == doc->documentHandle ? FindPage(*d, img->pageId) : nullptr;
    if (!page) return kStHandle;
    page->attached.push_back(blk->second);
  } else {
    d->data.attached.push_back(blk->second);
  }
  d->dirty = true;
  SyncDoc(doc, *d);
  return kStOk;
}

// ---- pages --------------------------------------------------------------------------------

int32_t Kernel::OpenPage(DocumentObject* doc, uint32_t page, int32_t mode, ImageObject* image) {
  Doc* d = FindDoc(doc);
  if (!d) return kStHandle;
  if (!image || (mode != kPageInfo && mode != kPageRead && mode != kPageWrite)) return kStArgument;
  if (mode == kPageWrite && !d->writable) return kStReadOnly;
  if (page >= d->data.pages.size()) return kStRange;
  const PageData& p = d->data.pages[page];
  std::unique_ptr<Img> img(new Img);
  img->raster.width = p.width;
  img->raster.height = p.height;
  img->raster.xDpi = p.xDpi;
  img->raster.yDpi = p.yDpi;
  img->raster.typeCode = p.typeCode;
  img->raster.palette = p.palette;
  img->doc = doc->documentHandle;
  img->pageId = p.pageId;
  uint32_t h = NewHandle();
  std::memset(image, 0, sizeof *image);
  image->rotation = p.rotation;
  image->orientation = p.orientation;
  image->bitsPerPixel = uint16_t(RowBits(p.typeCode));
  image->level = 'C';
  SyncImage(image, h, *img);
  images_[h] = std::move(img);
  return kStOk;
}

int32_t Kernel::ClosePage(DocumentObject* doc, ImageObject* image) {
  (void)doc;
  if (!FindImg(image)) return kStHandle;
  images_.erase(image->rasterHandle);
  image->rasterHandle = 0;
  image->kernelCookie = 0;
  image->loaded = 0;
  return kStOk;
}

int32_t Kernel::LoadPage(DocumentObject* doc, ImageObject* image) {
  Doc* d;
  PageData* page;
  Img* img = FindPageImg(doc, image, &d, &page);
  if (!img) return kStHandle;
  if (img->loaded && img->raster.pixels) return kStOk;
  if (page->pixels) {
    img->raster.pixels = page->pixels;
  } else {
    std::unique_ptr<FileReader> f = fs_.OpenRead(d->path);
    if (!f) return kStNoFile;
    PageData copy;
    copy.width = page->width; copy.height = page->height; copy.typeCode = page->typeCode;
    copy.rasterRef = page->rasterRef;
    Status s = LoadPageRaster(*f, copy);
    if (s != Status::kOk) return FromStatus(s);
    img->raster.pixels = std::move(copy.pixels);
  }
  img->raster.width = page->width;
  img->raster.height = page->height;
  img->raster.typeCode = page->typeCode;
  img->raster.palette = page->palette;
  img->raster.xDpi = page->xDpi;
  img->raster.yDpi = page->yDpi;
  img->loaded = true;
  img->pendingTurns = 0;
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

int32_t Kernel::ReleasePage(ImageObject* image, int32_t mode) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (mode == kReleaseRaster) {
    if (!img->doc) return kStArgument;    // a free-standing raster has nowhere to come back from
    img->raster.pixels.reset();
    img->loaded = false;
    SyncImage(image, image->rasterHandle, *img);
    return kStOk;
  }
  if (mode != kReleaseAll && mode != kReleaseConverted) return kStArgument;
  images_.erase(image->rasterHandle);
  image->rasterHandle = 0;
  image->kernelCookie = 0;
  image->loaded = 0;
  return kStOk;
}

int32_t Kernel::PreparePageWrite(DocumentObject* doc, ImageObject* image) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  return d->writable ? kStOk : kStReadOnly;
}

int32_t Kernel::SavePage(DocumentObject* doc, ImageObject* image) {
  Doc* d;
  PageData* page;
  Img* img = FindPageImg(doc, image, &d, &page);
  if (!img) return kStHandle;
  if (!d->writable) return kStReadOnly;
  if (img->loaded && img->raster.pixels) {
    const Raster& r = img->raster;
    if (img->pendingTurns & 3) {
      for (NoteData& n : page->notes)
        RotateRect(img->pendingTurns & 3, page->width, page->height, n.header.left, n.header.top, n.header.width, n.header.height);
      img->pendingTurns = 0;
    }
    page->width = r.width; page->height = r.height;
    page->xDpi = r.xDpi; page->yDpi = r.yDpi;
    page->typeCode = r.typeCode;
    page->palette = r.palette;
    page->pixels = r.pixels;
  }
  page->rotation = image->rotation <= 3 ? image->rotation : 0;
  page->orientation = image->orientation;
  d->dirty = true;
  return Commit(doc, *d);
}

int32_t Kernel::Insert(Doc& target, DocumentObject* targetObj, PageData page, uint16_t position, uint16_t* used) {
  if (!target.writable) return kStReadOnly;
  size_t count = target.data.pages.size();
  if (count >= kMaxPages) return kStRange;
  size_t at = position == kAppendPage ? count : position;
  if (at > count) return kStRange;
  page.pageId = target.nextPageId++;
  page.nextNoteId = 1;
  for (NoteData& n : page.notes) n.header.noteId = page.nextNoteId++;
  page.rasterRef = BlockRef();
  target.data.pages.insert(target.data.pages.begin() + long(at), std::move(page));
  target.dirty = true;
  SyncDoc(targetObj, target);
  if (used) *used = uint16_t(at);
  return kStOk;
}

int32_t Kernel::InsertPage(DocumentObject* source, ImageObject* sourceImage, DocumentObject* target,
                           uint16_t position, uint16_t mode) {
  Doc* sd;
  PageData* sp;
  Img* img = FindPageImg(source, sourceImage, &sd, &sp);
  Doc* td = FindDoc(target);
  if (!img || !td) return kStHandle;
  if (mode != kInsertVisibleNotes && mode != kInsertAllNotes) return kStArgument;
  PageData page;
  page.width = sp->width; page.height = sp->height; page.xDpi = sp->xDpi; page.yDpi = sp->yDpi;
  page.typeCode = sp->typeCode;
  page.palette = sp->palette;
  page.orientation = sourceImage->orientation;
  page.rotation = sourceImage->rotation <= 3 ? sourceImage->rotation : 0;
  page.attached = sp->attached;
  for (const NoteData& n : sp->notes)
    if (mode == kInsertAllNotes || !(n.header.flags & kNoteHiddenFlag)) page.notes.push_back(n);
  if (img->loaded && img->raster.pixels) {
    const Raster& r = img->raster;
    if (img->pendingTurns & 3)
      for (NoteData& n : page.notes)
        RotateRect(img->pendingTurns & 3, page.width, page.height, n.header.left, n.header.top, n.header.width, n.header.height);
    page.width = r.width; page.height = r.height; page.xDpi = r.xDpi; page.yDpi = r.yDpi;
    page.typeCode = r.typeCode; page.palette = r.palette;
    page.pixels = r.pixels;
  } else if (sp->pixels) {
    page.pixels = sp->pixels;
  } else {
    std::unique_ptr<FileReader> f = fs_.OpenRead(sd->path);
    if (!f) return kStNoFile;
    page.rasterRef = sp->rasterRef;
    Status s = LoadPageRaster(*f, page);
    if (s != Status::kOk) return FromStatus(s);
  }
  return Insert(*td, target, std::move(page), position, nullptr);
}

int32_t Kernel::InsertImagePage(DocumentObject* target, uint16_t* position, ImageObject* image) {
  Doc* td = FindDoc(target);
  Img* img = FindImg(image);
  if (!td || !img) return kStHandle;
  if (!position) return kStArgument;
  if (!img->loaded || !img->raster.pixels) return kStNotLoaded;
  PageData page = PageFromRaster(img->raster);
  page.rotation = image->rotation <= 3 ? image->rotation : 0;
  page.orientation = image->orientation;
  return Insert(*td, target, std::move(page), *position, position);
}

// ---- rasters ------------------------------------------------------------------------------

int32_t Kernel::InitImage(ImageObject* image) {
  if (!image) return kStArgument;
  std::unique_ptr<Img> img(new Img);
  uint32_t h = NewHandle();
  SyncImage(image, h, *img);
  image->level = 'C';
  images_[h] = std::move(img);
  return kStOk;
}

int32_t Kernel::CreateRaster(ImageObject* image, uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi, int32_t code) {
  if (!image) return kStArgument;
  if (code <= 0 || code > 0xFFFF || !IsKnownCode(uint16_t(code))) return kStArgument;
  if (xDpi < 0 || xDpi > 0xFFFF || yDpi < 0 || yDpi > 0xFFFF) return kStArgument;
  Img* img = FindImg(image);
  if (!img) {
    if (InitImage(image) != kStOk) return kStArgument;
    img = FindImg(image);
  }
  Raster r;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kStRange;
  if (StorageBytes(width, height, uint16_t(code)) > kMaxRasterBytes) return kStMemory;
  if (!MakeRaster(r, width, height, uint16_t(xDpi), uint16_t(yDpi), uint16_t(code))) return kStMemory;
  img->raster = std::move(r);
  img->loaded = true;
  img->pendingTurns = 0;
  image->bitsPerPixel = uint16_t(RowBits(uint16_t(code)));
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

int32_t Kernel::PrepareRaster(ImageObject* image) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (img->raster.pixels) { img->loaded = true; SyncImage(image, image->rasterHandle, *img); return kStOk; }
  Raster r;
  std::vector<KernelRgbQuad> palette = img->raster.palette;
  if (!MakeRaster(r, img->raster.width, img->raster.height, img->raster.xDpi, img->raster.yDpi, img->raster.typeCode))
    return kStArgument;
  if (!palette.empty()) r.palette = palette;
  img->raster = std::move(r);
  img->loaded = true;
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

int32_t Kernel::CopyRaster(ImageObject* target, ImageObject* source) {
  Img* t = FindImg(target);
  Img* s = FindImg(source);
  if (!t || !s) return kStHandle;
  if (!s->loaded || !s->raster.pixels) return kStNotLoaded;
  t->raster = s->raster;     // the pixels are shared until one side changes them
  t->loaded = true;
  SyncImage(target, target->rasterHandle, *t);
  return kStOk;
}

int32_t Kernel::GetImageInfo(ImageObject* image, KernelImageInfo* out) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!out) return kStArgument;
  std::memset(out, 0, sizeof *out);
  out->dpi = int16_t(img->raster.xDpi);
  out->yDpi = int16_t(img->raster.yDpi);
  out->width = uint16_t(img->raster.width);
  out->height = uint16_t(img->raster.height);
  out->typeCode = img->raster.typeCode;
  out->bitsPerPixel = uint16_t(StorageBits(img->raster.typeCode));
  out->rowBytes = uint32_t(StorageRowBytes(img->raster.width, img->raster.typeCode));
  return kStOk;
}

int32_t Kernel::GetRasterSize(ImageObject* image, KernelRasterSize* out) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!out) return kStArgument;
  out->width = uint16_t(img->raster.width);
  out->height = uint16_t(img->raster.height);
  out->rowBytes = uint32_t(StorageRowBytes(img->raster.width, img->raster.typeCode));
  return kStOk;
}

int32_t Kernel::GetRowBytes(ImageObject* image) {
  Img* img = FindImg(image);
  if (!img || !IsKnownCode(img->raster.typeCode)) return -1;
  return int32_t(StorageRowBytes(img->raster.width, img->raster.typeCode));
}

int32_t Kernel::PrepareRows(ImageObject* image) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  return img->loaded && img->raster.pixels ? kStOk : kStNotLoaded;
}

int32_t Kernel::GetTypeCode(ImageObject* image) {
  Img* img = FindImg(image);
  return img ? img->raster.typeCode : 0;
}

int32_t Kernel::SetTypeCode(ImageObject* image, uint16_t code) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!IsKnownCode(code)) return kStArgument;
  Raster& r = img->raster;
  if (r.typeCode && StorageBits(r.typeCode) != StorageBits(code)) return kStArgument;
  if (r.typeCode != code) {
    std::vector<KernelRgbQuad> def = DefaultPalette(code);
    if (!def.empty() || code == kCodeRgb24 || code == kCodeRgb15 || code == kCodeRgb16 || code == kCodeRgb32)
      r.palette = def;
  }
  r.typeCode = code;
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

const KernelRgbQuad* Kernel::GetPalette(ImageObject* image, int32_t* count) {
  if (count) *count = 0;
  Img* img = FindImg(image);
  if (!img || img->raster.palette.empty()) return nullptr;
  if (count) *count = int32_t(img->raster.palette.size());
  return img->raster.palette.data();
}

int32_t Kernel::SetPalette(ImageObject* image, const KernelRgbQuad* table, int32_t count) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (count < 0 || count > 256 || (count && !table)) return kStArgument;
  img->raster.palette.assign(table, table + count);
  for (KernelRgbQuad& q : img->raster.palette) q.zero = 0;
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

int32_t Kernel::GetObjectLevel(void* object, uint8_t* level) {
  if (!object || !level) return kStArgument;
  if (FindImg(static_cast<ImageObject*>(object))) { *level = static_cast<ImageObject*>(object)->level; return kStOk; }
  if (FindDoc(static_cast<DocumentObject*>(object))) { *level = static_cast<DocumentObject*>(object)->level; return kStOk; }
  return kStHandle;
}

int32_t Kernel::SetObjectLevel(void* object, uint8_t level) {
  if (!object || level == 0xFF) return 0xFF;
  if (FindImg(static_cast<ImageObject*>(object))) { static_cast<ImageObject*>(object)->level = level; return level; }
  if (FindDoc(static_cast<DocumentObject*>(object))) { static_cast<DocumentObject*>(object)->level = level; return level; }
  return 0xFF;
}

// ---- notes --------------------------------------------------------------------------------

int32_t Kernel::CountNotes(DocumentObject* doc, ImageObject* image, uint32_t* count) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!count) return kStArgument;
  *count = uint32_t(page->notes.size());
  return kStOk;
}

int32_t Kernel::ReadNoteHeader(DocumentObject* doc, ImageObject* image, int32_t index, NoteHeader* out) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!out) return kStArgument;
  if (index < 0 || size_t(index) >= page->notes.size()) return kStRange;
  *out = page->notes[size_t(index)].header;
  return kStOk;
}

int32_t Kernel::DeleteNote(DocumentObject* doc, ImageObject* image, const NoteHeader* header) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!d->writable) return kStReadOnly;
  size_t index;
  if (!FindNote(*page, header, &index)) return kStRange;
  page->notes.erase(page->notes.begin() + long(index));
  d->dirty = true;
  SyncDoc(doc, *d);
  return kStOk;
}

int32_t Kernel::AddNote(DocumentObject* doc, ImageObject* image, NoteHeader* header) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!d->writable) return kStReadOnly;
  if (!header) return kStArgument;
  if (page->notes.size() >= kMaxNotes) return kStRange;
  NoteData n;
  n.header = *header;
  if (n.header.type == 0) n.header.type = n.header.typeCopy;   // a copy whose first words were cleared
  n.header.typeCopy = n.header.type;
  n.header.noteId = page->nextNoteId++;
  page->notes.push_back(std::move(n));
  header->noteId = page->notes.back().header.noteId;
  header->type = page->notes.back().header.type;
  header->typeCopy = header->type;
  d->dirty = true;
  SyncDoc(doc, *d);
  return kStOk;
}

int32_t Kernel::GetNoteStreamSize(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, uint32_t* bytes) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!bytes || (stream != 0 && stream != 1)) return kStArgument;
  NoteData* n = FindNote(*page, header);
  if (!n) return kStRange;
  *bytes = uint32_t(n->stream[stream].size());
  return kStOk;
}

int32_t Kernel::ReadNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, void* buffer, uint32_t bytes) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if ((stream != 0 && stream != 1) || (bytes && !buffer)) return kStArgument;
  NoteData* n = FindNote(*page, header);
  if (!n) return kStRange;
  if (bytes > n->stream[stream].size()) return kStRange;
  if (bytes) std::memcpy(buffer, n->stream[stream].data(), bytes);
  return kStOk;
}

int32_t Kernel::WriteNoteStream(DocumentObject* doc, ImageObject* image, const NoteHeader* header, int32_t stream, const void* buffer, uint32_t bytes) {
  Doc* d;
  PageData* page;
  if (!FindPageImg(doc, image, &d, &page)) return kStHandle;
  if (!d->writable) return kStReadOnly;
  if ((stream != 0 && stream != 1) || (bytes && !buffer)) return kStArgument;
  if (bytes > kMaxStreamBytes) return kStRange;
  NoteData* n = FindNote(*page, header);
  if (!n) return kStRange;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  n->stream[stream].assign(p, p + bytes);
  d->dirty = true;
  SyncDoc(doc, *d);
  return kStOk;
}

int32_t Kernel::GetNoteData(DocumentObject* doc, ImageObject* image, int32_t index, KernelDataHandle* data) {
  NoteHeader h;
  int32_t st = ReadNoteHeader(doc, image, index, &h);
  if (st != kStOk) return st;
  if ((st = AllocData(data, sizeof h)) != kStOk) return st;
  std::memcpy(LockData(data), &h, sizeof h);
  return kStOk;
}

// ---- data blocks --------------------------------------------------------------------------

int32_t Kernel::AllocData(KernelDataHandle* data, uint32_t bytes) {
  if (!data) return kStArgument;
  if (bytes > kMaxDataBytes) return kStMemory;
  uint32_t h = NewHandle();
  blocks_[h].assign(std::max<uint32_t>(bytes, 1), 0);
  data->id = h;
  data->bytes = bytes;
  data->tag = kDataHandleTag;
  return kStOk;
}

void* Kernel::LockData(KernelDataHandle* data) {
  if (!data || data->tag != kDataHandleTag) return nullptr;
  auto it = blocks_.find(data->id);
  return it == blocks_.end() ? nullptr : it->second.data();
}

int32_t Kernel::UnlockData(KernelDataHandle* data) { return LockData(data) ? kStOk : kStHandle; }

int32_t Kernel::FreeData(KernelDataHandle* data) {
  if (!data || data->tag != kDataHandleTag || !blocks_.erase(data->id)) return kStHandle;
  data->id = 0;
  data->tag = 0;
  return kStOk;
}

// ---- raster library -----------------------------------------------------------------------

int32_t Kernel::ReadRows(ImageObject* image, const RasterRect* rect, uint16_t flags, uint16_t code,
                         const KernelRgbQuad* table, int32_t count, void* buffer) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!img->loaded || !img->raster.pixels) return kStNotLoaded;
  if (!rect || !buffer) return kStArgument;
  return qivstore::ReadRows(img->raster, *rect, flags, code, table, count, static_cast<uint8_t*>(buffer)) ? kStOk : kStArgument;
}

int32_t Kernel::WriteRows(ImageObject* image, const RasterRect* rect, uint16_t flags, uint16_t code,
                          const KernelRgbQuad* table, int32_t count, const void* buffer) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!img->loaded || !img->raster.pixels) return kStNotLoaded;
  if (!rect || !buffer) return kStArgument;
  if (count < 0) count = table && RowBits(code) <= 8 ? (1 << RowBits(code)) : 0;
  bool ok = qivstore::WriteRows(img->raster, *rect, flags, code, table, count, static_cast<const uint8_t*>(buffer));
  return ok ? kStOk : kStArgument;
}

int32_t Kernel::ConvertType(ImageObject* source, ImageObject* target, uint16_t code) {
  Img* s = FindImg(source);
  Img* t = FindImg(target);
  if (!s || !t) return kStHandle;
  if (!s->loaded || !s->raster.pixels) return kStNotLoaded;
  Raster out;
  bool stopped = false;
  Progress p = [&](int32_t done, int32_t total) {
    if (hook_ && !hook_(done, total)) { stopped = true; return false; }
    return true;
  };
  if (!qivstore::ConvertType(s->raster, out, code, p)) return stopped ? kStStopped : kStArgument;
  t->raster = std::move(out);
  t->loaded = true;
  SyncImage(target, target->rasterHandle, *t);
  return kStOk;
}

int32_t Kernel::Rotate(ImageObject* image, int32_t quarterTurns) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (quarterTurns < 1 || quarterTurns > 3) return kStArgument;
  if (!img->loaded || !img->raster.pixels) return kStNotLoaded;
  if (!qivstore::Rotate(img->raster, quarterTurns)) return kStMemory;
  if (img->doc) img->pendingTurns = (img->pendingTurns + quarterTurns) & 3;
  SyncImage(image, image->rasterHandle, *img);
  return kStOk;
}

int32_t Kernel::CopyRegion(ImageObject* source, ImageObject* target, const RasterRect* rect) {
  Img* s = FindImg(source);
  Img* t = FindImg(target);
  if (!s || !t) return kStHandle;
  if (!s->loaded || !s->raster.pixels) return kStNotLoaded;
  if (!rect) return kStArgument;
  Raster out;
  if (!qivstore::CopyRegion(s->raster, out, *rect)) return kStArgument;
  t->raster = std::move(out);
  t->loaded = true;
  SyncImage(target, target->rasterHandle, *t);
  return kStOk;
}

int32_t Kernel::ConvertInto(ImageObject* source, ImageObject* target, int32_t code) {
  if (!FindImg(source) || !target || code <= 0 || code > 0xFFFF || !IsKnownCode(uint16_t(code))) return 0;
  bool made = false;
  if (!FindImg(target)) {
    std::memset(target, 0, sizeof *target);
    if (InitImage(target) != kStOk) return 0;
    made = true;
  }
  if (ConvertType(source, target, uint16_t(code)) != kStOk) {
    if (made) ReleasePage(target, kReleaseAll);
    return 0;
  }
  target->bitsPerPixel = uint16_t(RowBits(uint16_t(code)));
  return 1;
}

int32_t Kernel::ConvertedInfo(ImageObject* image, int32_t code, int32_t* width, int32_t* height, int32_t* dpi, int32_t* outCode) {
  Img* img = FindImg(image);
  if (!img || code <= 0 || code > 0xFFFF || !IsKnownCode(uint16_t(code))) return 0;
  if (width) *width = int32_t(img->raster.width);
  if (height) *height = int32_t(img->raster.height);
  if (dpi) *dpi = img->raster.xDpi;
  if (outCode) *outCode = code;
  return 1;
}

int32_t Kernel::BuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room, int32_t* count) {
  Img* img = FindImg(image);
  if (!img) return kStHandle;
  if (!img->loaded || !img->raster.pixels) return kStNotLoaded;
  if (!colours || room <= 0 || room > 256) return kStArgument;
  return qivstore::BuildPalette(img->raster, colours, room, count) ? kStOk : kStArgument;
}

}  // namespace qivstore
