// The kernel's IPv4 and IPv6 routing tables: read from the text files the kernel publishes
// ("/proc/net/route", "/proc/net/ipv6_route", board paths), changed with the board's "/sbin/ip".
//
// A change runs "/sbin/ip route add|del <dest>/<prefix> dev <if> [via <gw>] [mtu <n>]
// [metric <n>] [proto <name>]" through the process layer as an argument vector, one argument per
// value, and waits for it. Before anything runs, the interface name is checked with
// U_NetIfNameIsValid and a protocol name must be lower-case letters and digits: anything else
// gives EWINVAL. The results of a change: 0; EWINVAL for a missing or invalid argument; EWBUF2SHORT when
// the command would be longer than 255 characters; a status of the process layer; 70000 plus the
// exit status of the tool when it is not 0 (a tool ended by a signal counts as status 255).
//
// Nothing here keeps state; changes are serialised by their callers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

constexpr size_t U_ROUTE_IFNAME_SZ = 16;

// One IPv4 route.
struct U_Route4 {
    struct in_addr dest;            // destination network, network byte order
    uint8_t prefixSz;               // prefix length of the destination
    struct in_addr gateway;         // next hop; 0.0.0.0 for a directly connected network
    char ifName[U_ROUTE_IFNAME_SZ]; // interface name
};

// One IPv6 route.
struct U_Route6 {
    struct in6_addr dest;
    uint8_t prefixSz;
    struct in6_addr nextHop; // all zero when none
    char ifName[U_ROUTE_IFNAME_SZ];
};

// ---- reading the tables -------------------------------------------------------------------------
// `ifName` null or empty reads the routes of every interface; another name keeps only the routes
// of that interface.

// Fills up to `max` routes in file order; *count gets the number stored. 0; EWBUF2SHORT when a further
// matching route does not fit; EWINVAL for null `routes`, `max` 0 or null `count` (*count then 0);
// the open status; EWMALFORMED for a line whose addresses cannot be read; EWREAD on a read error.
[[nodiscard]] int U_Route4GetTable(U_Route4* routes, unsigned max, unsigned* count, const char* ifName);

// The same for IPv6; EWBUF2SHORT leaves *count = `max`.
[[nodiscard]] int U_Route6GetTable(U_Route6* routes, unsigned max, unsigned* count, const char* ifName);

// The first IPv6 route with exactly this destination and prefix (and interface when given); with
// a null `dest` the first route of the interface. 0; EWNODATA when there is none; EWINVAL for a null
// `route`.
[[nodiscard]] int U_Route6GetFirst(U_Route6* route, const char* ifName, const struct in6_addr* dest, uint8_t prefixSz);

// Counts the IPv6 routes, optionally leaving out link-local (fe80::/10) and multicast (ff00::/8)
// destinations. EWINVAL for a null `count`.
[[nodiscard]] int U_Route6Count(unsigned* count, const char* ifName, bool skipLinkLocal, bool skipMulticast);

// The gateway of the default route (destination 0.0.0.0) of the interface as dotted text; an
// empty text and 0 when it has none. EWINVAL for a null or empty name or a buffer of fewer than 16
// bytes; errno when the table cannot be opened; EWREAD for a line of the interface without its
// two addresses.
[[nodiscard]] int U_RouteGetDefaultGatewayNG(const char* ifName, char* buf, size_t bufSz);

// ---- changing the tables ------------------------------------------------------------------------

// Adds an IPv4 route; `gateway` may be null; `mtu` above 0 is set, 0 or -1 sets none.
[[nodiscard]] int U_Route4AddEx(const struct in_addr* dest, uint8_t prefixSz, const struct in_addr* gateway,
                                const char* ifName, int mtu);
[[nodiscard]] int U_Route4Del(const struct in_addr* dest, uint8_t prefixSz, const char* ifName);

// Adds an IPv6 route; `nextHop` and `proto` may be null; `mtu` and `metric` above 0 are set. A
// next hop equal to the destination is not written.
[[nodiscard]] int U_Route6AddEx(const struct in6_addr* dest, uint8_t prefixSz, const struct in6_addr* nextHop,
                                const char* ifName, int mtu, int metric, const char* proto);
[[nodiscard]] int U_Route6Del(const struct in6_addr* dest, uint8_t prefixSz, const char* ifName);

// Adds a route to an address text, optionally followed by "/" and a prefix: IPv6 when it holds
// ":" (prefix 128 by default), else IPv4 (prefix 32 by default); no gateway, no metric. A text
// that is not an address gives EWMALFORMED and a bad prefix EWINVAL or EWRANGE, and nothing runs.
[[nodiscard]] int U_RouteAddEx(const char* dest, const char* ifName, int mtu);
