// The engine's general sort order over code page 1254 texts.
#include "catalogue/general_sort_order.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using km40r::CompareGeneralSortOrder;

TEST(GeneralSortOrder, SortsAsTheEngine) {
    // Each list is in ascending order, every text strictly after the one
    // before it (code page 1254 bytes: C7 Ç, D0 Ğ, DD İ, D6 Ö, DE Ş, DC Ü,
    // E7 ç, F0 ğ, FD ı, F6 ö, FE ş, FC ü).
    const std::vector<std::vector<std::string>> ascending = {
        // Digits alone by value of their characters, as by bytes.
        {"", "0", "00", "01", "09", "1", "10", "99"},
        // Symbols before digits, digits before letters, case ignored.
        {" 1", "#1", "01", "a", "B", "c", "Z", "z1"},
        {"a1", "Z1"},
        {"A2", "a3", "B1"},
        // Turkish letters beside their Latin ones: the accent only breaks a
        // tie of the base letters.
        {"C1",
         "\xC7"
         "1",
         "D1"},
        {"ca",
         "\xE7"
         "a",
         "cb",
         "\xC7"
         "b"},
        {"G", "\xD0", "h"},
        {"i1",
         "\xFD"
         "1",
         "\xDD"
         "1",
         "j1"},
        {"o", "\xF6", "p"},
        {"s", "\xFE", "t"},
        {"u", "\xFC", "v"},
        {"\xE7"
         "z",
         "\xFD"
         "a"},
        // Ligatures as their letters; the hyphen counts only for nothing.
        {"ad", "\xE6", "af"},
    };
    for (const auto& list : ascending) {
        for (std::size_t i = 1; i < list.size(); ++i) {
            EXPECT_LT(CompareGeneralSortOrder(list[i - 1], list[i]), 0)
                << "'" << list[i - 1] << "' before '" << list[i] << "'";
            EXPECT_GT(CompareGeneralSortOrder(list[i], list[i - 1]), 0)
                << "'" << list[i] << "' after '" << list[i - 1] << "'";
        }
    }
    // Equal in the engine's order: case, and the characters it passes over.
    const std::vector<std::pair<std::string, std::string>> equal = {
        {"a1", "A1"},    {"\xE7", "\xC7"},         {"co-op", "coop"},
        {"it's", "its"}, {"\xFE\xF0", "\xDE\xD0"},
    };
    for (const auto& [a, b] : equal)
        EXPECT_EQ(CompareGeneralSortOrder(a, b), 0) << "'" << a << "' = '" << b << "'";
}
