/* entry_codes.h also serves hosts written in C; building this file as C11
 * keeps it so. */
#include "tavelnix/entry_codes.h"
