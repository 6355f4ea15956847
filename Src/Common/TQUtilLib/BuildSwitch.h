// Which of the library's two deliverables is being compiled. The compatibility build (for hosts
// that also run on the Windows 9x family) is the same sources compiled with QIV_COMPAT defined;
// each difference between the two is decided at one named place that reads this constant.
#pragma once

namespace qiv {
#ifdef QIV_COMPAT
constexpr bool kCompatBuild = true;
#else
constexpr bool kCompatBuild = false;
#endif
} // namespace qiv
