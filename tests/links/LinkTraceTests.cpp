// The loader's trace lines reach a "TQDEBUG$MAIN" viewer, among them the import trace of module
// files that fail to load, crafted so that every offset of the listing is tested against the file.
// The scenario runs in a child process on a desktop of its own, so that no viewer of another test
// program sees its lines; the child writes what its viewer received into a file for the test.
#include <gtest/gtest.h>
#include "LinkTestKit.h"
#include "TQDebug.h"

using namespace linktest;
using namespace qiv;

namespace {

// The test sets this variable before it starts the child, which reads the output path from it.
const wchar_t kOutVar[] = L"QIV_LINK_TRACE_OUT";
std::wstring g_received;

// The sender's data is valid only while WM_COPYDATA is handled, so the text is copied at once. The
// size is checked before the record is read, and messages of another kind are answered but not
// kept.
LRESULT CALLBACK ViewerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_COPYDATA) {
        const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (cds && cds->cbData >= sizeof(TraceRecord) && cds->dwData == TraceKindLine) {
            const TraceRecord* r = static_cast<const TraceRecord*>(cds->lpData);
            // The length is capped at 1024 characters in case the text has no terminator.
            g_received.append(r->text, wcsnlen(r->text, 1024));
        }
        return 1;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Replaces the first match, ignoring case, and returns the bytes unchanged if there is none. Both
// strings must have the same length, as "USER32.dll" and "QIVNO1.dll" do with 10 characters, so
// that no offset in the module shifts.
std::vector<char> Patched(std::vector<char> bytes, const std::string& from, const std::string& to)
{
    for (size_t i = 0; i + from.size() <= bytes.size(); ++i)
        if (_strnicmp(&bytes[i], from.c_str(), from.size()) == 0) {
            memcpy(&bytes[i], to.c_str(), to.size());
            break;
        }
    return bytes;
}

// Does nothing when the four bytes would not fit: in a 64-byte file, offset 60 is the last one
// accepted.
void SetDwordAt(std::vector<char>& b, size_t at, uint32_t v)
{
    if (at + 4 <= b.size())
        memcpy(&b[at], &v, 4);
}

int Scenario();

// On a thread of its own, put on a desktop of its own.
QIV_CHILD_CASE(LinkTraceScenario)
{
    return qivtest::RunOnOwnDesktop(L"qivlinks-trace", Scenario);
}

// Returns 0 on success, 4 when the host or the viewer is not ready and 5 when the output cannot be
// written; the test accepts only 0.
int Scenario()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTraceViewerClass;
    RegisterClassW(&wc);
    HWND viewer = nullptr;
    {
        // The inner block destroys the host before g_received is written out, so lines sent during
        // unloading are included. The viewer is made in the callback to exist before the library
        // loads.
        LinkHost h([&] {
            viewer = CreateWindowW(kTraceViewerClass, L"viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
            SetDword(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkDebug\\Modules\\QIVLINK3",
                     L"SendMessagess", 1);
        });
        if (!h.Ready() || !viewer)
            return 4;
        const std::vector<char> module = TestLinkBytes();
        h.AddModule(L"GOOD.G32");
        h.AddFile(L"TEXT.G32", std::vector<char>{'n', 'o', 't', ' ', 'P', 'E'});
        h.AddFile(L"NODEP.G32", Patched(module, "USER32.dll", "QIVNO1.dll"));
        std::vector<char> distant(module.begin(), module.begin() + 64);
        // Offset 60 of the DOS header holds the position of the PE header. 0x7FFFFFF0 lies far
        // past these 64 bytes, and adding even 16 to it overflows a signed 32-bit integer.
        SetDwordAt(distant, 60, 0x7FFFFFF0);
        h.AddFile(L"FAR.G32", distant);
        std::vector<char> cut(module.begin(), module.begin() + 0x400);   // headers only
        h.AddFile(L"CUT.G32", cut);
        std::vector<char> ne(256, 0);
        // A DOS header whose offset field gives 0x40, where "NE" stands instead of "PE". The .DLL
        // name keeps the file out of the *.G32 scan, so CreateOne() names it directly.
        ne[0] = 'M', ne[1] = 'Z', ne[60] = 0x40, ne[0x40] = 'N', ne[0x41] = 'E';
        h.AddFile(L"OLDNE.DLL", ne);
        // 4000000000 fits an unsigned 32-bit number but exceeds the signed limit of 2147483647;
        // the trace must report this entry as skipped.
        SetString(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkPreLoad\\Link4000000000", L"LinkPath",
                  L"C:\\x.G32");
        const std::wstring satellites = L"Software\\Corvanta\\PersistentData\\SatelliteLinks";
        SetString(HKEY_CURRENT_USER, satellites + L"\\Short", L"LinkPath", L"C:x");
        // The folder scan has already loaded GOOD.G32, so this entry must be reported as already
        // loaded.
        SetString(HKEY_CURRENT_USER, satellites + L"\\Again", L"LinkPath", h.Folder() + L"\\GOOD.G32");
        h.CreateAll();
        h.CreateOne(L"OLDNE.DLL");
        h.TerminateAll();
    }
    std::wstring out(MAX_PATH, 0);
    // On success the call returns the length without the terminator, which trims the buffer to the
    // path.
    out.resize(GetEnvironmentVariableW(kOutVar, &out[0], MAX_PATH));
    std::string utf8 = qivtest::WideToUtf8(g_received);
    return WriteBytes(out, std::vector<char>(utf8.begin(), utf8.end())) ? 0 : 5;
}

TEST(LinkTrace, LoaderLinesReachTheViewer)
{
    const std::wstring out = qivtest::TempDir() + L"\\trace.txt";
    SetEnvironmentVariableW(kOutVar, out.c_str());
    qivtest::ChildResult r = qivtest::RunChildCase("LinkTraceScenario");
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0u);
    const std::vector<char> bytes = ReadBytes(out);
    const std::wstring trace = qivtest::Utf8ToWide(std::string(bytes.begin(), bytes.end()));
    // Each piece may appear anywhere in the trace, as order is not checked. File names start at
    // the backslash because the temporary folder differs from run to run.
    const wchar_t* expected[] = {
        L"CreateAllLinks(): bForceTrueLoad = 0\n",
        L"ScanAndCreateLinks(\"*.G32\")\n",
        L"\\GOOD.G32\") (32 bit link) ",
        L"Link loaded successfully.\n",
        L"LoadLibrary() failed.\n",
        L"\\TEXT.G32\":\nError: Bad file header signature.\n",
        L"\\NODEP.G32\":\n",
        L"\tCan't find: \"QIVNO1.dll\"\n",
        L"\\FAR.G32\":\nError: Invalid file format.\n",
        L"\\CUT.G32\":\n",
        L"\\OLDNE.DLL\":\nError: File not in Portable Executable (PE) format.\n",
        L"No files found matching",
        L"CreateSatelliteLinks(): Found 2 links:\n",
        L"\tSection=\"SHORT\", file = \"C:X\" (section length too short)\n",
        L"GOOD.G32\" (already loaded)\n",
        L"(No 32 bit Satellite links)\n",
        L"(No 16 bit Satellite links)\n",
        L"\"Link4000000000\" skipped",
        L"CreateOneLink(\"OLDNE.DLL\")\n",
        L"TerminateAllLinks():\n",
        L"\\GOOD.G32: LE_Uninitialize(); FreeLibrary32(); DestroyService(); ",
        L"Done.\n",
        L"-------------------\n",
    };
    for (const wchar_t* line : expected)
        EXPECT_NE(trace.find(line), std::wstring::npos) << qivtest::WideToUtf8(line);
    // The listing of the cut file ends in a trace line, never in a fault.
    const size_t cut = trace.find(L"\\CUT.G32\":\n");
    // Must stop the test here, since the next line adds to cut. The searched text is 11 characters
    // long, so cut + 11 is where the following line begins.
    ASSERT_NE(cut, std::wstring::npos);
    EXPECT_EQ(trace.compare(cut + 11, 6, L"Error:"), 0) << qivtest::WideToUtf8(trace.substr(cut, 200));
}

} // namespace
