// Control of the board's network interfaces: IPv4 and IPv6 addresses of an interface, link and
// interface state, MAC address and traffic counters, kernel switches through "/sbin/sysctl",
// IPv6-in-IPv6 tunnels and tun interfaces, NAT masquerading and a forwarding filter through
// "/usr/sbin/iptables", and reachability tests with "/bin/ping" and "/bin/ping6".
//
// Every tool runs through the process layer as an argument vector, one argument per value, and
// is waited for. Before anything runs, interface names are checked with U_NetIfNameIsValid and a
// packet source must be an IPv4 address or network ("10.0.0.0/8"): anything else gives EWINVAL.
// A command that would be longer than its limit when written as one line (255 characters; 127
// for the iptables listing and flush, the address flush, the link and the ping commands) gives
// EWBUF2SHORT and nothing runs; a failure to run gives the process layer's status. A tool's exit status
// other than 0 is moved into its band: "/sbin/ip" 70000, "/sbin/sysctl" 72000,
// "/usr/sbin/iptables" 75000, "/bin/ping" 77000, "/bin/ping6" 71000 (a tool ended by a signal
// counts as status 255).
//
// Files of the kernel ("/proc/net/dev", "/sys/class/net", "/dev/net/tun") are board paths.
// Nothing here keeps state; callers serialise the changes of one interface.
//
// A development machine standing in for the board has interfaces of its own, which are not the
// board's: under a sandbox root that holds the folder "/sandbox/net", the board's interfaces are
// the records of that folder, kept by the board's stand-ins of "/sbin/ip" and of its networking
// service, and the machine's own are never read. A record is a file named after the interface,
// one "<key> <value>" line each: "link up" or "link down" (an up link has a carrier), "mac
// 02:00:5E:10:00:A0", and an "inet 127.0.1.12/24" or "inet6 fd00::12/64" line per address, in
// the order they are listed. An interface without a record does not exist (ENODEV). The
// addresses, the state and the MAC address (U_NetIfGetIn4Addrs, U_NetIfGetIn6Addrs,
// U_NetIfGetInfosEx and what is built on it, U_NetIfGetInfosByHwAddr) are read there, and so is
// whether a tunnel or tun interface exists; a record that cannot be read gives EWMALFORMED.
// Which of the two answers is chosen once, at start (U_NetIfChooseLayer), not at each query.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// One address of an interface with its prefix length.
struct U_NetIfIn4Addr {
    struct in_addr addr;
    uint8_t prefixSz;
};

struct U_NetIfIn6Addr {
    struct in6_addr addr;
    uint8_t prefixSz;
};

struct U_NetIfInfos {
    char name[16];
    bool up;      // IFF_UP
    bool running; // IFF_RUNNING
    char mac[18]; // "%02X:%02X:%02X:%02X:%02X:%02X", empty when unknown or all zero
};

// The counters of one interface's line of "/proc/net/dev".
struct U_NetIfStats {
    uint64_t rxPackets;
    uint64_t txPackets;
    uint64_t rxBytes;
    uint64_t txBytes;
    uint32_t rxErrors;
    uint32_t txErrors;
    uint32_t rxDropped;
    uint32_t txDropped;
    uint32_t multicast;
    uint32_t rxCompressed;
    uint32_t txCompressed;
    uint32_t collisions;
    uint32_t rxFrameErrors;
    uint32_t rxFifoErrors;
    uint32_t txCarrierErrors;
    uint32_t txFifoErrors;
};

// What U_NetIfGetInfosEx asks for.
constexpr unsigned U_NETIF_INFOS_STATE = 1; // up and running (SIOCGIFFLAGS)
constexpr unsigned U_NETIF_INFOS_MAC = 2;   // MAC address (SIOCGIFHWADDR)

// The only interface type of U_NetIfGetInfosByTypeEx.
constexpr unsigned U_NETIF_TYPE_ETHERNET = 0;

// ---- the layer that answers the interface queries ---------------------------------------------

// Chooses, from the board root in force, who answers the queries of the interfaces' addresses,
// state and MAC address: the records of the sandbox when the sandbox root holds their folder, the
// system otherwise. true when the records were chosen. Made on first use, and again by each call:
// the start calls it before any thread, and a test that lays the records out (or takes them
// away) calls it to start over; a folder laid out or removed later changes nothing until then.
bool U_NetIfChooseLayer();

// ---- addresses of an interface ------------------------------------------------------------------

// Lists the interface's IPv4 (IPv6) addresses with their prefix lengths, in the order the system
// lists them. 0; EWINVAL for a missing argument, an invalid name or `max` 0; EWBUF2SHORT with *count =
// `max` when the interface has more; errno of getifaddrs.
[[nodiscard]] int U_NetIfGetIn4Addrs(const char* ifName, U_NetIfIn4Addr* addrs, unsigned max, unsigned* count);
[[nodiscard]] int U_NetIfGetIn6Addrs(const char* ifName, U_NetIfIn6Addr* addrs, unsigned max, unsigned* count);

// "/sbin/ip -4|-6 addr add|del <addr>/<prefix> dev <if>". EWINVAL also for a prefix wider than the
// address.
[[nodiscard]] int U_NetIfAddIn4Addr(const char* ifName, const struct in_addr* addr, uint8_t prefixSz);
[[nodiscard]] int U_NetIfDelIn4Addr(const char* ifName, const struct in_addr* addr, uint8_t prefixSz);
[[nodiscard]] int U_NetIfAddIn6Addr(const char* ifName, const struct in6_addr* addr, uint8_t prefixSz);
[[nodiscard]] int U_NetIfDelIn6Addr(const char* ifName, const struct in6_addr* addr, uint8_t prefixSz);

// "/sbin/ip -4 addr flush dev <if>", its error output discarded.
[[nodiscard]] int U_NetIfDelAll4Addrs(const char* ifName);

// ---- link and interface state -------------------------------------------------------------------

// "/sbin/ip link set <if> up|down". After setting an interface down, an IPv6 address still on it
// is reported through the assertion output (the result is unchanged).
[[nodiscard]] int U_NetIfSetState(const char* ifName, bool up);

// An mtu above 0: "/sbin/ip link set <if> mtu <n>"; a hop limit above 0: the interface's IPv6
// "hop_limit" switch; with `noRouterAdvertisements`: its "router_solicitations", then its
// "accept_ra" switch set to 0. Every step is made; the first failure is returned. A "." of the
// interface name is written "/" in the switch's key, as the tool wants it.
[[nodiscard]] int U_NetIfSetParamsIp6(const char* ifName, int mtu, int hopLimit, bool noRouterAdvertisements);

// Fills `out` (cleared first) with the name and what `what` asks for. 0; EWINVAL for a missing
// argument or an invalid name; EWBUF2SHORT for a name of 16 characters or more; errno of the socket or
// of the failing request (ENODEV for an unknown interface).
[[nodiscard]] int U_NetIfGetInfosEx(const char* ifName, unsigned what, U_NetIfInfos* out);

// The Ethernet interface number `index`: "eth<index>", or when that does not exist, the entry
// number `index` (from 0, in directory order) of "/sys/class/net" whose name begins with "en".
// As U_NetIfGetInfosEx; EWINVAL for another type; ENODEV when there is none.
[[nodiscard]] int U_NetIfGetInfosByTypeEx(unsigned type, unsigned index, unsigned what, U_NetIfInfos* out);

// The first non-loopback interface whose hardware address is exactly these bytes: *found true
// and `out` filled with the name, the state and, in `mac`, the raw address bytes (not text);
// *found false and 0 when there is none. EWINVAL for a missing argument or a size of 0 or above
// 18; errno of getifaddrs.
[[nodiscard]] int U_NetIfGetInfosByHwAddr(const uint8_t* hwAddr, size_t hwAddrSz, U_NetIfInfos* out, bool* found);

// *up = IFF_UP, through U_NetIfGetInfosEx.
[[nodiscard]] int U_NetIfGetState(const char* ifName, bool* up);

// The interface's counters (cleared first). 0; EWINVAL for a missing argument or an invalid name;
// EWNOTINIT when the interface has no line; EWMALFORMED for a line whose counters cannot be read; the open
// and read statuses.
[[nodiscard]] int U_NetIfGetStats(const char* ifName, U_NetIfStats* stats);

// ---- kernel switches ("/sbin/sysctl -q -w <key>=<value>") ---------------------------------------

// "net.ipv4.ip_forward" = 1 or 0.
[[nodiscard]] int U_SetSystemRoutingIp4(bool on);
// "net.ipv6.conf.all.forwarding" = 1 or 0.
[[nodiscard]] int U_SetSystemRoutingIp6(bool on);
// "net.ipv4.conf.all.arp_announce" = 0 (any) or 2, then, when that succeeded,
// "net.ipv4.conf.all.arp_ignore" = 0 (any) or 1.
[[nodiscard]] int U_SetSystemRespondingArpOnAnyInterface(bool any);

// ---- tunnels and virtual interfaces ---------------------------------------------------------------

// "/sbin/ip -6 tunnel add <if> mode any remote <remote> local <local> dev <localIf>"; EWALREADY when
// an interface of that name exists (nothing runs).
[[nodiscard]] int U_NetIfCreateTunnelIp6(const char* ifName, const struct in6_addr* remote,
                                         const struct in6_addr* local, const char* localIf);
// "/sbin/ip tunnel del <if>"; EWNOTINIT when there is no such interface.
[[nodiscard]] int U_NetIfDestroyTunnel(const char* ifName);

// Creates the tun interface when it does not exist ("/sbin/ip tuntap add mode tun dev <if> user
// <effective user>"; EWNOMEM when the user lookup cannot allocate, EWNODATA when the user has no
// entry). With `fd` also attaches to it: *fd is -1 first, then a close-on-exec descriptor of
// "/dev/net/tun" that carries the interface's packets without extra header. 0; EWINVAL for an
// empty or invalid name; errno of the open or of TUNSETIFF.
[[nodiscard]] int U_NetIfOpenVirtualOne(const char* ifName, int* fd);
// close: 0, errno, or EWINVAL for -1.
[[nodiscard]] int U_NetIfCloseHandle(int fd);

// ---- packet filter (IPv4) -------------------------------------------------------------------------

// "/usr/sbin/iptables -t nat|filter -L -n -v", output discarded: true for exit status 0; false
// for 3 and for any other status (the latter also reported through the assertion output) or when
// the tool cannot be run.
bool U_Nat4IsAvailable();
bool U_PacketFilter4IsAvailable();

// Table "nat", chain "POSTROUTING", target "MASQUERADE" for packets going out on `outIf` and,
// when given and not empty, coming from `source`. EWINVAL without `outIf`.
[[nodiscard]] int U_Nat4AddRule(const char* outIf, const char* source);

// Table "filter", chain "FORWARD": "ACCEPT" for packets coming in on `if1`, "ACCEPT" for those
// coming in on `if2`, "DROP" for all others, in this order, stopping at the first failure. EWINVAL
// unless both names are given.
[[nodiscard]] int U_PacketFilter4AddRestrictionToInterfaces(const char* if1, const char* if2);

// "/usr/sbin/iptables -t nat|filter -F".
[[nodiscard]] int U_Nat4DelAllRules();
[[nodiscard]] int U_PacketFilter4DelAllRules();

// ---- reachability -----------------------------------------------------------------------------------
// One echo request ("-n -q -c 1 -W <timeoutSec>", then " -s <payloadSz>" when it is not 0), the
// tool's output discarded. 0 when answered; EWTIMEDOUT for no answer within the time-out; another exit
// status in the tool's band; EWINVAL without `dest`, with a time-out of 0 or without `elapsedMs`.
// *elapsedMs gets the milliseconds the tool ran (monotonic), also when it failed.

// "/bin/ping ... [-I <src>] <dest>".
[[nodiscard]] int U_Ping(const struct in_addr* dest, const struct in_addr* src, unsigned payloadSz, unsigned timeoutSec,
                         int* elapsedMs);
// "/bin/ping6 ... <dest>[%<ifName>]".
[[nodiscard]] int U_Ping6(const struct in6_addr* dest, const char* ifName, unsigned payloadSz, unsigned timeoutSec,
                          int* elapsedMs);
// U_Ping6 with the address of `dest` and, when its scope id is not 0, the name of that interface
// (errno when the scope id names no interface).
[[nodiscard]] int U_Ping6_2(const struct sockaddr_in6* dest, unsigned payloadSz, unsigned timeoutSec, int* elapsedMs);
