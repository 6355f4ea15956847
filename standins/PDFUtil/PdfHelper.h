// The PDF helper's class CPDF, exported from PDFUtil.dll as a C++ class. Its members are exported
// under this compiler's decorated names (GCC's, listed in PDFUtil.def); the maker's own helper,
// built by another compiler, carries its compiler's names instead.
#pragma once
#include <windows.h>

#ifdef PDFUTIL_BUILD
#define PDFUTIL_CLASS __declspec(dllexport)
#else
#define PDFUTIL_CLASS __declspec(dllimport)
#endif

class PDFUTIL_CLASS CPDF {
public:
    CPDF();
    // Opens the file at once (Open).
    explicit CPDF(const wchar_t* path);
    ~CPDF();
    // Takes the file at the path: non-zero when it is a document of the helper.
    int Open(const wchar_t* path);
    // Non-zero when the open document was made by the maker's own software.
    int IsCRVT();

private:
    int m_open;
    int m_madeByMaker;
};
