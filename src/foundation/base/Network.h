// Network interfaces, name resolution and DNS settings: the state and addresses of an interface
// (through the interface queries of NetworkControl.h), resolver files ("nameserver" and "options" lines of the resolv.conf
// form) written and read at the paths the callers give, the resolver reload, and host names
// resolved to IPv4 addresses.
//
// Nothing here keeps state. Writers of one resolver file are serialised by their callers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

constexpr unsigned U_DNS_CONF_NAMESERVERS = 3;
constexpr size_t U_DNS_CONF_NAMESERVER_SZ = 16;

// Resolver settings.
struct U_DnsConf {
    char nameservers[U_DNS_CONF_NAMESERVERS][U_DNS_CONF_NAMESERVER_SZ]; // IPv4 texts; "" is a free slot
    uint16_t timeout;                                                   // "timeout:" in seconds; 0: not written
    uint16_t attempts;                                                  // "attempts:"; 0: not written
    bool rotate;                                                        // "rotate"
};

// What one interface looks like; texts are empty when the interface has no such value.
struct U_NetworkInterfaceInfos {
    char name[16];
    bool upAndRunning; // IFF_UP and IFF_RUNNING both set
    char ip[16];       // IPv4 address
    char netmask[16];  // IPv4 netmask
    char mac[18];      // "00:1A:2B:3C:4D:5E", empty when unknown or all zero
};

// ---- interfaces -------------------------------------------------------------------------------
// Interface names are checked with U_NetIfNameIsValid (EWINVAL otherwise). Under a sandbox root
// that stands in for the board's interfaces, the records of NetworkControl.h are read (the layer
// chosen there).

// True when the interface exists and is both up and running (has a carrier); false otherwise
// with *err (may be null) 0, EWINVAL for a null or invalid name, or errno (ENODEV for an unknown
// interface).
bool U_NetworkInterfaceIsAvailable(const char* ifName, int* err);

// Fills the record: 0; EWINVAL for a null argument or an invalid name; the status of
// U_NetIfGetInfosEx for the state and hardware address (ENODEV for an unknown interface). The
// IPv4 address and netmask are the interface's first address (U_NetIfGetIn4Addrs); they and the
// hardware address are left empty when the interface has none.
[[nodiscard]] int U_NetworkInterfaceGetInfos(const char* ifName, U_NetworkInterfaceInfos* out);

// ---- DNS settings -----------------------------------------------------------------------------

// Makes the process's resolver read its configuration again (res_init). Always 0.
[[nodiscard]] int U_SystemDnsReload();

// Puts `ip` into the first free slot: 0; EWINVAL for a null or empty argument; EWBUF2SHORT when the text
// is longer than 15 characters (nothing is stored); EWFULL when the three slots are taken.
[[nodiscard]] int U_DnsConfAddDns(U_DnsConf* conf, const char* ip);

// Writes the resolver file: an optional "# <comment>" line (line breaks in the comment become
// blanks), a "nameserver <ip>" line per filled slot and, when any option is set, one "options"
// line ("options timeout:2 attempts:3 rotate"). The file is replaced atomically: a failure leaves
// the old file whole. A slot that is not an IPv4 address is left out and gives EWMALFORMED, the rest
// of the file is written all the same. 0; EWMALFORMED; EWINVAL for a null record or a null or empty
// path; the write's status. With `reload` and a result of 0 the resolver is reloaded.
[[nodiscard]] int U_SystemDnsSetConfEx(const U_DnsConf* conf, const char* comment, const char* filePath, bool reload);

// Reads a resolver file into the record (cleared first): the first three "nameserver" words of
// at most 15 characters (longer ones are skipped), and "timeout:", "attempts:" and "rotate" of
// "options" lines; comment lines ("#") and all other lines are ignored. A value that is not a
// number from 0 to 65535 stores 65535 and an empty one leaves 0, both asserted. 0; EWINVAL for a
// null record or a null or empty path; the open status (ENOENT...); EWREAD on a read error.
[[nodiscard]] int U_SystemDnsGetConfEx(U_DnsConf* conf, const char* filePath);

// ---- name resolution ----------------------------------------------------------------------------
// Safe from any thread. A dotted IPv4 address is taken as it is, without resolving. Resolver
// failures: errno for EAI_SYSTEM, 85000 minus the negative getaddrinfo code (EAI_NONAME gives
// 85002, EAI_AGAIN 85003), a positive code as it is.

// Resolves to at most `count` distinct IPv4 addresses (network order) in the resolver's order.
// 0 with *found the number stored; EWBUF2SHORT with *found = count when there were more; EWINVAL for a
// null or empty name, null outputs or a count of 0.
[[nodiscard]] int U_GetHostByName4(const char* name, in_addr_t* addrs, unsigned count, unsigned* found);

// The first IPv4 address of the name as text. 0; EWINVAL for a null or empty name, a null buffer
// or `bufSz` below U_IP4ADDR_BUF_SZ; the resolver failures above; EWMALFORMED when the address cannot
// be written.
[[nodiscard]] int U_GetHostByNameSimple(const char* name, char* buf, size_t bufSz);
