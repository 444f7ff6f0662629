/*
 * Carries out the simulated device's side of the exchange: it builds the replies, picks each
 * catalogue row's starting value, and splits received bytes into units. DeviceSession::feed
 * appends every piece to buffer_, cuts whole units off the front, and keeps an unfinished tail for
 * the next call, so a command split across reads still forms one unit. Each command goes to
 * command(), which parses OKU or YAZ fields, checks the setting's quirks before the SettingStore,
 * and fills in an Exchange with its reply. EscapeBytes renders bytes as one log line.
 */
#include "device_protocol.h"

#include "core/cp1254.h"
#include "core/text.h"

#include <algorithm>

namespace km40r::sim {

namespace {

bool IsBlankOrControl(char c) {
    // The cast makes bytes 0x80..0xFF count as text rather than as control bytes.
    return static_cast<unsigned char>(c) <= 32;
}

// The first item of a choice list, cut as the program's editor cuts it.
std::string FirstChoice(std::string_view combo) {
    // Every '<' and '>' is removed, wherever it stands in the list.
    std::string text;
    for (const char c : combo)
        if (c != '<' && c != '>')
            text += c;
    text = TrimControl(text);
    // Unquoted: up to the first comma. For example, "3:9600,4:19200" gives "3:9600", and
    // InitialValue then keeps "3".
    if (text.empty() || text.front() != '"')
        return text.substr(0, text.find(','));
    // A quoted item: up to the next single quote; two quotes stand for one.
    std::string item;
    // Example: "\"a\"\"b\",c" gives a"b.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            item += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            ++i;
        } else {
            return item;
        }
    }
    // No closing quote: the rest of the text less its last character.
    return text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
}

// Only kind, received and reply are set; group, setting, value and description stay empty until
// command fills them in.
Exchange Unit(Exchange::Kind kind, std::string_view received, std::string_view reply) {
    Exchange e;
    e.kind = kind;
    e.received = received;
    e.reply = reply;
    return e;
}

// The pieces of text between commas.
std::vector<std::string_view> Fields(std::string_view text) {
    // An empty text gives one empty field, and a trailing comma gives a trailing empty field:
    // "00,01," gives {"00","01",""}, which is how a read is recognised.
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::string ReplyValue(std::string_view group, std::string_view setting, std::string_view value) {
    std::string reply = "<OK,";
    reply.append(group).append(",").append(setting).append(",").append(value).append(">\r\n");
    return reply;
}

std::string ReplyUnknown(std::string_view group, std::string_view setting) {
    std::string reply = "<ERR,UNKNOWN,";
    reply.append(group).append(",").append(setting).append(">\r\n");
    return reply;
}

std::string ReplyRefused(std::string_view group, std::string_view setting) {
    std::string reply = "<ERR,";
    reply.append(group).append(",").append(setting).append(",REFUSED>\r\n");
    return reply;
}

std::string InitialValue(const CatalogueRecord& record) {
    // The comparison is exact and case-sensitive.
    if (record.tur != "Combo")
        return {};
    return TrimControl(TextBetween(FirstChoice(record.combo), "", ":"));
}

SettingStore::SettingStore(const std::vector<CatalogueRecord>& records) : acceptsAnyCode_(false) {
    // try_emplace leaves an existing key alone, so the first row with a given code pair wins.
    for (const CatalogueRecord& r : records)
        settings_.try_emplace({r.grup, r.ayar}, Setting{InitialValue(r), r.aciklama});
}

Setting* SettingStore::find(std::string_view group, std::string_view setting) {
    std::pair<std::string, std::string> key{group, setting};
    if (const auto it = settings_.find(key); it != settings_.end())
        return &it->second;
    if (!acceptsAnyCode_)
        return nullptr;
    // In a store that accepts any code, an unknown pair is inserted empty, so a later read returns
    // what was written to it.
    return &settings_.emplace(std::move(key), Setting{}).first->second;
}

Quirks& SettingStore::quirks(std::string_view group, std::string_view setting) {
    // operator[] creates an all-false Quirks when the pair has none, which lets callers set one
    // flag at a time.
    return quirks_[{std::string(group), std::string(setting)}];
}

const Quirks* SettingStore::findQuirks(std::string_view group, std::string_view setting) const {
    const auto it = quirks_.find(std::pair<std::string, std::string>{group, setting});
    return it == quirks_.end() ? nullptr : &it->second;
}

DeviceSession::DeviceSession(SettingStore& store, std::string startText)
    : store_(store), startText_(std::move(startText)) {}

std::vector<Exchange> DeviceSession::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Exchange> exchanges;
    const auto syntaxError = [&](std::string_view unit) {
        exchanges.push_back(Unit(Exchange::Kind::Syntax, unit, kReplySyntax));
    };
    // buffer_ is not changed until the erase below, so this view stays valid for the whole loop.
    const std::string_view all = buffer_;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::string_view rest = all.substr(pos);
        if (!startText_.empty()) {
            if (rest.starts_with(startText_)) {
                framed_ = true;
                exchanges.push_back(Unit(Exchange::Kind::Start, startText_, kReplyStart));
                pos += startText_.size();
                continue;
            }
            // Example with "<BASLA>": a tail of "<BA" could still become the start text, so it is
            // kept for the next call.
            if (std::string_view(startText_).starts_with(rest))
                break; // the start text may still be arriving
        }
        // Only a whole "<EXIT>" matches here; a partial "<EX" falls through to the '<' branch and
        // waits there for its '>'.
        if (rest.starts_with(kExitText)) {
            framed_ = false;
            exchanges.push_back(Unit(Exchange::Kind::Exit, kExitText, kReplyExit));
            pos += kExitText.size();
            continue;
        }
        if (IsBlankOrControl(rest.front())) {
            ++pos;
            continue;
        }
        if (rest.front() == '<') {
            // Scanning for either bracket catches a new '<' before the current command's '>'. For
            // example, "<OKU<YAZ,0,1,2>" reports "<OKU" as a syntax error and resumes at the
            // second '<'.
            const auto end = rest.find_first_of("<>", 1);
            if (end == std::string_view::npos) {
                // An open command is kept for up to kMaxUnitLength bytes; beyond that, the whole
                // rest is answered as one error and dropped.
                if (rest.size() <= kMaxUnitLength)
                    break; // the command may still be arriving
                syntaxError(rest);
                pos = all.size();
            } else if (rest[end] == '<') {
                syntaxError(rest.substr(0, end)); // left open
                pos += end;
            } else {
                exchanges.push_back(command(rest.substr(0, end + 1)));
                pos += end + 1;
            }
            continue;
        }
        // Text outside a command, up to the next command or line end.
        const auto end = rest.find_first_of("<\r\n");
        // Unterminated text is kept while it is short. Otherwise it is reported up to its
        // terminator, which is left in place: CR and LF are then skipped as blanks, and '<' starts
        // a command.
        if (end == std::string_view::npos && rest.size() <= kMaxUnitLength)
            break;
        const std::size_t length = end == std::string_view::npos ? rest.size() : end;
        syntaxError(rest.substr(0, length));
        pos += length;
    }
    // Only the consumed prefix is dropped; whatever remains is the unfinished unit.
    buffer_.erase(0, pos);
    return exchanges;
}

Exchange DeviceSession::command(std::string_view unit) {
    // Every failed parse below returns this syntax error unchanged.
    Exchange e = Unit(Exchange::Kind::Syntax, unit, kReplySyntax);
    const std::string_view inner = unit.substr(1, unit.size() - 2);
    const bool read = inner.starts_with("OKU,");
    if (!read && !inner.starts_with("YAZ,"))
        return e;
    // substr(4) skips "OKU," or "YAZ,". "<YAZ,00,01>" has only two fields and is a syntax error; a
    // read needs exactly three fields with an empty last one.
    const std::vector<std::string_view> fields = Fields(inner.substr(4));
    // A read is "g,a," (nothing after the last comma); a write is "g,a,v",
    // where the value runs to the end and may hold commas.
    if (fields.size() < 3 || (read && (fields.size() != 3 || !fields[2].empty())))
        return e;
    e.group = fields[0];
    e.setting = fields[1];
    // Quirks are looked up before the store, so a refused pair is refused even when the store does
    // not have it.
    const Quirks* quirks = store_.findQuirks(e.group, e.setting);
    if (quirks != nullptr && quirks->refuse) {
        e.kind = Exchange::Kind::Refused;
        e.reply = ReplyRefused(e.group, e.setting);
        return e;
    }
    Setting* setting = store_.find(e.group, e.setting);
    if (setting == nullptr) {
        e.kind = Exchange::Kind::Unknown;
        e.reply = ReplyUnknown(e.group, e.setting);
        return e;
    }
    e.kind = read ? Exchange::Kind::Read : Exchange::Kind::Write;
    e.value = setting->value;
    e.description = setting->description;
    if (!read) {
        // The value is cut from the raw text, not from fields, so its commas survive. For example,
        // "YAZ,00,01,a,b" gives 4+2+1+2+1 = 10, and the value "a,b".
        const std::size_t valueStart = 4 + e.group.size() + 1 + e.setting.size() + 1;
        e.value = inner.substr(valueStart);
        // With ignoreWrite the reply still echoes the new value, but the store keeps the old one,
        // so the next read shows the difference.
        if (quirks != nullptr && quirks->ignoreWrite)
            e.quirk = "not kept";
        else
            setting->value = e.value;
    }
    e.reply = ReplyValue(e.group, e.setting, e.value);
    // noAnswer applies to reads only; the empty reply means nothing is sent back.
    if (read && quirks != nullptr && quirks->noAnswer) {
        e.reply.clear();
        e.quirk = "not answered";
    }
    return e;
}

std::string EscapeBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The size is only a lower bound, since escapes take more than one character.
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The backslash is doubled, so a real backslash cannot be mistaken for the start of \r,
        // \n, \t or \xHH.
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b >= 0xA1 && b != 0xAD) {
            out += Cp1254ToUtf8(std::string_view(&c, 1));
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

} // namespace km40r::sim
