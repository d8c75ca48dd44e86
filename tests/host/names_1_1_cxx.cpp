// names_1_1.c as a C++ host written for 1.1.0 has it: the same one line.
#define TVX_NAMES_1_1_FUNCTION tvx_names_1_1_cxx
#include "names_1_1.c"
