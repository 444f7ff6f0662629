/*
 * Converts between the profile file's UTF-8 bytes and the program's code page 1254 entries.
 * WriteProfile writes the comment lines, the header and one line per entry, quoting fields as
 * needed, then converts the whole text to UTF-8 behind a byte-order mark. ReadProfile strips the
 * mark and decodes UTF-8 only when IsValidUtf8 accepts all the bytes. Records then cuts the text
 * into fields, and the records are walked in order: comments before the header feed ReadComment,
 * blank rows are skipped, the first other row must be the header, and every later row becomes an
 * entry. Each refusal throws through Fail with the record's starting line.
 */
#include "core/profile_file.h"

#include "core/cp1254.h"

#include <algorithm>
#include <set>
#include <utility>

namespace km40r {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader[] = {"grup", "ayar", "aciklama", "deger"};

// The message is built in UTF-8 and converted here, so the exception carries code page 1254 like
// every other text in the program; it never returns.
[[noreturn]] void Fail(int line, std::string_view why) {
    throw EProfileError(Utf8ToCp1254("Profil dosyası okunamadı (satır " + std::to_string(line) +
                                     "): " + std::string(why)));
}

// Only well-formed UTF-8 passes: lead bytes C2 to F4, continuation bytes of the form 10xxxxxx, and
// no overlong form, surrogate or value past U+10FFFF. A single bad sequence makes the whole file
// count as code page 1254.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte sits at i + extra, so a sequence cut off by the end of the text
        // is refused.
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Unquoted, ';', '"', CR and LF would end the field or the record or open a quote, so they force
// quotes, as do blanks or tabs at either end; an empty field is written as nothing.
bool NeedsQuotes(std::string_view field) {
    if (field.empty()) {
        return false;
    }
    if (field.front() == ' ' || field.back() == ' ' || field.front() == '\t' ||
        field.back() == '\t') {
        return true;
    }
    return field.find_first_of(";\"\r\n") != std::string_view::npos;
}

// Example: the field a;"b is written as "a;""b", each inner quote doubled, and Records reads it
// back as a;"b.
void AppendField(std::string& out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// A comment's text on one line: control characters become blanks.
std::string OneLine(std::string_view text) {
    // Bytes below 0x20 include CR and LF, which would end the comment line early and turn the rest
    // of the value into a record of its own.
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return out;
}

// Only ASCII A to Z fold, so header names and comment keys match in any ASCII case, while code
// page 1254 letters above 0x7F stay as they are.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Only blanks and tabs are trimmed; a CR or LF kept inside a quoted field is left alone.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// One record of the text, whose line number is the one Fail names, counted across newlines inside
// quoted fields.
struct Record {
    int line = 0;    // where the record starts, from 1
    std::string raw; // the record's bytes as they stand, for comment lines
    std::vector<std::string> fields;
};

// Cuts the text into records of ';'-separated fields, quotes as
// spreadsheets write them.
std::vector<Record> Records(std::string_view text) {
    std::vector<Record> records;
    size_t i = 0;
    int line = 1;
    // Each pass of this loop reads one record. A text that ends in a line end gives no empty
    // record after it, because the loop stops at the end.
    while (i < text.size()) {
        Record record;
        record.line = line;
        const size_t start = i;
        std::string field;
        bool quotedField = false;
        bool ended = false;
        while (!ended) {
            if (i >= text.size()) {
                ended = true;
                break;
            }
            const char c = text[i];
            // A quote opens quoted mode only as the field's first byte, and only once per field.
            // Anywhere else it is kept as a plain byte, and bytes after the closing quote are
            // appended to the same field.
            if (c == '"' && field.empty() && !quotedField) {
                quotedField = true;
                ++i;
                // Inside quotes up to the closing one; two quotes are one.
                for (;;) {
                    // An unclosed quote is reported at the line where its record began.
                    if (i >= text.size()) {
                        Fail(record.line, "kapanmayan tırnak");
                    }
                    if (text[i] == '"') {
                        // Example: "a""b" gives a"b, while a lone quote closes the field.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // LF advances the count inside quotes, so records after a multi-line field
                    // keep their true line numbers.
                    if (text[i] == '\n') {
                        ++line;
                    }
                    field += text[i++];
                }
                continue;
            }
            if (c == ';') {
                record.fields.push_back(std::move(field));
                field.clear();
                quotedField = false;
                ++i;
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                i += 2;
                ended = true;
            } else if (c == '\n' || c == '\r') {
                ++i;
                ended = true;
            } else {
                field += c;
                ++i;
            }
        }
        // The last field is pushed here, so every record has at least one field, and a trailing
        // ';' yields an empty last field ("a;" gives "a" and "").
        record.fields.push_back(std::move(field));
        // raw keeps the quotes and separators as written, which ReadComment needs; the line end it
        // also takes in is stripped just after.
        record.raw = std::string(text.substr(start, i - start));
        while (!record.raw.empty() && (record.raw.back() == '\n' || record.raw.back() == '\r')) {
            record.raw.pop_back();
        }
        // The line end that closed the record is counted here rather than where it was read.
        ++line;
        records.push_back(std::move(record));
    }
    return records;
}

// A row of only blanks and separators, such as ";;;" from an empty spreadsheet row, is skipped
// wherever it stands.
bool IsEmpty(const Record& record) {
    return std::all_of(record.fields.begin(), record.fields.end(),
                       [](const std::string& f) { return Trimmed(f).empty(); });
}

// "# key: value" of a comment line; trailing separators that a spreadsheet
// adds are dropped.
void ReadComment(std::string_view raw, Profile& profile) {
    // substr(1) drops the '#'. A line without ':' and any key other than the three below are
    // ignored. Example: "# Cihaz: KM-1;;;" sets device to "KM-1".
    std::string_view text = raw.substr(1);
    while (!text.empty() && text.back() == ';') {
        text.remove_suffix(1);
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string key = LowerAscii(Trimmed(text.substr(0, colon)));
    const std::string value(Trimmed(text.substr(colon + 1)));
    if (key == "cihaz") {
        profile.device = value;
    } else if (key == "katalog") {
        profile.catalogue = value;
    } else if (key == "zaman") {
        profile.time = value;
    }
}

} // namespace

// A linear search that returns the first entry whose group and setting both match byte for byte,
// or null.
const ProfileEntry* Profile::find(std::string_view group, std::string_view setting) const {
    for (const ProfileEntry& entry : entries) {
        if (entry.group == group && entry.setting == setting) {
            return &entry;
        }
    }
    return nullptr;
}

// The text is built in code page 1254 and converted once at the end. Empty comment values are left
// out, and the header is written even when there are no entries.
std::string WriteProfile(const Profile& profile) {
    std::string out;
    const auto comment = [&](std::string_view key, const std::string& value) {
        if (!value.empty()) {
            out += "# " + std::string(key) + ": " + OneLine(value) + "\r\n";
        }
    };
    comment("cihaz", profile.device);
    comment("katalog", profile.catalogue);
    comment("zaman", profile.time);
    out += "grup;ayar;aciklama;deger\r\n";
    for (const ProfileEntry& entry : profile.entries) {
        AppendField(out, entry.group);
        out += ';';
        AppendField(out, entry.setting);
        out += ';';
        AppendField(out, entry.description);
        out += ';';
        AppendField(out, entry.value);
        out += "\r\n";
    }
    // The mark comes before the converted text, which is where ReadProfile looks for it first.
    return std::string(kBom) + Cp1254ToUtf8(out);
}

Profile ReadProfile(std::string_view bytes) {
    // The mark is optional, so a file saved back without it reads the same.
    if (bytes.substr(0, kBom.size()) == kBom) {
        bytes.remove_prefix(kBom.size());
    }
    // A spreadsheet that saves "CSV" under Turkish settings writes code
    // page 1254 without a mark; UTF-8 is the file's own form.
    const std::string text = IsValidUtf8(bytes) ? Utf8ToCp1254(bytes) : std::string(bytes);

    // header turns true at the first row that is neither a comment nor blank, separating the
    // comment lines from the entries.
    Profile profile;
    bool header = false;
    // Holds the (group, setting) pairs already read, compared after trimming and byte for byte, so
    // codes differing in case count as different settings.
    std::set<std::pair<std::string, std::string>> seen;
    for (const Record& record : Records(text)) {
        // Any record whose raw text starts with '#' is a comment. After the header such records
        // are skipped without being read.
        if (!record.raw.empty() && record.raw.front() == '#') {
            if (!header) {
                ReadComment(record.raw, profile);
            }
            continue;
        }
        if (IsEmpty(record)) {
            continue;
        }
        if (!header) {
            // The four names match in any ASCII case with blanks trimmed, and extra fields after
            // them are allowed, e.g. " Grup ;AYAR;aciklama;deger;".
            bool matches = record.fields.size() >= std::size(kHeader);
            for (size_t k = 0; matches && k < std::size(kHeader); ++k) {
                matches = LowerAscii(Trimmed(record.fields[k])) == kHeader[k];
            }
            if (!matches) {
                Fail(record.line, "başlık satırı \"grup;ayar;aciklama;deger\" değil");
            }
            header = true;
            continue;
        }
        // A row needs at least four fields; any past the fourth are ignored.
        if (record.fields.size() < 4) {
            Fail(record.line,
                 "4 alan yerine " + std::to_string(record.fields.size()) + " alan var");
        }
        // Only group and setting are trimmed, while description and value keep their blanks as
        // read.
        ProfileEntry entry{std::string(Trimmed(record.fields[0])),
                           std::string(Trimmed(record.fields[1])), record.fields[2],
                           record.fields[3]};
        if (entry.group.empty() || entry.setting.empty()) {
            Fail(record.line, "grup veya ayar kodu boş");
        }
        // emplace returns false for a pair already seen, which makes the second row an error
        // naming both codes. The codes go to UTF-8 here because Fail converts the whole message
        // back to 1254.
        if (!seen.emplace(entry.group, entry.setting).second) {
            Fail(record.line, "ayar iki kez var (" + Cp1254ToUtf8(entry.group) + "," +
                                  Cp1254ToUtf8(entry.setting) + ")");
        }
        profile.entries.push_back(std::move(entry));
    }
    if (!header) {
        Fail(1, "başlık satırı \"grup;ayar;aciklama;deger\" yok");
    }
    return profile;
}

} // namespace km40r
