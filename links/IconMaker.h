// Icons of a link item made from its 48 x 48 button bitmap: the background is found at (2, 2),
// the drawing is cut out to 32 x 32 around its content, a transparency mask is made by flooding
// the background from the edges, and 32 x 32 and 16 x 16 icons are created from the result.
#pragma once
#include <windows.h>

namespace qiv {

// 1 when every icon asked for was made, else 0 (icons not made leave their out pointer alone).
// At least one out pointer must be given. The caller keeps the bitmap and owns the icons.
int MakeIconsFromBitmap(HMODULE module, HBITMAP bitmap, HICON* icon16, HICON* icon32);

} // namespace qiv
