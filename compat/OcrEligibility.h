// Whether a file, told by its path, is a native document, a text file for the viewer, an image
// file that OCR can read, or none of these. Two extension lists below the maker's machine root
// decide, each the string values of its key joined with ";".
#pragma once
#include <windows.h>

namespace qiv {

enum OcrFileClass {
    OcrFileNative = 0,   // ".qiv", or an HTML page that carries a native document
    OcrFileText = 1,     // a text file the viewer can show
    OcrFileOther = 2,    // none of these
    OcrFileImage = 3,    // an image file for OCR, or a PDF made by the maker
};

// Keys of the two lists and the image list's default (the text list has none).
extern const wchar_t kOcrTextExtsKey[];    // "Tessarine\SupportedTextExts"
extern const wchar_t kOcrImageExtsKey[];   // "Tessarine\ImageExtsForOCR"
extern const wchar_t kOcrImageExtsDefault[];

// The OcrFileClass of the path. With linkFile set, a ".url" file counts as a text file. A path
// without extension (none, or a "." only in a folder name) answers OcrFileOther.
int ClassifyFileForOcr(const wchar_t* path, BOOL linkFile);
// 1 when ClassifyFileForOcr (path, 0) answers OcrFileImage or OcrFileNative, else 0.
int IsOcrCandidateFile(const wchar_t* path);

} // namespace qiv
