/*
 * Serves the command line's view of the settings catalogue: it reads the catalogue, finds a
 * setting by its codes or its description, maps a given value onto a list setting's choices, and
 * renders settings as aligned text or as JSON lines. SettingChoices cuts the "combo" field, and
 * SettingValue, SettingListText and SettingJson all call it, so they all see the same choices.
 * Failed lookups build their messages from the helpers below (names, joined, choiceTexts, quoted)
 * and throw ESettingError. Texts stay code page 1254 throughout, and only the list renderings
 * convert them with Cp1254ToUtf8.
 */
#include "catalogue/setting_lookup.h"

#include "core/cp1254.h"
#include "core/device_command.h"
#include "core/ini_file.h"
#include "core/json_text.h"
#include "core/log_find.h"
#include "core/split.h"
#include "core/text.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace km40r {
namespace {

// How many settings a message suggests at most.
constexpr std::size_t kMaxSuggestions = 5;

constexpr std::string_view kListHint = "run \"list\" to see the settings";

// The key used for comparisons that ignore letter case: control characters and blanks are trimmed,
// then every byte is folded with FoldCp1254. Both sides of a comparison must pass through it to be
// comparable.
std::string folded(std::string_view text) {
    std::string out(TrimControl(text));
    for (char& c : out)
        c = static_cast<char>(FoldCp1254(static_cast<unsigned char>(c)));
    return out;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Items separated by ", ", with no separator before the first one, so an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string names(const std::vector<const CatalogueRecord*>& settings) {
    std::vector<std::string> out;
    for (const CatalogueRecord* s : settings)
        out.push_back(SettingName(*s));
    return joined(out);
}

std::string choiceTexts(const std::vector<SettingChoice>& choices) {
    std::vector<std::string> out;
    for (const SettingChoice& c : choices)
        out.push_back(c.text);
    return joined(out);
}

// The edit distance (insertions, deletions, substitutions) of two texts.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's row[j-1] before this row overwrites it, because that value is
        // the cost of a substitution or a match.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A code page 1254 text for a line of its own: control characters as blanks.
std::string oneLine(std::string_view text) {
    // Only bytes below 0x20 and 0x7F become blanks; bytes from 0x80 up are code page 1254 letters
    // and are kept.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

// A JSON string of a code page 1254 text.
std::string jsonString(std::string_view cp1254) {
    return JsonString(Cp1254ToUtf8(cp1254));
}

} // namespace

std::string CataloguePasswordBeside(const std::string& path) {
    // A bare file name has an empty parent path; "." then makes DB.ini be read from the current
    // folder.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return ReadProfileString((folder / "DB.ini").string(), "DB", "sifre");
}

bool IsListSetting(const CatalogueRecord& setting) {
    return setting.tur == "Combo";
}

std::vector<SettingChoice> SettingChoices(const CatalogueRecord& setting) {
    std::vector<SettingChoice> choices;
    if (!IsListSetting(setting))
        return choices;
    std::vector<std::string> items;
    Split(',', setting.combo, items);
    for (const std::string& item : items) {
        SettingChoice choice;
        choice.text = TrimControl(item);
        // The value comes from the untrimmed item, and the label is the trimmed text after the
        // first ':'. Without a ':', the label is the whole trimmed choice. For example, "3: 9600"
        // gives text "3: 9600", value "3" and label "9600".
        choice.value = ChoiceValue(item);
        const auto colon = item.find(':');
        choice.label =
            colon == std::string::npos ? choice.text : TrimControl(item.substr(colon + 1));
        choices.push_back(std::move(choice));
    }
    return choices;
}

std::string SettingName(const CatalogueRecord& setting) {
    return setting.grup + " " + setting.ayar + " " + setting.aciklama;
}

std::string SettingValue(const CatalogueRecord& setting, std::string_view given) {
    if (!IsListSetting(setting))
        return TypedValue(given);
    const std::vector<SettingChoice> choices = SettingChoices(setting);
    if (choices.empty())
        throw ESettingError(SettingName(setting) + " has no choices in the catalogue");
    const std::string wanted = TrimControl(given);
    const std::string wantedFolded = folded(wanted);
    // Returns the first choice that satisfies the predicate, or nullptr. The four passes below run
    // in a fixed order, so a choice's value beats a label that spells another choice's value.
    const auto matches = [&](auto part) -> const SettingChoice* {
        const auto found = std::find_if(choices.begin(), choices.end(), part);
        return found == choices.end() ? nullptr : &*found;
    };
    const SettingChoice* choice = matches([&](const auto& c) { return c.value == wanted; });
    if (choice == nullptr)
        choice = matches([&](const auto& c) { return c.text == wanted; });
    if (choice == nullptr)
        choice = matches([&](const auto& c) { return c.label == wanted; });
    if (choice == nullptr)
        choice = matches([&](const auto& c) { return folded(c.label) == wantedFolded; });
    // The message quotes the untrimmed text as given, while the comparisons used its trimmed form.
    if (choice == nullptr)
        throw ESettingError(quoted(given) + " is not a choice of " + SettingName(setting) +
                            "; the choices are " + choiceTexts(choices));
    return choice->value;
}

SettingCatalogue::SettingCatalogue(std::vector<CatalogueRecord> settings)
    : settings_(std::move(settings)) {}

SettingCatalogue SettingCatalogue::open(const std::string& path,
                                        const std::optional<std::string>& password) {
    CatalogueConnection db;
    // A password that is present wins, even when it is empty; only a missing one makes DB.ini be
    // read.
    db.open(path, password ? *password : CataloguePasswordBeside(path));
    CatalogueRecordSet tayar(db);
    tayar.open();
    return SettingCatalogue(tayar.records());
}

const CatalogueRecord& SettingCatalogue::find(std::string_view group,
                                              std::string_view setting) const {
    // When several rows share the codes, the first one in catalogue order is returned and the
    // later ones are never reached.
    for (const CatalogueRecord& s : settings_)
        if (s.grup == group && s.ayar == setting)
            return s;
    // The group's distinct setting codes, in catalogue order, are collected only to name them in
    // the error message.
    std::vector<std::string> inGroup;
    for (const CatalogueRecord& s : settings_)
        if (s.grup == group && std::find(inGroup.begin(), inGroup.end(), s.ayar) == inGroup.end())
            inGroup.push_back(s.ayar);
    const std::string codes = std::string(group) + " " + std::string(setting);
    if (inGroup.empty())
        throw ESettingError("no setting with the codes " + codes + "; " + std::string(kListHint));
    throw ESettingError("no setting with the codes " + codes + "; group " + std::string(group) +
                        " has " + joined(inGroup));
}

const CatalogueRecord& SettingCatalogue::findByDescription(std::string_view description) const {
    std::vector<const CatalogueRecord*> found;
    for (const CatalogueRecord& s : settings_)
        if (s.aciklama == description)
            found.push_back(&s);
    // The folded key is computed once and serves both the case-insensitive pass and the
    // suggestions below.
    const std::string wanted = folded(description);
    if (found.empty()) {
        for (const CatalogueRecord& s : settings_)
            if (folded(s.aciklama) == wanted)
                found.push_back(&s);
    }
    // Exactly one match is the result, even when only the folded pass found it. Two or more
    // matches are an error, because a description alone cannot choose among them.
    if (found.size() == 1)
        return *found.front();
    if (found.size() > 1)
        throw ESettingError(quoted(description) + " describes " + std::to_string(found.size()) +
                            " settings: " + names(found) +
                            "; give the group and setting codes instead");

    // Nothing: the settings whose descriptions contain the text, or else
    // those within a few edits of it.
    std::vector<const CatalogueRecord*> near;
    if (!wanted.empty()) {
        for (const CatalogueRecord& s : settings_)
            if (folded(s.aciklama).find(wanted) != std::string::npos)
                near.push_back(&s);
    }
    if (near.empty() && !wanted.empty()) {
        // The number of edits allowed is a quarter of the folded text's length, and at least 1.
        // For example, a 10-byte text allows 2 edits and a 3-byte text allows 1.
        const std::size_t limit = std::max<std::size_t>(1, wanted.size() / 4);
        std::vector<std::pair<std::size_t, const CatalogueRecord*>> ranked;
        for (const CatalogueRecord& s : settings_)
            if (const std::size_t d = editDistance(folded(s.aciklama), wanted); d <= limit)
                ranked.emplace_back(d, &s);
        // A stable sort keeps catalogue order among settings at the same distance, so the closest
        // spellings are listed first.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& r : ranked)
            near.push_back(r.second);
    }
    if (near.empty())
        throw ESettingError("no setting " + quoted(description) + "; " + std::string(kListHint));
    // Only the first five suggestions are named; the rest are dropped before the message is built.
    if (near.size() > kMaxSuggestions)
        near.resize(kMaxSuggestions);
    throw ESettingError("no setting " + quoted(description) + "; did you mean " + names(near) +
                        "?");
}

std::string SettingListText(const std::vector<CatalogueRecord>& settings) {
    // The widths are counted in code page 1254 bytes, one per character, so the columns line up
    // before the text is converted to UTF-8, where a letter can take several bytes.
    std::size_t groupWidth = 0, settingWidth = 0, kindWidth = 0;
    for (const CatalogueRecord& s : settings) {
        groupWidth = std::max(groupWidth, s.grup.size());
        settingWidth = std::max(settingWidth, s.ayar.size());
        kindWidth = std::max(kindWidth, s.tur.size());
    }
    std::string out;
    for (const CatalogueRecord& s : settings) {
        std::string line = padded(s.grup, groupWidth) + " " + padded(s.ayar, settingWidth) + "  " +
                           padded(s.tur, kindWidth) + "  " + s.aciklama;
        if (IsListSetting(s))
            line += "  [" + choiceTexts(SettingChoices(s)) + "]";
        // Padding of an empty last column is not worth keeping.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // oneLine runs before the conversion so that no control character can break a setting onto
        // a second line.
        out += Cp1254ToUtf8(oneLine(line)) + "\n";
    }
    return out;
}

std::string SettingJson(const CatalogueRecord& setting) {
    std::string out = "{";
    // Each field name in kCatalogueFields is paired with setting.field(i) at the same index. The
    // trailing comma is valid JSON because "choices" always follows.
    for (std::size_t i = 0; i < kCatalogueFields.size(); ++i)
        out += jsonString(kCatalogueFields[i]) + ":" + jsonString(setting.field(i)) + ",";
    out += "\"choices\":[";
    bool first = true;
    // A setting that is not a list setting yields no choices, so its "choices" array stays empty.
    for (const SettingChoice& c : SettingChoices(setting)) {
        out += std::string(first ? "" : ",") + "{\"text\":" + jsonString(c.text) +
               ",\"value\":" + jsonString(c.value) + ",\"label\":" + jsonString(c.label) + "}";
        first = false;
    }
    return out + "]}";
}

std::string SettingListJson(const std::vector<CatalogueRecord>& settings) {
    std::string out;
    for (const CatalogueRecord& s : settings)
        out += SettingJson(s) + "\n";
    return out;
}

} // namespace km40r
