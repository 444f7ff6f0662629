/*
 * Parses allow-list entries into AddressNetwork values and tests peer addresses against them. Text
 * goes through inet_pton, as IPv4 and then as IPv6, into 16 bytes in network byte order, with IPv4
 * in the first four. Allows() compares those bytes with each entry under the entry's prefix mask,
 * and an empty list admits everyone.
 */
#include "core/allow_list.h"

#include "core/number_in_range.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace km40r {
namespace {

// inet_pton needs a terminated text; one with a NUL inside is no address.
bool ToBytes(int family, std::string_view text, void* out) {
    // An empty text is refused before inet_pton is reached. A text with a NUL inside would be cut
    // short at it by c_str(), and could then parse as the shorter address before the NUL.
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return false;
    const std::string terminated(text);
    // inet_pton returns 1 only on success; 0 for bad text and -1 for a bad family both become
    // false.
    return ::inet_pton(family, terminated.c_str(), out) == 1;
}

// The IPv4 address an IPv6 one carries ("::ffff:a.b.c.d"), if it does.
bool IsMappedIpv4(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(std::begin(kPrefix), std::end(kPrefix), bytes.begin());
}

// Compares whole bytes, then the high bits of the last partial byte. With bits 20, bytes 0 and 1
// are compared under 0xFF, byte 2 under 0xF0, and the loop ends. Bits of the entry past its prefix
// are masked off here, and zero bits matches any address.
bool InNetwork(const AddressNetwork& network, const std::array<std::uint8_t, 16>& bytes) {
    int bits = network.bits;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((network.bytes[i] & mask) != (bytes[i] & mask))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::uint32_t> ParseIpv4Address(std::string_view text) {
    in_addr address{};
    if (!ToBytes(AF_INET, text, &address))
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<AddressNetwork> ParseAddressNetwork(std::string_view text) {
    const auto slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    AddressNetwork network;
    if (ToBytes(AF_INET, address, network.bytes.data())) {
        network.bits = 32;
    } else if (ToBytes(AF_INET6, address, network.bytes.data())) {
        network.ipv6 = true;
        network.bits = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        // The prefix is limited to the family's full length, 32 or 128, which is also the length
        // when no slash is given.
        const auto bits = NumberInRange(text.substr(slash + 1), 0, network.bits);
        if (!bits)
            return std::nullopt;
        network.bits = *bits;
    }
    return network;
}

EAllowListError::EAllowListError(std::string entry)
    : Error("'" + entry + "' is not an address or a network"), entry_(std::move(entry)) {}

AllowList AllowList::Parse(std::string_view text) {
    AllowList list;
    constexpr std::string_view kSeparators = ",; \t\r\n";
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(kSeparators, at);
        if (start == std::string_view::npos)
            break;
        // For the last entry find_first_of gives npos, which min clamps to the text's end.
        const auto end = std::min(text.find_first_of(kSeparators, start), text.size());
        list.Add(text.substr(start, end - start));
        at = end;
    }
    return list;
}

void AllowList::Add(std::string_view entry) {
    const auto network = ParseAddressNetwork(entry);
    if (!network)
        throw EAllowListError(std::string(entry));
    networks_.push_back(*network);
}

bool AllowList::Allows(std::string_view address) const {
    if (Everyone())
        return true;
    std::array<std::uint8_t, 16> bytes{};
    if (ToBytes(AF_INET, address, bytes.data()))
        return Allows(false, bytes);
    if (ToBytes(AF_INET6, address, bytes.data()))
        return Allows(true, bytes);
    return false;
}

bool AllowList::Allows(std::uint32_t ipv4) const {
    std::array<std::uint8_t, 16> bytes{};
    const std::uint32_t network = htonl(ipv4);
    std::memcpy(bytes.data(), &network, sizeof network);
    return Everyone() || Allows(false, bytes);
}

bool AllowList::Allows(bool ipv6, const std::array<std::uint8_t, 16>& bytes) const {
    std::array<std::uint8_t, 16> ipv4{};
    // A mapped address is tested against IPv4 entries by its last four bytes, copied to the front
    // of ipv4, where IPv4 entries keep their address.
    const bool mapped = ipv6 && IsMappedIpv4(bytes);
    if (mapped)
        std::copy(bytes.begin() + 12, bytes.end(), ipv4.begin());
    for (const AddressNetwork& network : networks_) {
        // IPv4 entries see plain IPv4 and mapped addresses. IPv6 entries see any IPv6 address,
        // mapped ones included, compared in full.
        if (!network.ipv6 && (!ipv6 || mapped)) {
            if (InNetwork(network, mapped ? ipv4 : bytes))
                return true;
        } else if (network.ipv6 && ipv6 && InNetwork(network, bytes)) {
            return true;
        }
    }
    return false;
}

} // namespace km40r
