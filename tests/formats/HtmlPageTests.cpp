// The HTML page of a native document: base64 text, the writer with the resource library's two
// pieces, the detector's markers and the reader's anchors, and damaged pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KeptInputs.h"
#include "QivTest.h"
#include "formats/HtmlPage.h"

using namespace qiv;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::wstring& path) { return qivtest::ReadFileBytes(path); }
// ASSERT_TRUE can stand only in a function returning void, and on failure it leaves this helper
// alone, so the calling test runs on with the file unwritten.
void WriteBytes(const std::wstring& path, const std::string& text) { ASSERT_TRUE(qivtest::WriteFileBytes(path, text)); }

// A folder counts as existing too, since only the attributes are asked for.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The encoder allocates the text and the caller releases it with free. A null text becomes an
// empty string, so a failed encoding shows up as a mismatch in the calling test instead of a
// crash.
std::string Encode(const Bytes& in) {
    char* text = nullptr;
    EXPECT_EQ(EncodeBase64(in.data(), static_cast<uint32_t>(in.size()), &text), 0);
    std::string s = text ? text : "";
    free(text);
    return s;
}

// 37 is odd, so the sequence 11, 48, 85 and so on takes all 256 byte values before it repeats.
// Inputs of 256 bytes or more therefore hold NUL, quotes and line ends as well.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

// The page pieces a detector accepts, with room for the test's own text after the anchor.
const std::string kHead =
    "<html><meta content=\"image/qiv\"><object classid=\"clsid:9C134253-E8A3-4759-9F98-302B7981922E\">"
    "<param name=\"f\" value=\"file.qiv\"><param name=\"SourceBitmap\"></object><script>x()</script>";

// Owns a temporary folder that is deleted with everything in it when the test ends, also after a
// failed ASSERT. Handles to files inside must be closed before that, or the deletion can fail.
struct Folder {
    std::wstring path = qivtest::TempDir();
    ~Folder() { qivtest::DeleteTree(path); }
    std::wstring operator/(const wchar_t* name) const { return path + L"\\" + name; }
};

// Loaded on the first call and kept until the process ends. As a data file the library runs no
// code of its own; its resources are all the writer is given it for.
HMODULE ResourceLibrary() {
    static HMODULE module = LoadLibraryExW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

} // namespace

TEST(Base64, EncodesGroupsLinesAndPadding) {
    // The shape of the text: every alphabet character shown as ".".
    const std::string line(72, '.');
    // A full line is 72 characters, which is 18 groups of 4 and so 54 bytes. One line feed follows
    // each full line, and one more closes the run of whole groups, even when that run is empty.
    // For 55 bytes that gives the line, its line feed, the closing line feed and then the one
    // left-over byte as two characters and "==".
    struct Case { size_t n; std::string shape; } cases[] = {
        {0, "\n"},
        {1, "\n..=="},       // the rest goes on the line after the last group's line feed
        {2, "\n...="},
        {3, "....\n"},
        {54, line + "\n\n"},  // a full line ends with an empty one
        {55, line + "\n\n..=="},
        {56, line + "\n\n...="},
        {57, line + "\n....\n"},
        {108, line + "\n" + line + "\n\n"},
    };
    for (const Case& c : cases) {
        std::string text = Encode(Pattern(c.n));
        for (char& ch : text)
            if (ch != '\n' && ch != '=') ch = '.';
        EXPECT_EQ(text, c.shape) << c.n << " bytes";
    }
    EXPECT_EQ(Encode({'M', 'a', 'n'}), "TWFu\n");
    EXPECT_EQ(Encode({'M'}), "\nTQ==");
    EXPECT_EQ(Encode({'M', 'a'}), "\nTWE=");
    // The 24 bits split into 62, 63, 62, 63, which reaches the two alphabet characters that are
    // neither letters nor digits.
    EXPECT_EQ(Encode({0xFB, 0xFF, 0xBF}), "+/+/\n");
}

TEST(Base64, TextFitsItsBufferAndDecodesBack) {
    // Lengths up to 400 meet all three remainders of a division by 3 and pass seven full lines of
    // 54 bytes.
    for (size_t n = 0; n <= 400; ++n) {
        const Bytes in = Pattern(n);
        const std::string text = Encode(in);
        // The added 1 is the terminating NUL, which the buffer must hold as well.
        ASSERT_LE(text.size() + 1, Base64TextBufferBytes(static_cast<uint32_t>(n))) << n;
        DecodedBytes out{99, nullptr};
        ASSERT_EQ(DecodeBase64(text.c_str(), &out), S_OK) << n;
        EXPECT_EQ(Bytes(out.bytes, out.bytes + out.length), in) << n;
        free(out.bytes);
    }
    // The pointer starts as a non-null dummy, so the null check below proves that the encoder
    // clears it on failure.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(EncodeBase64(nullptr, 5, &text), 8);
    EXPECT_EQ(text, nullptr);
    // Text for that many bytes would need 5726623060 characters, more than 32 bits can count, and
    // the answer 0 stands for that.
    EXPECT_EQ(Base64TextBufferBytes(0xFFFFFFFFu), 0u);
}

TEST(Base64, DecodingSkipsBlanksStopsAtQuoteOrPaddingRefusesOthers) {
    // Three characters without padding carry 18 bits, so "TWE" still yields two bytes. A '<' is
    // refused inside the text but ignored once a quote or padding has ended it.
    struct Case { const char* text; HRESULT hr; const char* bytes; } cases[] = {
        {"TWFu", S_OK, "Man"},
        {"TW\r\n F\tu", S_OK, "Man"},
        {"TQ==garbage<>", S_OK, "M"},          // data after padding is ignored
        {"TWFu\"<anything", S_OK, "Man"},
        {"TWE", S_OK, "Ma"},
        {"", S_OK, ""},
        {"TW<Fu", E_INVALIDARG, nullptr},
        {"TWFu\x80", E_INVALIDARG, nullptr},
        {"TW-u", E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        // Both fields start with wrong values, so a refusal passes only if the decoder resets them
        // itself.
        DecodedBytes out{99, reinterpret_cast<uint8_t*>(1)};
        EXPECT_EQ(DecodeBase64(c.text, &out), c.hr) << c.text;
        if (c.bytes) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bytes), out.length), c.bytes) << c.text;
            free(out.bytes);
        } else {
            EXPECT_EQ(out.bytes, nullptr);
            EXPECT_EQ(out.length, 0u);
        }
    }
    DecodedBytes out;
    EXPECT_EQ(DecodeBase64(nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(DecodeBase64("TWFu", nullptr), E_INVALIDARG);
}

TEST(HtmlPage, WrittenPageIsRecognisedAndGivesTheDocumentBack) {
    ASSERT_NE(ResourceLibrary(), nullptr);
    Folder dir;
    const std::wstring page = dir / L"doc.htm", back = dir / L"back.qiv";
    Bytes native = Pattern(3000);
    // Line ends, a NUL and a quote in the document would be changed or cut short if it were
    // handled as text anywhere on the way.
    native[10] = '\n'; native[11] = '\r'; native[12] = 0; native[13] = '"';
    WriteBytes(page, std::string(native.begin(), native.end()));

    // The page replaces the native document under the same name, so the original bytes survive
    // only in the variable native.
    EXPECT_TRUE(WriteQivHtmlPage(page.c_str(), ResourceLibrary()));
    const Bytes written = ReadBytes(page);
    const std::string text(written.begin(), written.end());
    // Text mode: every line feed of the pieces and the text reaches the file after a carriage return.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    EXPECT_EQ(text.compare(0, 6, "<html>"), 0);
    // Ten characters cover the first seven and a half bytes, so the bytes altered from index 10 on
    // do not matter. They also end well before the first line feed of the text, which the file
    // holds as a carriage return and line feed.
    EXPECT_NE(text.find("</script>\r\n" + Encode(Pattern(3000)).substr(0, 10)), std::string::npos);
    // The quote that opens this closing piece is where the decoder stops.
    EXPECT_NE(text.find("\"></div>"), std::string::npos);

    EXPECT_EQ(IsQivHtmlPage(page.c_str()), 1);
    ASSERT_EQ(ExtractQivFromHtmlPage(page.c_str(), back.c_str()), 0);
    EXPECT_EQ(ReadBytes(back), native);
}

TEST(HtmlPage, WriterLeavesTheFileAloneWithoutPiecesOrFile) {
    Folder dir;
    const std::wstring file = dir / L"doc.qiv";
    WriteBytes(file, "native bytes");
    // The test program has no page pieces among its resources.
    EXPECT_FALSE(WriteQivHtmlPage(file.c_str(), GetModuleHandleW(nullptr)));
    EXPECT_EQ(ReadBytes(file), Bytes({'n', 'a', 't', 'i', 'v', 'e', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_FALSE(WriteQivHtmlPage(file.c_str(), nullptr));
    EXPECT_EQ(ReadBytes(file).size(), 12u);

    // A document another holds open for reading only is not rewritten.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The share mode lets others read the file but makes any open for writing fail while this
    // handle lives.
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteQivHtmlPage(file.c_str(), ResourceLibrary()));
    CloseHandle(reader);
    EXPECT_EQ(ReadBytes(file).size(), 12u);

    const std::wstring missing = dir / L"missing.qiv";
    EXPECT_FALSE(WriteQivHtmlPage(missing.c_str(), ResourceLibrary()));
    EXPECT_FALSE(Exists(missing));
    EXPECT_FALSE(WriteQivHtmlPage(nullptr, ResourceLibrary()));
    // Nothing but the file itself is left in the folder.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir.path + L"\\*").c_str(), &fd);
    // The entries "." and ".." carry the directory attribute and are not counted. A temporary file
    // left by one of the failed calls would raise the count above 1.
    int files = 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    EXPECT_EQ(files, 1);
}

TEST(HtmlPage, DetectorNeedsAnHtmExtensionAndTheMarkersInOrderInTheFirst4000Bytes) {
    Folder dir;
    // In the third case kHead begins at byte 3006 and still ends before byte 4000, while in g.htm
    // it begins exactly at 4000. The .xhtml name shows that an extension merely containing "html"
    // is not enough.
    struct Case { const wchar_t* name; std::string body; int want; } cases[] = {
        {L"a.htm", kHead, 1},
        {L"b.HTML", kHead, 1},
        {L"c.html", "<HTML>" + std::string(3000, ' ') + kHead, 1},
        {L"d.xhtml", kHead, 0},
        {L"e.hta", kHead, 0},
        {L"f.qiv", kHead, 0},
        {L"g.htm", std::string(4000, ' ') + kHead, 0},          // markers beyond the first 4000 bytes
        {L"h.htm", kHead.substr(0, kHead.find("<param")) , 0},   // markers missing
        {L"i.htm", "<param SourceBitmap file.qiv>" + kHead.substr(0, kHead.find("<param")), 0},  // out of order
        {L"j.htm", "", 0},
    };
    for (const Case& c : cases) {
        const std::wstring path = dir / c.name;
        WriteBytes(path, c.body);
        EXPECT_EQ(IsQivHtmlPage(path.c_str()), c.want) << qivtest::WideToUtf8(c.name);
    }
    EXPECT_EQ(IsQivHtmlPage((dir / L"none.htm").c_str()), 0);
    EXPECT_EQ(IsQivHtmlPage(nullptr), 0);
}

TEST(HtmlPage, ReaderRefusesDamagedPagesAndLeavesTheNewFileAlone) {
    Folder dir;
    std::string lowerHead = kHead;
    // Only the case changes, not the length, so the page differs from kHead in nothing but this
    // marker.
    lowerHead.replace(lowerHead.find("SourceBitmap"), 12, "sourcebitmap");
    // The reader looks for SourceBitmap and then the script end after it; the text starts there.
    // In the second case padding ends the text before the tag is met, while in "tag inside the
    // text" the tag comes before the quote and spoils the page. The NUL case passes its length of
    // 6, because a plain literal would be cut at the NUL.
    struct Case { const char* what; std::string body; int want; std::string bytes; } cases[] = {
        {"plain", kHead + "\r\nTWFu\r\n\"></div>", 0, "Man"},
        {"padding ends the text", kHead + "TQ==TWFu<b>", 0, "M"},
        {"no anchor", "<script></script>TWFu\"", 1, ""},
        {"lower-case anchor", lowerHead + "TWFu\"", 1, ""},
        {"no script end", "SourceBitmap TWFu\"", 1, ""},
        {"nothing after the anchor", kHead, 1, ""},
        {"tag inside the text", kHead + "TWFu<b>\"", 1, ""},
        {"NUL inside the text", kHead + std::string("TW\0Fu\"", 6), 1, ""},
    };
    for (const Case& c : cases) {
        const std::wstring page = dir / L"p.htm", out = dir / L"out.qiv";
        WriteBytes(page, c.body);
        // Existing content tells the outcomes apart: success must replace it, a refusal must leave
        // it as it was.
        WriteBytes(out, "kept");
        EXPECT_EQ(ExtractQivFromHtmlPage(page.c_str(), out.c_str()), c.want) << c.what;
        const Bytes got = ReadBytes(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.want == 0 ? c.bytes : "kept") << c.what;
        DeleteFileW(out.c_str());
    }
    // The detector takes the lower-case page, the reader does not.
    const std::wstring lower = dir / L"lower.htm";
    WriteBytes(lower, lowerHead + "TWFu\"");
    EXPECT_EQ(IsQivHtmlPage(lower.c_str()), 1);
    EXPECT_EQ(ExtractQivFromHtmlPage(lower.c_str(), (dir / L"x.qiv").c_str()), 1);
    EXPECT_FALSE(Exists(dir / L"x.qiv"));

    const std::wstring good = dir / L"good.htm";
    WriteBytes(good, kHead + "TWFu\"");
    EXPECT_EQ(ExtractQivFromHtmlPage((dir / L"none.htm").c_str(), (dir / L"y.qiv").c_str()), 1);
    EXPECT_FALSE(Exists(dir / L"y.qiv"));
    // The page itself is good here, so the failure comes from the target folder that does not
    // exist.
    EXPECT_EQ(ExtractQivFromHtmlPage(good.c_str(), (dir / L"no\\such\\z.qiv").c_str()), 1);
    EXPECT_EQ(ExtractQivFromHtmlPage(good.c_str(), nullptr), 1);
    EXPECT_EQ(ExtractQivFromHtmlPage(nullptr, (dir / L"y.qiv").c_str()), 1);
}

// Every kept input of the page's fuzz target, as a page file: the detector and the reader take it
// without faulting, and a page the reader takes gives the bytes its text decodes to.
TEST(HtmlPage, KeptFuzzInputsAreExaminedAndReadAsPages) {
    const auto inputs = keptinputs::Load(L"html_page");
    if (inputs.empty()) GTEST_SKIP() << "no kept inputs";
    Folder dir;
    const std::wstring page = dir / L"kept.htm", out = dir / L"kept.qiv";
    for (const auto& in : inputs) {
        SCOPED_TRACE(qivtest::WideToUtf8(in.name));
        WriteBytes(page, std::string(in.bytes.begin(), in.bytes.end()));
        const int detected = IsQivHtmlPage(page.c_str());
        EXPECT_TRUE(detected == 0 || detected == 1);
        // Without this, the output of an earlier input would make the existence check below pass
        // or fail wrongly.
        DeleteFileW(out.c_str());
        const int read = ExtractQivFromHtmlPage(page.c_str(), out.c_str());
        EXPECT_TRUE(read == 0 || read == 1) << read;
        EXPECT_EQ(Exists(out), read == 0);
        if (read == 0) {
            // Four characters carry at most three bytes, so the sizes are compared crosswise to
            // avoid rounding. A text of 8 characters gives 6 bytes, and 6 * 4 equals 8 * 3.
            EXPECT_LE(ReadBytes(out).size() * 4, in.bytes.size() * 3) << "more bytes than the text holds";
        }
    }
}
