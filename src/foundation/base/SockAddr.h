// Text and binary forms of network addresses: IPv4 and IPv6 addresses, network addresses with a
// prefix length ("10.0.0.0/8"), IPv6 socket addresses with an interface scope ("fe80::1%eth0"),
// the same-subnet test of two IPv4 addresses, and 48-bit MAC addresses.
//
// The binary forms are the system's (struct in_addr, in6_addr, sockaddr_in, sockaddr_in6, in
// network byte order). Nothing here keeps state; every function may be called from any thread.
// Null pointers, buffers below the stated sizes and a wrong address family are broken
// preconditions: they are asserted and then answered with EWINVAL, a null text or false.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"

constexpr size_t U_IP4ADDR_BUF_SZ = 16; // "255.255.255.255" and its NUL
constexpr size_t U_IP6ADDR_BUF_SZ = 46; // INET6_ADDRSTRLEN
constexpr size_t U_MAC48_ADDR_SZ = 6;
constexpr size_t U_MAC48_STR_BUF_SZ = 18; // "00:1A:2B:3C:4D:5E" and its NUL

// A network address and its prefix length.
struct U_NetAddr4 {
    struct in_addr addr;
    uint8_t prefixSz;
};

struct U_NetAddr6 {
    struct in6_addr addr;
    uint8_t prefixSz;
};

// True for a name that may be handed to the system as an interface name: 1 to 15 characters of
// letters, digits, "_", ".", ":" and "-", not beginning with "-" (it would read as an option on a
// command line), and none of "all" and "default" (the kernel's per-family setting folders) or
// "." and ".." (path elements). Every function that puts a caller's interface name into a
// request or a path checks it with this first and answers EWINVAL otherwise.
bool U_NetIfNameIsValid(const char* ifName);

// ---- network addresses with a prefix ----------------------------------------------------------
// The text is an address, optionally followed by "/" and a decimal prefix length. `prefixSz` is
// written only when the text carries a prefix, so the caller puts its default there first. 0;
// EWINVAL for a null argument, a prefix that is not a plain decimal number, or one above the
// family's width (32 or 128); EWRANGE for a prefix above 255; on these prefix failures `prefixSz`
// holds 255 and the address is not read. EWMALFORMED when the address part is not an address of the
// family (or too long to be one); errno when the conversion itself fails.

[[nodiscard]] int U_NetAddr4Init2(U_NetAddr4* addr, const char* text);
[[nodiscard]] int U_NetAddr6Init2(U_NetAddr6* addr, const char* text);

// ---- IPv6 socket addresses with a scope -----------------------------------------------------

// Fills an IPv6 socket address from an address text, optionally followed by "%" and an interface
// name that gives the scope id (0 without "%"); port in host order, flow information 0. `ifName`
// (may be null) gets a pointer into the text just after "%", or null when there is none. 0; EWINVAL
// for a null argument or an invalid interface name; errno of the interface lookup (ENODEV for an
// unknown interface); EWMALFORMED or errno for the address part as U_NetAddr6Init2.
[[nodiscard]] int U_SockAddr6Init3(struct sockaddr_in6* addr, const char* ipWithScope, uint16_t port,
                                   const char** ifName);

// The address text, followed by "%" and the interface name when the scope id is not 0. `bufSz`
// must be at least U_IP6ADDR_BUF_SZ. `buf`, or null when the text or the interface name cannot be
// produced, or when fewer than IF_NAMESIZE bytes would remain for the name after the "%".
const char* U_SockAddr6GetIpIfName(const struct sockaddr_in6* addr, char* buf, size_t bufSz);

// The address part of an IPv6 socket address as text (bufSz at least U_IP6ADDR_BUF_SZ), or null.
const char* U_SockAddr6GetIP(const struct sockaddr_in6* addr, char* buf, size_t bufSz);
// The name of the interface of the scope id (bufSz at least IF_NAMESIZE), or null when the scope
// id is 0 or names no interface.
const char* U_SockAddr6GetIfName(const struct sockaddr_in6* addr, char* buf, size_t bufSz);

// ---- subnets ----------------------------------------------------------------------------------

// True when `ip` and `addr` are equal under `netmask` (three IPv4 texts). An IPv6 `ip` (one
// holding ":") gives false with status 0. The texts are converted in the order addr, netmask,
// ip; the first failure gives false with EWMALFORMED (not an address) or errno. `err` may be null.
bool U_IsLocalAddr(const char* addr, const char* ip, const char* netmask, int* err);

// ---- MAC addresses ----------------------------------------------------------------------------

// Writes "%02X:%02X:%02X:%02X:%02X:%02X" and returns `buf`; null for a null pointer, a `macSz`
// other than 6 or a `bufSz` below U_MAC48_STR_BUF_SZ.
const char* U_Mac48AddrToStr(const uint8_t* mac, size_t macSz, char* buf, size_t bufSz);

// Reads "xx:xx:xx:xx:xx:xx" (hexadecimal digits of either case) into the first 6 bytes of `mac`,
// which is zeroed over `macSz` bytes first. 0; EWINVAL for a null argument or `macSz` below 6;
// EWMALFORMED for any other text (then `mac` stays zeroed).
[[nodiscard]] int U_Mac48AddrInit(uint8_t* mac, size_t macSz, const char* text);

// ---- inline helpers -------------------------------------------------------------------------

// inet_pton: 0; EWMALFORMED when the text is not an address of the family; errno when the call fails;
// EWINVAL for a null argument.
[[nodiscard]] inline int U_In4AddrInit(struct in_addr* addr, const char* ip) {
    if (addr == nullptr || ip == nullptr) {
        U_ASSERT(addr != nullptr && ip != nullptr);
        return EWINVAL;
    }
    int r = inet_pton(AF_INET, ip, addr);
    return r == 1 ? 0 : r == 0 ? EWMALFORMED : errno;
}

[[nodiscard]] inline int U_In6AddrInit(struct in6_addr* addr, const char* ip) {
    if (addr == nullptr || ip == nullptr) {
        U_ASSERT(addr != nullptr && ip != nullptr);
        return EWINVAL;
    }
    int r = inet_pton(AF_INET6, ip, addr);
    return r == 1 ? 0 : r == 0 ? EWMALFORMED : errno;
}

inline bool U_In4AddrIsStrValid(const char* ip) {
    struct in_addr addr;
    return ip != nullptr && inet_pton(AF_INET, ip, &addr) == 1;
}

// inet_ntop into a buffer of at least U_IP4ADDR_BUF_SZ; `buf`, or null.
inline const char* U_In4AddrToStr(const struct in_addr* addr, char* buf, size_t bufSz) {
    if (addr == nullptr || buf == nullptr || bufSz < U_IP4ADDR_BUF_SZ) {
        U_ASSERT(addr != nullptr && buf != nullptr && bufSz >= U_IP4ADDR_BUF_SZ);
        return nullptr;
    }
    return inet_ntop(AF_INET, addr, buf, static_cast<socklen_t>(bufSz));
}

// inet_ntop into a buffer of at least U_IP6ADDR_BUF_SZ; `buf`, or null.
inline const char* U_In6AddrToStr(const struct in6_addr* addr, char* buf, size_t bufSz) {
    if (addr == nullptr || buf == nullptr || bufSz < U_IP6ADDR_BUF_SZ) {
        U_ASSERT(addr != nullptr && buf != nullptr && bufSz >= U_IP6ADDR_BUF_SZ);
        return nullptr;
    }
    return inet_ntop(AF_INET6, addr, buf, static_cast<socklen_t>(bufSz));
}

inline bool U_In4AddrAreEqual(const struct in_addr* addr1, const struct in_addr* addr2) {
    return addr1->s_addr == addr2->s_addr;
}

// The address is not 0.0.0.0.
inline bool U_In4AddrIsSpecified(const struct in_addr* addr) {
    return addr->s_addr != INADDR_ANY;
}

// The prefix length of a netmask: 0 for 0.0.0.0, else 33 minus the position (1 to 32) of the
// lowest set bit of the mask in host order (255.255.255.0 gives 24).
inline unsigned U_In4AddrGetNetmaskSz(const struct in_addr* netmask) {
    uint32_t mask = ntohl(netmask->s_addr);
    return mask == 0 ? 0u : 33u - static_cast<unsigned>(__builtin_ffs(static_cast<int>(mask)));
}

// Both addresses are equal under the mask of `prefixSz` leading one bits (0: always, 32: equal
// addresses). A prefix above 32 is asserted and gives false.
inline bool U_In4AddrAreInSameNetwork(const struct in_addr* addr1, const struct in_addr* addr2, unsigned prefixSz) {
    if (prefixSz > 32) {
        U_ASSERT(prefixSz <= 32);
        return false;
    }
    uint32_t mask = prefixSz == 0 ? 0u : ~uint32_t{0} << (32 - prefixSz);
    return (ntohl(addr1->s_addr) & mask) == (ntohl(addr2->s_addr) & mask);
}

// The address part of an IPv4 socket address as text (bufSz at least U_IP4ADDR_BUF_SZ), or null.
inline const char* U_SockAddr4GetIP(const struct sockaddr_in* addr, char* buf, size_t bufSz) {
    if (addr == nullptr || addr->sin_family != AF_INET) {
        U_ASSERT(addr != nullptr && addr->sin_family == AF_INET);
        return nullptr;
    }
    return U_In4AddrToStr(&addr->sin_addr, buf, bufSz);
}

// The port in host order; 0 for a null address or another family.
inline uint16_t U_SockAddr4GetPort(const struct sockaddr_in* addr) {
    if (addr == nullptr || addr->sin_family != AF_INET) {
        U_ASSERT(addr != nullptr && addr->sin_family == AF_INET);
        return 0;
    }
    return ntohs(addr->sin_port);
}
