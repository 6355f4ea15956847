/*
 * Turns an open item into a new page of another pixel type or resolution, optionally with its
 * visible notes burned in. ConvertItem has a plan of one-letter steps built and runs them in
 * order, each taking the image the last one gave; when neither type nor resolution changes it
 * makes a copy instead. The source image is never freed, while intermediate images are freed as
 * they are replaced unless the cache holds them. Progress of all steps is scaled to one range
 * through PlanState, which resampling reaches through a global pointer. The finished page is
 * registered as the link's own.
 */
#include "items/ConvertItem.h"
#include <string.h>
#include "core/BuildLimits.h"
#include <initializer_list>
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/Progress.h"
#include "items/Bilevel.h"
#include "items/BlankItems.h"
#include "items/DrawItems.h"
#include "items/ImageCache.h"
#include "items/ImagingKit.h"
#include "items/ImgTypes.h"
#include "items/ItemRows.h"
#include "items/OpenItems.h"
#include "items/PackedDib.h"
#include "items/Pages.h"

namespace qiv {
namespace {

constexpr uint32_t kMaxSide = kImageSideLimit;
constexpr uint32_t kRetryDpi = 100;
// Whether a resample that breaks down in the toolkit is tried once more at kRetryDpi (version 14
// of the toolkit; version 12 is not retried).
constexpr bool kRetryBrokenResample = !kCompatBuild;
// Whether the toolkit's "not ready" answer ends a resample silently like a stop (version 14).
constexpr bool kKitNotReadyIsQuiet = !kCompatBuild;
// Size stated to WriteItemDIB, which demands that many readable bytes; ResampleImage pads its
// options to match.
constexpr uint32_t kWriteOptionsSize = 88;
constexpr uint32_t kReportInterval = 500;   // ms between progress reports without a caller callback

// The progress of one plan.
struct PlanState {
    // steps is the number of letters in the plan and step the number already finished. lastReport
    // means nothing until reported is set.
    ImageProgressProc callback;
    void* data;
    int steps;
    int step;
    DWORD lastReport;
    bool reported;
    bool driven;   // PumpProgress ran: the progress display must be closed at the end
};

// The plan that runs now, for the toolkit's status callback; the sub-steps of its resample.
PlanState* g_plan = nullptr;
// Set anew by each ResampleImage call: read, size and write make three sub-steps, and diffusion to
// bilevel adds a fourth.
int g_subSteps = 3;
int g_subStep = 0;

int PlanProgress(PlanState* s, int percent)
{
    // Without a plan, or with one of no steps as in the plain copy, the answer is 1 and the work
    // goes on.
    if (!s || s->steps <= 0)
        return 1;
    // In a plan of 3 steps with one finished, 50 percent of the current step gives (50 + 100) / 3
    // = 50 overall.
    const int overall = (percent + s->step * 100) / s->steps;
    // A caller's callback gets every report, without the time limit that applies to the progress
    // display below.
    if (s->callback)
        return s->callback(s->data, overall);
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. The first report and an
    // overall 100 pass whatever the interval; a skipped report cannot stop the work.
    if (s->reported && now - s->lastReport < kReportInterval && overall != 100)
        return 1;
    const uint32_t go = PumpProgress(uint32_t(overall));
    s->driven = true;
    s->reported = true;
    s->lastReport = now;
    return go ? 1 : 0;
}

int __cdecl PlanProgressAdapter(void* data, int percent) { return PlanProgress(static_cast<PlanState*>(data), percent); }

// Progress of a resample's sub-step, passed on to the published plan.
int SubStepProgress(int percent)
{
    // Scales twice: halfway through the third of 4 sub-steps gives (50 + 200) / 4 = 62, which
    // PlanProgress then takes as the percentage of the current plan step.
    const int value = (percent + g_subStep * 100) / (g_subSteps ? g_subSteps : 1);
    return PlanProgress(g_plan, value);
}
int __cdecl DibProgressAdapter(void*, int percent) { return SubStepProgress(percent); }
// A stop is handed to the toolkit as its user-abort code, which KitFailed recognises and lets end
// quietly.
int32_t WINAPI KitStatusAdapter(int32_t percent, void*) { return SubStepProgress(percent) ? 1 : KIT_ERROR_USER_ABORT; }

// Ends a sub-step: 100 reported (0 stops), the counter advanced.
bool FinishSubStep()
{
    // The counter moves on even when the answer is to stop; callers leave at once in that case.
    const bool go = SubStepProgress(100) != 0;
    ++g_subStep;
    return go;
}

bool IsImgType(uint32_t type)
{
    // Exactly one type must be named, so a mask that combines several is refused.
    return type == IMG_BILEVEL || type == IMG_GRAY4 || type == IMG_GRAY8 || type == IMG_PAL4 || type == IMG_PAL8 ||
           type == IMG_RGB24;
}

// A new size for `dpi` of a side measured at `pageDpi`: 0 when outside 1 to kMaxSide.
uint32_t ScaledSide(uint32_t side, uint32_t dpi, uint32_t pageDpi)
{
    if (pageDpi == 0)
        return 0;
    // The product needs 64 bits, and the division rounds down: 1700 pixels at 200 dpi become 850
    // at 100, while 1 pixel at 300 dpi becomes 0 at 100 and is refused.
    const uint64_t v = uint64_t(dpi) * side / pageDpi;
    return v >= 1 && v <= kMaxSide ? uint32_t(v) : 0;
}

void FreeImage(ImageObject* image)
{
    if (!image)
        return;
    // What the kernel holds for the page is released while the object still exists, then the
    // object itself goes.
    KernelReleasePage(image, kReleaseAll);
    FreeSharedImage(image);
}

// Everything a resample holds, released on every exit.
struct ResampleHold {
    // The flags and pointers record what has been acquired so far, so ResampleImage can return at
    // any point. Whatever is handed over or freed early must be cleared here, or the destructor
    // would release it a second time.
    KitBitmap bitmap;
    bool bitmapHeld = false;
    bool callbackReplaced = false;
    KitStatusCallback previous = nullptr;
    void* previousData = nullptr;
    HGLOBAL pageDib = nullptr;        // ours until the toolkit takes it over
    HGLOBAL kitDib = nullptr;         // the toolkit's result, ours
    BITMAPINFOHEADER* bilevel = nullptr;
    ItemRef blank = {ItemKindNone, nullptr, nullptr};

    void RestoreCallback()
    {
        // Puts back the callback that was installed before. Clearing the flag makes a second call,
        // such as the destructor's after a normal run, do nothing.
        if (callbackReplaced && KitBinding().SetStatusCallBack)
            KitBinding().SetStatusCallBack(previous, previousData, nullptr, nullptr);
        callbackReplaced = false;
    }
    ~ResampleHold()
    {
        RestoreCallback();
        if (bitmapHeld && KitBinding().FreeBitmap)
            KitBinding().FreeBitmap(&bitmap);
        // The blank page is in the open-item table, so it is closed as an item rather than freed
        // directly.
        if (blank.kind != ItemKindNone)
            CloseItem(blank.kind, blank.image, blank.document);
        for (HGLOBAL h : {pageDib, kitDib}) {
            if (h) {
                // Early returns can leave a DIB locked, so its locks are counted down before the
                // memory is freed.
                while (GlobalFlags(h) & GMEM_LOCKCOUNT)
                    GlobalUnlock(h);
                GlobalFree(h);
            }
        }
        ImgFreeGlobal(bilevel);
    }
};

// A toolkit answer other than 1: the quiet ones end silently, the others post the notice.
void KitFailed(int32_t answer)
{
    const bool quiet = answer == KIT_ERROR_USER_ABORT || (kKitNotReadyIsQuiet && answer == KIT_ERROR_NOT_READY);
    if (!quiet)
        PostLowMemoryStatus();
}

// Runs L_SizeBitmap under the guard: true when it raised an exception.
bool GuardedSize(KitBitmap* bitmap, uint32_t width, uint32_t height, int32_t flags, int32_t* answer)
{
    L_SizeBitmap_t size = KitBinding().SizeBitmap;
    int32_t a = 0;
    // The flag tells whether an exception was raised. The caller must test it before the answer,
    // which has no meaning after a breakdown.
    const bool faulted =
        GuardedCall([&] { a = size(bitmap, int32_t(width), int32_t(height), flags); });
    *answer = a;
    return faulted;
}

} // namespace

void BuildConversionPlan(wchar_t plan[5], uint32_t sourceType, uint32_t sourceDpi, uint32_t type, uint32_t dpi,
                         bool burn, uint32_t mode)
{
    const bool resample = dpi != sourceDpi, change = type != sourceType;
    // Burning comes before a reduction to bilevel, or from 8-bit to 4-bit gray, so the notes are
    // reduced along with the page. For other changes of type the conversion comes first and the
    // notes go onto the converted page.
    const bool quantiseFirst = type == IMG_BILEVEL || (type == IMG_GRAY4 && sourceType == IMG_GRAY8);
    const wchar_t* letters = L"";
    if (resample && !change)
        letters = L"BR";
    else if (!resample && change)
        letters = quantiseFirst ? L"BC" : L"CB";
    else if (resample && change) {
        // For a change to bilevel at a new resolution with burning, mode 1 gives BX, where X
        // resamples and diffuses in one step, and mode 0 gives BRC. Bilevel to colour gives CBR.
        if (type == IMG_BILEVEL && mode == 1)
            letters = L"BX";
        else if (quantiseFirst)
            letters = L"BRC";
        else
            letters = L"CBR";
    }
    // B is dropped when nothing is to be burned, so BRC becomes RC. The longest plan has three
    // letters and its terminator, which fits the five places.
    int n = 0;
    for (const wchar_t* p = letters; *p; ++p)
        if (*p != L'B' || burn)
            plan[n++] = *p;
    plan[n] = 0;
}

// Returns a new page owned by the caller and no longer in the open-item table, or null. Progress
// goes to the plan in g_plan, which the caller must set beforehand.
ImageObject* ResampleImage(ImageObject* image, uint32_t dpi, bool bilevel)
{
    g_subSteps = bilevel ? 4 : 3;
    g_subStep = 0;
    if (!BindImagingKit())
        return nullptr;
    const ImagingKitBinding& kit = KitBinding();
    // All entry points used below are tested up front, so the steps can call them without further
    // checks.
    if (!kit.InitBitmap || !kit.ChangeFromDIB || !kit.SetStatusCallBack || !kit.SizeBitmap || !kit.ChangeToDIB ||
        !kit.FreeBitmap)
        return nullptr;
    ItemInfo info;
    if (!GetItemInfo(ItemKindPage, image, nullptr, &info))
        return nullptr;
    const uint32_t pageType = GetImageType(image);
    uint32_t width = ScaledSide(info.width, dpi, info.resolution);
    uint32_t height = ScaledSide(info.height, dpi, info.resolution);
    if (!width || !height)
        return nullptr;

    ResampleHold hold;
    ImageReadOptions read = {};
    read.size = kImageReadOptionsSize;
    read.flags = IRO_Progress | IRO_TypeMask;
    read.typeMask = bilevel ? IMG_GRAY8 : pageType;   // resampled in its own type, or in gray
    read.progress = DibProgressAdapter;
    hold.pageDib = GetItemDIBEx(ItemKindPage, image, nullptr, 0, info.height, NOTES_NONE, &read);
    DropLinkImageCacheExcept(image);   // a view made for this read is not needed again
    const auto* pageHeader = hold.pageDib ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(hold.pageDib)) : nullptr;
    if (!pageHeader || !FinishSubStep())
        return nullptr;

    memset(&hold.bitmap, 0, sizeof hold.bitmap);
    hold.bitmap.size = kKitBitmapSize;
    int32_t answer = kit.InitBitmap(&hold.bitmap, kKitBitmapSize, pageHeader->biWidth, pageHeader->biHeight,
                                    pageHeader->biBitCount);
    // bitmapHeld is set after this test, so a bitmap that failed to initialise is not passed to
    // FreeBitmap.
    if (answer != KIT_SUCCESS) {
        KitFailed(answer);
        return nullptr;
    }
    hold.bitmapHeld = true;
    // The lock is given up before the toolkit gets the handle, and the pointer is cleared because
    // it must not be used after that.
    GlobalUnlock(hold.pageDib);
    pageHeader = nullptr;
    answer = kit.ChangeFromDIB(&hold.bitmap, kKitBitmapSize, hold.pageDib);
    // On a failure the DIB still counts as ours and the hold frees it.
    if (answer != KIT_SUCCESS) {
        KitFailed(answer);
        return nullptr;
    }
    hold.pageDib = nullptr;   // the toolkit's now: freed with its bitmap, never by us

    answer = kit.SetStatusCallBack(KitStatusAdapter, nullptr, &hold.previous, &hold.previousData);
    if (answer != KIT_SUCCESS) {
        KitFailed(answer);
        return nullptr;
    }
    hold.callbackReplaced = true;
    const int32_t sizeFlags = pageType == IMG_BILEVEL ? KITSIZE_NORMAL : KITSIZE_RESAMPLE;
    // A breakdown and an error answer are separate cases: a breakdown may be tried again at 100
    // dpi, while an answer other than success ends the resample.
    if (GuardedSize(&hold.bitmap, width, height, sizeFlags, &answer)) {
        if (!kRetryBrokenResample)
            return nullptr;
        // The toolkit broke down at this size: once more at 100 dots per inch.
        width = ScaledSide(info.width, kRetryDpi, info.resolution);
        height = ScaledSide(info.height, kRetryDpi, info.resolution);
        if (!width || !height || GuardedSize(&hold.bitmap, width, height, sizeFlags, &answer))
            return nullptr;
    }
    if (answer != KIT_SUCCESS) {
        KitFailed(answer);
        return nullptr;
    }
    if (!FinishSubStep())
        return nullptr;
    // Later toolkit calls must not report into this plan, so the old callback returns as soon as
    // sizing is done.
    hold.RestoreCallback();
    hold.kitDib = kit.ChangeToDIB(&hold.bitmap);
    if (!hold.kitDib) {
        PostLowMemoryStatus();
        return nullptr;
    }
    const auto* newHeader = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hold.kitDib));
    if (!newHeader) {
        PostLowMemoryStatus();
        return nullptr;
    }
    // newHeader and written describe the same DIB, one as a locked pointer and one as the handle
    // that WriteItemDIB expects. Both must change together when the diffused DIB takes over.
    HGLOBAL written = hold.kitDib;
    if (bilevel) {
        hold.bilevel = ErrorDiffuseToBilevel(newHeader, DibProgressAdapter, nullptr);
        GlobalUnlock(hold.kitDib);
        // The toolkit's DIB is no longer needed once diffused, so it is freed before the page is
        // created; clearing the field keeps the hold from freeing it again.
        GlobalFree(hold.kitDib);
        hold.kitDib = nullptr;
        if (!hold.bilevel || !FinishSubStep())
            return nullptr;
        newHeader = hold.bilevel;
        written = GlobalHandle(hold.bilevel);
    }

    BlankItemRequest request = {};
    request.width = uint32_t(newHeader->biWidth);
    request.height = uint32_t(newHeader->biHeight);
    request.resolution = dpi;
    request.rotation = 0;
    // The header points into a DIB that stays locked until the hold is destroyed, so it is valid
    // throughout the creation.
    request.header = newHeader;
    CreateBlankItem(&hold.blank, &request);
    if (hold.blank.kind != ItemKindPage)
        return nullptr;
    struct {
        ImageWriteOptions o;
        uint8_t rest[kWriteOptionsSize - sizeof(ImageWriteOptions)];
    } write = {};
    // IWO_DibPointer is not set, so WriteItemDIB treats the DIB as a global handle and adds its
    // own lock for the time of the write.
    write.o.size = kWriteOptionsSize;
    write.o.flags = IWO_Progress;
    write.o.progress = DibProgressAdapter;
    if (!WriteItemDIB(hold.blank.kind, hold.blank.image, hold.blank.document, 0, request.height, written, &write.o))
        return nullptr;
    // The answer is not used here, because ConvertItem reports 100 again after the step and acts
    // on a stop there.
    PlanProgress(g_plan, 100);
    ImageObject* result = static_cast<ImageObject*>(hold.blank.image);
    // The page leaves the table so that ConvertItem can register its final result itself.
    // Resetting the reference keeps the hold from closing the page being returned.
    ForgetOpenItem(hold.blank);
    hold.blank = ItemRef{ItemKindNone, nullptr, nullptr};
    return result;
}

extern "C" ItemRef* __cdecl ConvertItem(ItemRef* out, uint32_t kind, void* image, void* document, uint32_t burnFlags,
                                        uint32_t type, uint32_t dpi, const ConvertOptions* options)
{
    // An unusable out is returned untouched; later exits leave it as "no item" unless the finished
    // page was registered.
    if (!IsWritableBuffer(out, sizeof *out))
        return out;
    out->kind = ItemKindNone;
    out->image = nullptr;
    out->document = nullptr;
    if (options && (!IsReadableRecord(options, kConvertOptionsSize) ||
                    ((options->flags & CVO_Mode) && options->mode > 1))) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // Without the flag the mode is 1. Mode 0 selects the adaptive conversion in step C; mode 1
    // selects the combined X step for a resample to bilevel.
    const uint32_t mode = options && (options->flags & CVO_Mode) ? options->mode : 1;
    PlanState plan = {};
    uint32_t convertFlags = 0;
    if (options && (options->flags & CVO_Progress)) {
        plan.callback = options->progress;
        plan.data = options->progressData;
    }
    if (options && (options->flags & CVO_Threshold)) {
        // The value goes into the configured threshold, and the flag tells the conversion step to
        // use it.
        SetConfiguredBilevelThreshold(options->threshold);
        convertFlags |= CONVERT_CONFIGURED_THRESHOLD;
    }

    const ItemRef ref = {kind, image, document};
    ItemInfo info;
    if (!GetItemInfo(kind, image, document, &info))
        return out;
    // A type or resolution of 0 keeps the item's own. Both must be settled before the comparison
    // that chooses between a copy and a plan.
    if (!type)
        type = info.imgType;
    if (!dpi)
        dpi = info.resolution;
    if (!IsImgType(type)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }

    ImageReadOptions headerRead = {};
    headerRead.size = kImageReadOptionsSize;
    headerRead.flags = IRO_TypeMask;
    headerRead.typeMask = info.imgType;
    // Zero rows are asked for, since what is needed is the header with its colour table. It stays
    // locked until the end because the copy below creates its raster from it.
    HGLOBAL headerDib = GetItemDIBEx(kind, image, document, 0, 0, NOTES_NONE, &headerRead);
    const auto* header = headerDib ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(headerDib)) : nullptr;
    if (!header) {
        if (headerDib)
            GlobalFree(headerDib);
        ReportLinkError(MSG_HeaderNotLocked);
        return out;
    }
    uint32_t present = 0;
    if (!HasVisibleNotes(ref, &present))
        present = 0;
    // Only the two low bits count: 2 and 3 ask for burning, 0 and 1 do not, and 6 counts as 2.
    // Step B is planned only when visible notes were found too.
    const bool burnAsked = (burnFlags & 3) >= 2;
    const bool burn = burnAsked && present;

    ImageObject* own = static_cast<ImageObject*>(image);
    auto* doc = static_cast<DocumentObject*>(document);
    // own stays the source throughout, while current moves to each new image; comparing the two
    // tells whether current may be freed.
    ImageObject* current = own;
    ImageObject* result = nullptr;

    if (type == info.imgType && dpi == info.resolution) {
        uint32_t mask = info.imgType;
        ImageObject* view = GetLinkImage(ref, burnAsked ? uint32_t(BURN_ALL_VISIBLE) : uint32_t(NOTES_NONE), GetItemRotation(ref), &mask);
        // Getting the item's own image back means no separate view was made, so its raster is
        // copied into a new object. Any other view is taken over from the cache.
        if (view && view == own) {
            KernelImageInfo ki = {};
            auto* copy = static_cast<ImageObject*>(AllocSharedMemory(sizeof(ImageObject)));
            if (copy && SetUpImageLike(copy, nullptr, 0) && KernelOk(KernelGetImageInfo(own, &ki)) &&
                CreateImageRaster(copy, ki.width, ki.height, ki.dpi, ki.yDpi ? ki.yDpi : ki.dpi, header) &&
                KernelOk(KernelCopyRaster(copy, own)))
                result = copy;
            else if (copy)
                FreeImage(copy);
        } else if (view) {
            result = TakeCachedImage(view);
        }
    } else {
        wchar_t letters[5];
        BuildConversionPlan(letters, info.imgType, info.resolution, type, dpi, burn, mode);
        plan.steps = int(wcslen(letters));
        bool ok = true;
        for (const wchar_t* p = letters; ok && *p; ++p) {
            ImageObject* next = nullptr;
            switch (*p) {
            case L'B': {
                uint32_t visible = 0, selected = 0;
                if (!CountPageNotes(own, doc, BURN_ALL_VISIBLE, &visible, &selected)) {
                    ok = false;
                    break;
                }
                // With no notes selected the image passes through unchanged, and the step still
                // counts as done in the progress.
                if (!selected) {
                    next = current;
                    break;
                }
                const bool loadHere = !IsImageLoaded(current);
                // A raster can be loaded only through a document. One loaded here is released
                // again after the burn, whether or not that worked.
                if (loadHere && !(doc && KernelOk(KernelLoadPage(doc, current)))) {
                    ReportLinkError(MSG_RasterNotLoaded);
                    ok = false;
                    break;
                }
                auto* target = static_cast<ImageObject*>(AllocSharedMemory(sizeof(ImageObject)));
                // The notes are burned into a copy, so current keeps its pixels. They are read
                // from own, which is the page that carries them.
                if (target && SetUpImageLike(target, current, 0) && KernelOk(KernelCopyRaster(target, current)) &&
                    BurnNotes(target, current, doc, own, nullptr, BURN_ALL_VISIBLE, PlanProgressAdapter, &plan))
                    next = target;
                else if (target)
                    FreeImage(target);
                if (loadHere)
                    KernelReleasePage(current, kReleaseRaster);
                ok = next != nullptr;
                break;
            }
            case L'C':
                next = ConvertImageForItem(current, type, convertFlags | (mode == 0 ? CONVERT_ADAPTIVE : 0),
                                           PlanProgressAdapter, &plan);
                ok = next != nullptr;
                break;
            default:   // R, X
                // The toolkit's status callback is installed without a plan pointer, so the plan
                // is published here for the length of the call and withdrawn right after.
                g_plan = &plan;
                next = ResampleImage(current, dpi, *p == L'X');
                g_plan = nullptr;
                ok = next != nullptr;
                break;
            }
            if (!ok)
                break;
            // On a stop the new image is freed here unless it is the current, source or cached
            // one; current is dealt with after the loop.
            if (!PlanProgress(&plan, 100)) {
                if (next != current && next != own && !IsCachedImage(next))
                    FreeImage(next);
                ok = false;
                break;
            }
            // Counted after the 100 above. In a plan of two steps the first ends at 100 / 2 = 50
            // and the second starts at (0 + 100) / 2 = 50, so progress never jumps back.
            ++plan.step;
            if (next != current) {
                // The image just replaced was an intermediate one, unless it is the source or
                // belongs to the cache.
                if (current != own && !IsCachedImage(current))
                    FreeImage(current);
                current = next;
            }
        }
        if (ok && current != own)
            result = current;
        else if (current != own && !IsCachedImage(current))
            FreeImage(current);
    }

    if (result) {
        OpenItemRecord rec;
        InitOpenItemRecord(ItemKindPage, result, nullptr, &rec);
        rec.linkOwned = 1;
        // The record is what hands the page to the link. If it cannot be added, nobody else would
        // own the image, so it is freed and out stays empty.
        if (AddOpenItem(rec)) {
            out->kind = ItemKindPage;
            out->image = result;
            out->document = nullptr;
        } else {
            FreeImage(result);
        }
    }
    // Closes the progress display if PumpProgress ran; with a caller's callback it never does.
    if (plan.driven)
        PumpProgressDefault();
    GlobalUnlock(headerDib);
    GlobalFree(headerDib);
    return out;
}

} // namespace qiv
