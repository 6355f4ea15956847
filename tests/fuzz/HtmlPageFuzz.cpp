// Fuzz target of the HTML page of a native document: the bytes are the page. The reader finds the
// anchor and decodes the text behind it; the detector reads the page's head as the library hands
// it over (each byte a unit, upper-cased) and the bytes as UTF-16 units, and must agree with a
// plain search of the markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "readers/HtmlPageText.h"

using namespace qiv;

namespace {

bool MarkersByFind(const std::u16string& text)
{
    static const char16_t* const kMarkers[] = {
        u"IMAGE/QIV", u"<OBJECT", u"CLASSID", u"CLSID:9C134253-E8A3-4759-9F98-302B7981922E",
        u"<PARAM", u"FILE.QIV", u"SOURCEBITMAP"};
    size_t at = 0;
    for (const char16_t* m : kMarkers) {
        at = text.find(m, at);
        if (at == std::u16string::npos) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t start = HtmlPageTextStart(data, size);
    FUZZ_CHECK(start <= size);
    if (start < size) {
        FUZZ_CHECK(start >= 9 + 12 && std::memcmp(data + start - 9, "</script>", 9) == 0);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(data), start).find("SourceBitmap") != std::string::npos);
        Base64Bytes out{1, nullptr};
        const Base64Result r = DecodeBase64Span(data + start, size - start, &out);
        if (r == Base64Result::kDecoded) {
            FUZZ_CHECK(out.bytes && uint64_t(out.length) * 4 <= uint64_t(size - start) * 3);
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < out.length; ++i) sum = sum + out.bytes[i];
        } else {
            FUZZ_CHECK(!out.bytes && out.length == 0);
        }
        std::free(out.bytes);
    }

    const size_t head = size < 4000 ? size : 4000;
    std::u16string upper(head, u'\0');
    for (size_t i = 0; i < head; ++i) {
        const uint8_t c = data[i];
        upper[i] = char16_t(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    FUZZ_CHECK(HtmlHeadHasMarkers(upper.data(), upper.size()) == MarkersByFind(upper));
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
    FUZZ_CHECK(HtmlHeadHasMarkers(units.data(), units.size()) == MarkersByFind(units));
    return 0;
}
