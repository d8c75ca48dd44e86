// Every value that identifies this build of the module, in one place. The
// module only stores them in its static records; the host reads them.
#pragma once

#include <stdint.h>

#define TVX_SHORT_RELEASE "1.00"                    // form digit, point, two digits
#define TVX_FULL_RELEASE "1.00M0P1222-2026"         // release and maintenance: 16 characters
#define TVX_BUILD_DATE "Dec 22 2026"                // month, day, year: 11 characters
#define TVX_SEQUENCE "001"                          // three digits
#define TVX_RELEASE_WITH_DATE "1.00M0P 12/22/2026"  // 18 characters
#define TVX_SOURCE_PATH "/src/tavelnix/main"
#define TVX_TAG4 "TVXM"
#define TVX_BUILD_ID8 "B0000001"
#define TVX_TAG6 "MODULE"
#define TVX_BUILD_ID19 "TVX-2026-12-22-0001"
#define TVX_TAG7 "RELEASE"
#define TVX_PLATFORM_TAG "X86WN"
#define TVX_BUILD_TIME_TEXT "Tue Dec 22 09:00:00 UTC 2026"  // 28 characters
#define TVX_LEGAL_NOTICE "tavelnix routine module. All rights reserved by its authors."

enum : uint32_t {
    tvx_image_signature = 0x54564931,  // "TVI1" as a little-endian word
    tvx_build_time = 1797930000,       // 2026-12-22 09:00:00 UTC
    tvx_build_number_a = 1,
    tvx_build_number_b = 20261222,
};
