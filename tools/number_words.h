// A count as prose writes it: "eleven", not "11". The pages that say how
// many routines the module has take the word from here, made from the
// count, so no page types it (CountsInProse refuses a typed one).
#pragma once

#include <string>

namespace tvx::tools {

inline std::string number_word(int n) {
    static const char *const words[] = {"zero",    "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char *const tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                       "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 0 || n >= 100) return std::to_string(n);
    if (n < 20) return words[n];
    return std::string(tens[n / 10]) + (n % 10 ? std::string("-") + words[n % 10] : "");
}

}  // namespace tvx::tools
