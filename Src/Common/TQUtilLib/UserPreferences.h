// The per-user preferences of the document desktop: one typed registry value per preference,
// all below the current user's "Software\Corvanta\Tessarine\Tessarine User Preferences".
// Build it on the stack, convert or assign the members you need, let it go. Building it reads
// nothing; a preference read for the first time is written with its default (per-user rule of
// the typed values).
#pragma once
#include "RegValue.h"
#include "RegKeySTR.h"

#define QIV_USER_PREFS_KEY L"Tessarine\\Tessarine User Preferences"

class CUserPreferences {
public:
    CUserPreferences();
    ~CUserPreferences();
    CUserPreferences(const CUserPreferences&) = delete;
    CUserPreferences& operator=(const CUserPreferences&) = delete;

    // Meanings fixed by the unique-name functions: m_ItemNumbering selects the counter format;
    // the m_Scan... members make up the names of new scanned items.
    CRegKeySTR m_NewItemUnits;
    CRegKeySTR m_NewItemResolution;
    CRegKeyInt m_NewItemImageType;
    CRegKeySTR m_NewItemWidth;
    CRegKeySTR m_NewItemHeight;
    CRegKeySTR m_ImpExpDir;
    CRegKeySTR m_ImportFormat;
    CRegKeySTR m_ExportFormat;
    CRegKeyBOOL m_SaveAllForAllItems;
    CRegKeyBOOL m_OleEmbedFullSize;
    CRegKeyBOOL m_DoAutoSave;
    CRegKeySTR m_ImageSizeResolutionUnits;
    CRegKeySTR m_ImageSize2ResolutionUnits;
    CRegKeySTR m_ImageSizeWidthUnits;
    CRegKeyInt m_JpegQuality;
    CRegKeyInt m_JpegQualityRadio;
    CRegKeyBOOL m_UseMRC;
    CRegKeyInt m_ExportImageResolution;
    CRegKeyInt m_ExportImageColor;
    CRegKeyBOOL m_AutoLaunchForeignItem;
    CRegKeyBOOL m_ShowGrayDesktopBackground;
    CRegKeySTR m_NewItemNameFormat;
    CRegKeyBOOL m_NewItemNameFormatDayLeadingZeroes;
    CRegKeyBOOL m_OpenMultiInstance;
    CRegKeyBOOL m_NewItemNameFormatUseCustom;
    CRegKeySTR m_NewItemNameFormatCustomPattern;
    CRegKeySTR m_DefaultNewFolderName;
    CRegKeyBOOL m_ShowNewFolderDlg;
    CRegKeyInt m_DefaultFolderColor;
    CRegKeyInt m_UntitledNameIndex;
    CRegKeyInt m_UntitledNameDayno;
    CRegKeyBOOL m_AutoArrange;
    CRegKeyInt m_ArrangeBy;
    CRegKeyInt m_PDFNormalRenderRes;
    CRegKeyBOOL m_DoNotDeleteTempFiles;
    CRegKeyBOOL m_PrintablePDFNote;
    CRegKeyBOOL m_PrintablePDFText;
    CRegKeyBOOL m_PrintablePDFHighlight;
    CRegKeyBOOL m_PrintablePDFLine;
    CRegKeyBOOL m_PrintablePDFScribble;
    CRegKeyBOOL m_PrintablePDFStamp;
    CRegKeyBOOL m_FileNameExtension;
    CRegKeyBOOL m_PropPaneShowed;
    CRegKeyInt m_PDFResInPageViewer;
    CRegKeyInt m_CustomPDFResInPageViewer;
    CRegKeyBOOL m_ShowPageTitles;
    CRegKeySTR m_ImportPDFPageFolder;
    CRegKeyBOOL m_ShowToolTips;
    CRegKeyInt m_DefaultZoom;
    CRegKeyBOOL m_ApplyDefaultPage;
    CRegKeyInt m_ItemCount;
    CRegKeyInt m_PDFEImageType;
    CRegKeyInt m_PDFEResolution;
    CRegKeyBOOL m_PDFESearchable;
    CRegKeyBOOL m_PDFECopy;
    CRegKeyBOOL m_PDFEDefault;
    CRegKeyBOOL m_PDFEDontShow;
    CRegKeyBOOL m_DoNotShowStarter;
    CRegKeyInt m_StarterHWnd;
    CRegKeyInt m_ItemDoubleClickAction;
    CRegKeyBOOL m_NewStyleThumbs;
    CRegKeyBOOL m_TruncateLongItemName;
    CRegKeyInt m_SaveAsPDFFlavor;
    CRegKeyInt m_SaveAsPDFOptimizeImage;
    CRegKeyInt m_PrintDrvrOutFmt;
    CRegKeyInt m_ItemNumbering;
    CRegKeyInt m_PDFSecurity;
    CRegKeyBOOL m_DeleteOCRCacheRecursive;
    CRegKeySTR m_ScanDocName;
    CRegKeyBOOL m_ScanDocNameIsCustom;
    CRegKeyBOOL m_ScanPrefixNameIsCustom;
    CRegKeySTR m_ScanPrefixName;
    CRegKeySTR m_ScanSuffixName;
    CRegKeySTR m_ScanSeparatorName;
};
