// String ids of the copy-name texts the tests load from their own program.
#pragma once
#define IDS_COPY_PLAIN      101
#define IDS_COPY_NUMBERED   102
#define IDS_COPY_LEAD       103
#define IDS_COPY_JOIN       104
#define IDS_COPY2_PLAIN     111
#define IDS_COPY2_NUMBERED  112
#define IDS_COPY2_LEAD      113
#define IDS_BAD_PATTERN     121
#define IDS_PRINTF_TRAP     122
#define IDS_MISSING         199
