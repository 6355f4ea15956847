// Writes small valid inputs of the byte readers into one folder per fuzz target.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "ReaderSamples.h"

using namespace samples;

namespace {

// Writes b as one file, replacing an old one, and answers false when opening, writing or closing
// fails. Empty bytes give an empty file and count as success.
bool Write(const std::string& dir, const std::string& name, const Bytes& b)
{
    // The result is ignored because the folder may exist from an earlier run; if it can't be made,
    // fopen fails.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first so the file is closed even after a short write. It also reports errors
    // that show only when buffered bytes are flushed.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) { std::fprintf(stderr, "usage: qiv_make_reader_seeds FOLDER\n"); return 2; }
    const std::string root = argv[1];
    // mkdir makes one level at a time, so the root must come before the target folders.
    mkdir(root.c_str(), 0755);
    bool ok = true;
    const std::string mod = root + "/module_file";
    // &= still calls Write after an earlier failure, so one bad file doesn't keep the others from
    // being written.
    ok &= Write(mod, "pe32", PeImage({"KERNEL32.dll", "USER32.dll"}));
    ok &= Write(mod, "pe64", PeImage({"ADVAPI32.dll"}, true));
    ok &= Write(mod, "ne", NeImage());
    const std::string dlg = root + "/dialog_template";
    ok &= Write(dlg, "regular", DialogTemplate32(false));
    ok &= Write(dlg, "extended", DialogTemplate32(true));
    ok &= Write(dlg, "sixteen", DialogTemplate16());
    const std::string dib = root + "/dib_checks";
    ok &= Write(dib, "mono", InfoDib(5, 3, 1));
    ok &= Write(dib, "pal4", InfoDib(3, 2, 4, 0, 5));
    ok &= Write(dib, "rgb24", InfoDib(3, 2, 24));
    // A negative height marks a DIB whose rows run from the top down.
    ok &= Write(dib, "topdown8", InfoDib(2, -2, 8, 0, 4));
    ok &= Write(dib, "fields16", InfoDib(4, 2, 16, 3));
    ok &= Write(dib, "core8", CoreDib(3, 2, 8));
    const std::string idx = root + "/name_index";
    ok &= Write(idx, "three", NameIndexFile({"scan001.tif", "Page", "a"}));
    ok &= Write(idx, "one", NameIndexFile({"x"}));
    const std::string sum = root + "/summary_block";
    ok &= Write(sum, "full", SummaryBlock("Title", "Author", "key words", "a comment"));
    ok &= Write(sum, "empty", SummaryBlock("", "", "", ""));
    const std::string b16 = root + "/bridge16";
    ok &= Write(b16, "blank8", BlankRequest16(8, 0));
    ok &= Write(b16, "blank1", BlankRequest16(1, 2));
    Bytes text;
    AddText(text, "C:\\DOCS\\PAGE.QIV");
    ok &= Write(b16, "text", text);
    const std::string ocr = root + "/ocr_formats";
    ok &= Write(ocr, "two", OcrFormats({"Text", ".txt", "Rich Text", ".rtf"}));
    // Three strings leave the last name without an extension.
    ok &= Write(ocr, "odd", OcrFormats({"Text", ".txt", "Word"}));
    const std::string pdf = root + "/pdf_bitmap";
    Bytes white = InfoDib(9, 2, 1);
    // The colour table starts behind the 40-byte header: entry 0 becomes white and entry 1 black,
    // so clear bits are white.
    white[40] = white[41] = white[42] = 255, white[44] = white[45] = white[46] = 0;
    ok &= Write(pdf, "bilevel", white);
    ok &= Write(pdf, "rgb", InfoDib(3, -2, 24));
    ok &= Write(pdf, "pal8", InfoDib(2, 2, 8, 0, 3));
    const std::string html = root + "/html_page";
    Bytes doc;
    // The product wraps at 256, but 37 is odd, so the 100 bytes are all different.
    for (int i = 0; i < 100; ++i) doc.push_back(uint8_t(i * 37 + 11));
    ok &= Write(html, "page", HtmlPage(doc));
    ok &= Write(html, "crlf", HtmlPage(Bytes(doc.begin(), doc.begin() + 55), true));
    ok &= Write(html, "empty", HtmlPage({}));
    if (!ok) { std::fprintf(stderr, "cannot write the seeds\n"); return 1; }
    return 0;
}
