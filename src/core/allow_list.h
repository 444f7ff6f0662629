// Who may connect to the server link: a list of addresses and networks.
//
// Principles of operation: an entry is an address, IPv4 in dotted form
// ("127.0.0.2") or IPv6 in its text form ("fd00::7"), alone or followed by
// "/" and the length of the network's prefix in bits ("10.1.0.0/16", 0 to
// 32; "fd00::/8", 0 to 128). An address alone is a network of that one
// address. The bits of an entry's address past its prefix do not count
// ("10.1.2.3/16" is "10.1.0.0/16"). A list holds entries separated by commas,
// semicolons or blanks; an empty list lets every address in. A text that is
// neither an address nor a network is refused with the entry named: a list
// that skipped it would let in more than the user meant, or nobody at all.
//
// A peer's address is allowed when it lies in one of the entries' networks.
// An IPv6 address that carries an IPv4 one ("::ffff:10.1.2.3") is that IPv4
// address. Both the window and km40r-cli take their lists through here.
#pragma once

#include "core/errors.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km40r {

// One entry: a network of IPv4 or IPv6 addresses.
struct AddressNetwork {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{}; // network byte order; IPv4 in the first four
    int bits = 32;                        // the prefix length
    bool operator==(const AddressNetwork&) const = default;
};

// A dotted IPv4 address (four decimal numbers 0..255 and nothing else), in
// host byte order; nothing for any other text.
std::optional<std::uint32_t> ParseIpv4Address(std::string_view text);

// An entry as described above; nothing for any other text.
std::optional<AddressNetwork> ParseAddressNetwork(std::string_view text);

// An entry of a list that is neither an address nor a network.
class EAllowListError : public Error {
public:
    explicit EAllowListError(std::string entry);
    // The entry as it was written.
    const std::string& entry() const { return entry_; }

private:
    std::string entry_;
};

class AllowList {
public:
    // Everyone.
    AllowList() = default;

    // The entries of a text (see above). Throws EAllowListError for the first
    // entry that is neither an address nor a network.
    static AllowList Parse(std::string_view text);

    // Adds one entry; throws EAllowListError when it is neither.
    void Add(std::string_view entry);
    void Add(const AddressNetwork& network) { networks_.push_back(network); }

    // True when the list lets everyone in.
    bool Everyone() const { return networks_.empty(); }
    const std::vector<AddressNetwork>& Networks() const { return networks_; }

    // Whether a peer at this address (IPv4 dotted or IPv6 text) may connect.
    // A text that is no address is let in only by an empty list.
    bool Allows(std::string_view address) const;
    // Whether a peer at this IPv4 address (host byte order) may connect.
    bool Allows(std::uint32_t ipv4) const;

private:
    bool Allows(bool ipv6, const std::array<std::uint8_t, 16>& bytes) const;

    std::vector<AddressNetwork> networks_;
};

} // namespace km40r
