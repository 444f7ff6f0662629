// The settings file's entries of the links and of the exchange, with the
// defaults the program starts with.
//
// Principles of operation: the window and the command-line program read the
// same entries of the same file. Each entry is named here once, with its
// section, key and default (the text the window writes back when the entry
// is missing, for the entries that have one); ExchangeOptionsFromSettings turns the six exchange
// entries into the options of an exchange, a missing or empty entry taking its default, exactly as
// the window's check boxes take them at start-up.
#pragma once

#include "core/answer_rule.h"
#include "core/exchange.h"

#include <functional>
#include <string>
#include <string_view>

namespace km40r {

struct SettingEntry {
    std::string_view section;
    std::string_view key;
    std::string_view defaultValue;
};

// The "Seri Port" page.
inline constexpr SettingEntry kComPortEntry{"com", "port", "COM1"};
inline constexpr SettingEntry kComBaudEntry{"com", "baud", "9600"};
inline constexpr SettingEntry kComDataBitEntry{"com", "databit", "8"};
inline constexpr SettingEntry kComParityEntry{"com", "parity", "Yok"};
inline constexpr SettingEntry kComStopBitEntry{"com", "stopbit", "1"};
// The "TCP Client" and "TCP Master" pages.
inline constexpr SettingEntry kClientIpEntry{"client", "ip", "127.0.0.1"};
inline constexpr SettingEntry kClientPortEntry{"client", "port", "7890"};
inline constexpr SettingEntry kMasterPortEntry{"master", "port", "7890"};
// The send options.
inline constexpr SettingEntry kEnterEntry{"ayar", "chenter", "True"};
inline constexpr SettingEntry kCrlfEntry{"ayar", "chcrlf", "True"};
inline constexpr SettingEntry kHexEntry{"ayar", "chhex", "False"};
inline constexpr SettingEntry kDecEntry{"ayar", "chdec", "False"};
inline constexpr SettingEntry kStartTextOnEntry{"ayar", "chbaslangic", "False"};
inline constexpr SettingEntry kExitTextOnEntry{"ayar", "chexit", "False"};
inline constexpr SettingEntry kStartTextEntry{"ayar", "cxbaslangic", ""};

// The options added since: the timestamps, the repeat and the serial link's
// reconnect. They are never written back at start-up: a file that lacks one
// stays without it until the user changes that option, which stores it at
// once ("Kaydet" stores only the seven send options above).
inline constexpr SettingEntry kTimestampsEntry{"ayar", "chzaman", "False"};
inline constexpr SettingEntry kRepeatOnEntry{"ayar", "chtekrar", "False"};
inline constexpr SettingEntry kRepeatPeriodEntry{"ayar", "cxtekrarms", "1000"};
inline constexpr SettingEntry kReconnectEntry{"com", "chotobaglan", "False"};
// The TCP links' own options, kept the same way: the client link coming back
// by itself, and the server link's listening address (empty: every address)
// and allow list (allow_list.h; empty: everyone).
inline constexpr SettingEntry kClientReconnectEntry{"client", "chclientotobaglan", "False"};
inline constexpr SettingEntry kListenAddressEntry{"master", "cxdinlemeadresi", ""};
inline constexpr SettingEntry kAllowListEntry{"master", "cxizinliler", ""};
// How the logs show their lines: wrapped at the view's width, and the
// format of the times (0 the time of day, 1 the date and time, 2 the time
// since the line before; see TimeFormat).
inline constexpr SettingEntry kWrapEntry{"ayar", "chkaydir", "False"};
inline constexpr SettingEntry kTimeFormatEntry{"ayar", "cxzamanbicimi", "0"};
// The answer rule (answer_rule.h): how the answer to a read is understood.
// Like the options above, never written back at start-up; a missing or
// empty entry takes the default.
inline constexpr SettingEntry kAnswerValueEntry{"ayar", "cxcevapdeger", kDefaultAnswerValuePattern};
inline constexpr SettingEntry kAnswerRefusalEntry{"ayar", "cxcevaphata",
                                                  kDefaultAnswerRefusalPattern};
inline constexpr SettingEntry kAnswerWaitEntry{"ayar", "cxcevapsure", "1000"};
// The session log: on or off, its file, and what it holds (0: the received
// bytes as they arrive, 1: the six logs as shown). Like the options above,
// never written back at start-up.
inline constexpr SettingEntry kSessionLogOnEntry{"ayar", "chkayitdosyasi", "False"};
inline constexpr SettingEntry kSessionLogFileEntry{"ayar", "cxkayitdosyasi", ""};
inline constexpr SettingEntry kSessionLogContentEntry{"ayar", "cxkayiticerigi", "0"};

// The repeat's period in milliseconds: its default and the range a user may
// choose from.
inline constexpr int kRepeatDefaultMs = 1000;
inline constexpr int kRepeatMinMs = 10;
inline constexpr int kRepeatMaxMs = 3'600'000;

// The stored text of an entry, empty when it is missing.
using SettingReader = std::function<std::string(const SettingEntry&)>;

// The stored value of an entry, or its default when that is empty.
std::string SettingOrDefault(const SettingReader& stored, const SettingEntry& entry);

// The value of one of the added options, read by one rule for all of them: a
// stored text that is missing, does not convert (a truth value as
// ParseBoolean reads it, a number as ParseInteger reads it) or lies outside
// [min, max] gives the option's default. Never throws, never writes.
bool AddedOptionFlag(const SettingReader& stored, const SettingEntry& entry);
int AddedOptionNumber(const SettingReader& stored, const SettingEntry& entry, int min, int max);

// The exchange options the settings describe. Throws EConvertError
// "'%s' is not a valid boolean value" for a flag that is no truth value.
ExchangeOptions ExchangeOptionsFromSettings(const SettingReader& stored);

} // namespace km40r
