// The database engine's general sort order, for code page 1254 text.
//
// Principles of operation: the engine orders text by its "General" sort
// order, not by byte value. Comparing two texts happens in two levels:
//
//   1. the base characters: letters without regard to case or accent, so
//      "a1" sorts before "Z1", "Ç" falls among the C's and "ğ" among the
//      G's; digits before letters; other symbols before digits. The
//      apostrophe, the hyphen, the dashes, the soft hyphen and control
//      characters count for nothing at this level ("co-op" and "coop").
//   2. when the base characters agree, the accents, character by
//      character: a plain letter first, then its accented forms.
//
// Texts equal on both levels (such as "a1" and "A1") are equal: the
// caller's stable sort keeps them in the table's order.
//
// This is an approximation of the engine's tables, exact for what the
// catalogue holds (digits, ASCII letters and Turkish letters):
//   - the Turkish letters take the places the engine gives them: Ç with C,
//     Ğ with G, Ö with O, Ş with S, Ü with U, and both İ and ı with I,
//     where the dotless ı follows the plain I and i, and the dotted İ
//     follows ı. Among the accents the engine's own ranks are used (plain
//     before acute, grave, circumflex, diaeresis, breve, tilde, ring,
//     cedilla and stroke, in the engine's numbering).
//   - Æ, Œ and ß sort as the two letters they stand for; ª and º as a and
//     o, the superscript digits as digits.
//   - symbols keep their code page order among themselves (the engine has
//     its own order of symbols), all before the digits.
#pragma once

#include <string>
#include <string_view>

namespace km40r {

// A key whose byte order (std::string comparison) is the general sort
// order of the code page 1254 text.
std::string GeneralSortKey(std::string_view cp1254);

// <0, 0 or >0 as a sorts before, with or after b in the general sort order.
int CompareGeneralSortOrder(std::string_view a, std::string_view b);

} // namespace km40r
