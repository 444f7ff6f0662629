/*
 * Checks AllowList, which parses a text of IPv4 and IPv6 addresses and networks and answers
 * whether an address, given as text or as a 32-bit IPv4 number, falls in any of them. Entries may
 * be separated by commas, semicolons, blanks or tabs. An empty list lets every address in. Any
 * entry that does not parse makes Parse throw EAllowListError naming that entry, and the address
 * parsers it rests on are checked on their own.
 */
#include "core/allow_list.h"

#include <gtest/gtest.h>

#include <string>

using namespace km40r;

TEST(AllowList, EmptyLetsEveryoneIn) {
    // Texts holding nothing but separators count as empty, so the list admits everyone.
    for (const char* text : {"", "  ", ",;", " \t, "}) {
        const AllowList list = AllowList::Parse(text);
        EXPECT_TRUE(list.Everyone()) << text;
        EXPECT_TRUE(list.Allows("10.9.8.7"));
        EXPECT_TRUE(list.Allows("fe80::1"));
        EXPECT_TRUE(list.Allows(0x7F000003u));
    }
}

TEST(AllowList, AddressesAndNetworksOfBothKinds) {
    const AllowList list =
        AllowList::Parse("127.0.0.2, 10.1.0.0/16;192.168.7.99/24  fd00:1::/32\t::1");
    // The five entries are split on a comma, a semicolon, two blanks and a tab alike.
    ASSERT_EQ(list.Networks().size(), 5u);
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.2", true},
        {"127.0.0.3", false},
        {"127.0.0.1", false},
        {"10.1.0.0", true},
        {"10.1.255.255", true},
        {"10.2.0.1", false},
        {"10.0.255.255", false},
        {"192.168.7.1", true},
        {"192.168.8.1", false},
        {"fd00:1::5", true},
        {"fd00:1:ffff::5", true},
        {"fd00:2::5", false},
        {"::1", true},
        {"::2", false},
        {"::ffff:127.0.0.2", true},
        {"::ffff:127.0.0.3", false},
        {"::ffff:10.1.3.4", true},
        {"not an address", false},
        {"", false},
    };
    // IPv4-mapped IPv6 forms are judged against the IPv4 entries, and text that is no address is
    // simply refused rather than thrown on.
    for (const auto& c : cases)
        EXPECT_EQ(list.Allows(c.address), c.allowed) << c.address;
    EXPECT_TRUE(list.Allows(0x7F000002u));
    EXPECT_FALSE(list.Allows(0x7F000003u));
    EXPECT_TRUE(list.Allows(0x0A01FFFEu));
}

TEST(AllowList, PrefixLengthsAtTheirBounds) {
    EXPECT_TRUE(AllowList::Parse("0.0.0.0/0").Allows("203.0.113.9"));
    // A /0 IPv4 network covers every IPv4 address but no IPv6 one.
    EXPECT_FALSE(AllowList::Parse("0.0.0.0/0").Allows("2001:db8::1"));
    EXPECT_TRUE(AllowList::Parse("::/0").Allows("2001:db8::1"));
    EXPECT_TRUE(AllowList::Parse("10.0.0.1/32").Allows("10.0.0.1"));
    EXPECT_FALSE(AllowList::Parse("10.0.0.1/32").Allows("10.0.0.0"));
    EXPECT_TRUE(AllowList::Parse("10.0.0.0/7").Allows("11.255.0.1"));
    EXPECT_FALSE(AllowList::Parse("10.0.0.0/7").Allows("12.0.0.1"));
    EXPECT_TRUE(AllowList::Parse("2001:db8::/127").Allows("2001:db8::1"));
    EXPECT_FALSE(AllowList::Parse("2001:db8::/127").Allows("2001:db8::2"));
}

TEST(AllowList, AnEntryThatIsNoAddressIsRefusedByName) {
    // None of these may be skipped: the list would let in more than meant.
    for (const char* entry :
         {"abc", "10.1.0.0/33", "::/129", "10.1.0.0/", "10.1.0.0/-1", "10.1.0.0/+8", "10.1.0.0/8x",
          "10.1/16", "127.1", "256.0.0.1", "10.0.0.1/16/8", "0x7f.0.0.1", "localhost", "/8",
          "fe80::1%eth0", "1.2.3.4 /8"}) {
        const std::string text = std::string("127.0.0.2, ") + entry;
        try {
            AllowList::Parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EAllowListError& e) {
            // The blank splits "1.2.3.4 /8" into two entries; the second is named.
            const std::string named = std::string(entry) == "1.2.3.4 /8" ? "/8" : entry;
            EXPECT_EQ(e.entry(), named);
            EXPECT_EQ(e.message(), "'" + named + "' is not an address or a network");
        }
    }
    // A NUL byte after a valid address must make the parse fail instead of ending the text there.
    EXPECT_FALSE(ParseAddressNetwork(std::string("10.0.0.1\0", 9)));
}

TEST(AllowList, Ipv4AddressesAreDottedOnly) {
    EXPECT_EQ(ParseIpv4Address("127.0.0.2"), 0x7F000002u);
    EXPECT_EQ(ParseIpv4Address("0.0.0.0"), 0u);
    for (const char* text : {"", "127.1", "::1", "127.0.0.2 ", "1.2.3.4/8", "a.b.c.d"})
        EXPECT_FALSE(ParseIpv4Address(text)) << text;
}
