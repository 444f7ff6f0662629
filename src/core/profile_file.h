// The profile file: a device's configuration, one setting a line.
//
// Principles of operation: a profile is read by people as much as by the
// program, and opened in spreadsheet programs under Turkish regional
// settings. So it is UTF-8 text with a byte-order mark, fields separated by
// ';', lines ended by CR LF, and a header line "grup;ayar;aciklama;deger"
// before the settings: the catalogue's group and setting codes, the
// setting's description and its value. A field that holds ';', '"', CR, LF
// or blanks at either end is quoted as spreadsheets quote: in double quotes,
// each '"' doubled. Lines starting with '#' before the header carry what the
// profile came from: "# cihaz: NAME", "# katalog: FILE", "# zaman: TIME".
//
// The reader takes what spreadsheet programs write back as well: no
// byte-order mark, LF line ends, quoted fields over several lines, empty
// trailing fields, empty lines, and a file saved in code page 1254 (a file
// that is not valid UTF-8 is read as 1254). It refuses, naming the line: a
// missing header, a line with too few fields, an unclosed quote, an empty
// group or setting code, and a setting given twice.
//
// Inside the program every text is code page 1254; the file's UTF-8 is
// converted at this edge.
#pragma once

#include "core/errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace km40r {

struct ProfileEntry {
    std::string group;       // "grup", code page 1254
    std::string setting;     // "ayar"
    std::string description; // "aciklama"
    std::string value;       // "deger"
    bool operator==(const ProfileEntry&) const = default;
};

struct Profile {
    std::string device;    // "# cihaz:", empty when unknown
    std::string catalogue; // "# katalog:"
    std::string time;      // "# zaman:", as the front end wrote it
    std::vector<ProfileEntry> entries;
    bool operator==(const Profile&) const = default;

    // The entry of a setting, or null.
    const ProfileEntry* find(std::string_view group, std::string_view setting) const;
};

// A profile file that cannot be read: "Profil dosyası okunamadı (satır N): WHY".
class EProfileError : public Error {
public:
    using Error::Error;
};

// The file's bytes for a profile.
std::string WriteProfile(const Profile& profile);

// The profile in a file's bytes. Throws EProfileError.
Profile ReadProfile(std::string_view bytes);

} // namespace km40r
