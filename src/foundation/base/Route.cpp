#include "foundation/base/Route.h"

#include "foundation/base/Binary.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Process.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/ToolCommand.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kRouteFile = "/proc/net/route";
constexpr const char* kRoute6File = "/proc/net/ipv6_route";
constexpr const char* kIpTool = "/sbin/ip";
constexpr size_t kLineSz = 256;
constexpr size_t kMaxCommandLen = 255;

// ---- running the tool ---------------------------------------------------------------------------

// A routing protocol name as the tool knows them ("static", "boot", "kernel"...): lower-case
// letters and digits only, so that it can never read as an option or another keyword's value.
bool IsProtocolNameValid(const char* proto) {
    if (*proto == '\0')
        return false;
    for (const char* p = proto; *p != '\0'; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')))
            return false;
    }
    return true;
}

// The route change common to both families: dest and gateway point at an in_addr or an in6_addr.
int RouteCtlWithIpTool(bool add, int family, const void* dest, uint8_t prefixSz, const void* gateway,
                       const char* ifName, int mtu, int metric, const char* proto) {
    unsigned width = family == AF_INET ? 32u : 128u;
    if (dest == nullptr || !U_NetIfNameIsValid(ifName) || prefixSz > width)
        return EWINVAL;
    if (proto != nullptr && !IsProtocolNameValid(proto))
        return EWINVAL;
    char destText[U_IP6ADDR_BUF_SZ];
    if (inet_ntop(family, dest, destText, sizeof destText) == nullptr)
        return errno;

    U_ToolCommand cmd(kIpTool, kMaxCommandLen);
    cmd.Add("route");
    cmd.Add(add ? "add" : "del");
    cmd.Addf("%s/%u", destText, static_cast<unsigned>(prefixSz));
    cmd.Add("dev");
    cmd.Add(ifName);
    if (gateway != nullptr) {
        // An IPv6 next hop equal to the destination is the destination reached on the link.
        bool sameAsDest = family == AF_INET6 && memcmp(gateway, dest, sizeof(struct in6_addr)) == 0;
        if (!sameAsDest) {
            char gatewayText[U_IP6ADDR_BUF_SZ];
            if (inet_ntop(family, gateway, gatewayText, sizeof gatewayText) == nullptr)
                return errno;
            cmd.Add("via");
            cmd.Add(gatewayText);
        }
    }
    if (mtu > 0) {
        cmd.Add("mtu");
        cmd.Addf("%d", mtu);
    }
    if (metric > 0) {
        cmd.Add("metric");
        cmd.Addf("%d", metric);
    }
    if (proto != nullptr) {
        cmd.Add("proto");
        cmd.Add(proto);
    }
    return cmd.Run(U_ERR_BAND_IP, 0);
}

// ---- reading the tables -------------------------------------------------------------------------

// Opens a table file of the board for reading.
FILE* OpenTable(const char* path, int* err) {
    char full[U_FILE_PATH_MAX];
    *err = U_BoardPath(full, sizeof full, path);
    if (*err != 0)
        return nullptr;
    return U_fOpen(full, U_FOPEN_READ, err);
}

// Reads the next line into buf without its line end: 0, 30101 at the end, 30102 on a read error.
int ReadLine(FILE* f, char (&buf)[kLineSz]) {
    int err = U_fReadNextLine(f, buf, sizeof buf);
    if (err != 0)
        return err;
    U_StrTrimEndLine(buf, strlen(buf));
    return 0;
}

// Splits the line in place at any of the separators (runs of them count as one); returns the
// number of fields found, at most `max`.
unsigned SplitFields(char* line, const char* separators, char** fields, unsigned max) {
    unsigned n = 0;
    char* p = line;
    while (n < max) {
        p += strspn(p, separators);
        if (*p == '\0')
            break;
        fields[n++] = p;
        p += strcspn(p, separators);
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    return n;
}

// Exactly `size` bytes written as 2 * size hexadecimal digits.
int ReadHexBytes(const char* text, void* out, size_t size) {
    if (strlen(text) != 2 * size)
        return EWMALFORMED;
    size_t n = 0;
    int err = U_HexaStrToBinBuffer(text, out, size, &n);
    if (err != 0)
        return err == EWINVAL ? EWMALFORMED : err;
    return n == size ? 0 : EWMALFORMED;
}

// An IPv4 address of "/proc/net/route": the 32-bit value of the address as it lies in memory,
// printed as a number of the host's byte order.
int ReadRouteAddr4(const char* text, struct in_addr* addr) {
    uint8_t bytes[4];
    int err = ReadHexBytes(text, bytes, sizeof bytes);
    if (err != 0)
        return err;
    addr->s_addr = U_BinBufferReadW32(bytes, sizeof bytes, U_ENDIANNESS_BIG, &err);
    return err;
}

void CopyIfName(char (&dst)[U_ROUTE_IFNAME_SZ], const char* src) {
    memset(dst, 0, sizeof dst);
    strncpy(dst, src, sizeof dst - 1);
}

bool MatchesIf(const char* filter, const char* name) {
    return filter == nullptr || filter[0] == '\0' || strcmp(filter, name) == 0;
}

// Columns of "/proc/net/route".
enum { kR4If, kR4Dest, kR4Gateway, kR4Flags, kR4RefCnt, kR4Use, kR4Metric, kR4Mask, kR4Fields };

int Route4Walk(U_Route4* routes, unsigned max, unsigned* count, const char* ifName) {
    int err = 0;
    FILE* f = OpenTable(kRouteFile, &err);
    if (f == nullptr)
        return err;
    char line[kLineSz];
    err = ReadLine(f, line); // the header
    while (err == 0) {
        err = ReadLine(f, line);
        if (err != 0)
            break;
        char* fields[kR4Fields];
        unsigned n = SplitFields(line, "\t ", fields, kR4Fields);
        if (n == 0)
            continue; // a blank line
        if (n < kR4Fields) {
            err = EWMALFORMED;
            break;
        }
        if (!MatchesIf(ifName, fields[kR4If]))
            continue;
        if (*count == max) {
            err = EWBUF2SHORT;
            break;
        }
        U_Route4 route;
        memset(&route, 0, sizeof route);
        struct in_addr mask;
        err = ReadRouteAddr4(fields[kR4Dest], &route.dest);
        if (err == 0)
            err = ReadRouteAddr4(fields[kR4Gateway], &route.gateway);
        if (err == 0)
            err = ReadRouteAddr4(fields[kR4Mask], &mask);
        if (err != 0)
            break;
        route.prefixSz = static_cast<uint8_t>(U_In4AddrGetNetmaskSz(&mask));
        CopyIfName(route.ifName, fields[kR4If]);
        routes[(*count)++] = route;
    }
    fclose(f);
    return err == EWEOF ? 0 : err;
}

// Columns of "/proc/net/ipv6_route".
enum {
    kR6Dest,
    kR6DestPrefix,
    kR6Src,
    kR6SrcPrefix,
    kR6NextHop,
    kR6Metric,
    kR6RefCnt,
    kR6Use,
    kR6Flags,
    kR6If,
    kR6Fields
};

struct Route6Filter {
    const char* ifName;
    const struct in6_addr* dest;
    uint8_t prefixSz;
    bool skipLinkLocal;
    bool skipMulticast;
};

bool Route6Counts(const Route6Filter& filter, const struct in6_addr& dest, uint8_t prefixSz) {
    if (filter.dest != nullptr && (memcmp(&dest, filter.dest, sizeof dest) != 0 || prefixSz != filter.prefixSz))
        return false;
    if (filter.skipLinkLocal && dest.s6_addr[0] == 0xfe && (dest.s6_addr[1] & 0xc0) == 0x80)
        return false;
    if (filter.skipMulticast && dest.s6_addr[0] == 0xff)
        return false;
    return true;
}

// The walk common to the IPv6 readers: `routes` may be null (count only); with `stopWhenFull`
// the walk ends with 0 once `max` routes are counted, else a further route gives 30070.
int Route6Walk(U_Route6* routes, unsigned max, unsigned* count, bool stopWhenFull, const Route6Filter& filter) {
    int err = 0;
    FILE* f = OpenTable(kRoute6File, &err);
    if (f == nullptr)
        return err;
    char line[kLineSz];
    for (;;) {
        err = ReadLine(f, line);
        if (err != 0)
            break;
        char* fields[kR6Fields];
        unsigned n = SplitFields(line, " \t", fields, kR6Fields);
        if (n == 0)
            continue; // a blank line
        if (n < kR6Fields) {
            err = EWMALFORMED;
            break;
        }
        if (!MatchesIf(filter.ifName, fields[kR6If]))
            continue;
        struct in6_addr dest;
        uint8_t prefixSz = 0;
        err = ReadHexBytes(fields[kR6Dest], &dest, sizeof dest);
        if (err == 0)
            err = ReadHexBytes(fields[kR6DestPrefix], &prefixSz, 1);
        if (err != 0)
            break;
        if (!Route6Counts(filter, dest, prefixSz))
            continue;
        struct in6_addr nextHop;
        err = ReadHexBytes(fields[kR6NextHop], &nextHop, sizeof nextHop);
        if (err != 0)
            break;
        if (*count == max) {
            err = EWBUF2SHORT;
            break;
        }
        if (routes != nullptr) {
            U_Route6& route = routes[*count];
            memset(&route, 0, sizeof route);
            route.dest = dest;
            route.prefixSz = prefixSz;
            route.nextHop = nextHop;
            CopyIfName(route.ifName, fields[kR6If]);
        }
        ++*count;
        if (stopWhenFull && *count == max)
            break;
    }
    fclose(f);
    return err == EWEOF ? 0 : err;
}

} // namespace

// ---- reading the tables -------------------------------------------------------------------------

int U_Route4GetTable(U_Route4* routes, unsigned max, unsigned* count, const char* ifName) {
    if (count != nullptr)
        *count = 0;
    if (routes == nullptr || max == 0 || count == nullptr)
        return EWINVAL;
    return Route4Walk(routes, max, count, ifName);
}

int U_Route6GetTable(U_Route6* routes, unsigned max, unsigned* count, const char* ifName) {
    if (count != nullptr)
        *count = 0;
    if (routes == nullptr || max == 0 || count == nullptr)
        return EWINVAL;
    return Route6Walk(routes, max, count, false, Route6Filter{ifName, nullptr, 0, false, false});
}

int U_Route6GetFirst(U_Route6* route, const char* ifName, const struct in6_addr* dest, uint8_t prefixSz) {
    if (route == nullptr)
        return EWINVAL;
    unsigned count = 0;
    int err = Route6Walk(route, 1, &count, true, Route6Filter{ifName, dest, prefixSz, false, false});
    if (err != 0)
        return err;
    return count == 0 ? EWNODATA : 0;
}

int U_Route6Count(unsigned* count, const char* ifName, bool skipLinkLocal, bool skipMulticast) {
    if (count == nullptr)
        return EWINVAL;
    *count = 0;
    return Route6Walk(nullptr, UINT_MAX, count, false, Route6Filter{ifName, nullptr, 0, skipLinkLocal, skipMulticast});
}

int U_RouteGetDefaultGatewayNG(const char* ifName, char* buf, size_t bufSz) {
    if (buf != nullptr && bufSz > 0)
        buf[0] = '\0';
    if (ifName == nullptr || ifName[0] == '\0' || buf == nullptr || bufSz < U_IP4ADDR_BUF_SZ)
        return EWINVAL;
    int err = 0;
    FILE* f = OpenTable(kRouteFile, &err);
    if (f == nullptr)
        return err;
    char line[kLineSz];
    err = ReadLine(f, line); // the header
    while (err == 0) {
        err = ReadLine(f, line);
        if (err != 0)
            break;
        char* fields[kR4Gateway + 1];
        unsigned n = SplitFields(line, "\t ", fields, kR4Gateway + 1);
        if (n == 0 || strcmp(fields[kR4If], ifName) != 0)
            continue;
        struct in_addr dest, gateway;
        if (n < kR4Gateway + 1 || ReadRouteAddr4(fields[kR4Dest], &dest) != 0 ||
            ReadRouteAddr4(fields[kR4Gateway], &gateway) != 0) {
            err = EWREAD;
            break;
        }
        if (dest.s_addr == INADDR_ANY) {
            if (U_In4AddrToStr(&gateway, buf, bufSz) == nullptr) {
                buf[0] = '\0';
                err = EWMALFORMED;
            }
            break;
        }
    }
    fclose(f);
    return err == EWEOF ? 0 : err;
}

// ---- changing the tables ------------------------------------------------------------------------

int U_Route4AddEx(const struct in_addr* dest, uint8_t prefixSz, const struct in_addr* gateway, const char* ifName,
                  int mtu) {
    return RouteCtlWithIpTool(true, AF_INET, dest, prefixSz, gateway, ifName, mtu, -1, nullptr);
}

int U_Route4Del(const struct in_addr* dest, uint8_t prefixSz, const char* ifName) {
    return RouteCtlWithIpTool(false, AF_INET, dest, prefixSz, nullptr, ifName, -1, -1, nullptr);
}

int U_Route6AddEx(const struct in6_addr* dest, uint8_t prefixSz, const struct in6_addr* nextHop, const char* ifName,
                  int mtu, int metric, const char* proto) {
    return RouteCtlWithIpTool(true, AF_INET6, dest, prefixSz, nextHop, ifName, mtu, metric, proto);
}

int U_Route6Del(const struct in6_addr* dest, uint8_t prefixSz, const char* ifName) {
    return RouteCtlWithIpTool(false, AF_INET6, dest, prefixSz, nullptr, ifName, -1, -1, nullptr);
}

int U_RouteAddEx(const char* dest, const char* ifName, int mtu) {
    if (dest == nullptr || dest[0] == '\0' || !U_NetIfNameIsValid(ifName))
        return EWINVAL;
    if (strchr(dest, ':') != nullptr) {
        U_NetAddr6 addr;
        addr.prefixSz = 128;
        int err = U_NetAddr6Init2(&addr, dest);
        if (err != 0)
            return err;
        return U_Route6AddEx(&addr.addr, addr.prefixSz, nullptr, ifName, mtu, -1, nullptr);
    }
    U_NetAddr4 addr;
    addr.prefixSz = 32;
    int err = U_NetAddr4Init2(&addr, dest);
    if (err != 0)
        return err;
    return U_Route4AddEx(&addr.addr, addr.prefixSz, nullptr, ifName, mtu);
}
