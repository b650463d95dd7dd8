#include "foundation/base/SockAddr.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Binary.h"
#include "foundation/base/Convert.h"
#include "foundation/base/Strings.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// The 8-bit reader's failure value, kept in the prefix field after a refused prefix.
constexpr uint8_t kBadPrefix = 255;

// Separator positions of "xx:xx:xx:xx:xx:xx".
constexpr size_t kMacTextLen = 17;

bool IsDecimalDigits(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// Reads the prefix after "/" into *prefixSz: 0, 30003 or 30005 (then *prefixSz is 255).
int ReadPrefix(const char* text, unsigned maxPrefix, uint8_t* prefixSz) {
    // Only digits: the number reader would take "8 trailing words" or "+8" as well.
    if (!IsDecimalDigits(text)) {
        *prefixSz = kBadPrefix;
        return EWINVAL;
    }
    int err = 0;
    uint8_t value = U_StrToUInt8Radix(text, 10, &err);
    if (err != 0) {
        *prefixSz = kBadPrefix;
        return err;
    }
    // A prefix wider than the address would make every later mask computation wrong.
    if (value > maxPrefix) {
        *prefixSz = kBadPrefix;
        return EWINVAL;
    }
    *prefixSz = value;
    return 0;
}

// Copies the part of `text` before `end` (or all of it) into buf; false when it does not fit,
// so that a cut text can never read as another address.
bool CopyAddressPart(const char* text, const char* end, char (&buf)[U_IP6ADDR_BUF_SZ]) {
    size_t len = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
    if (len >= sizeof buf)
        return false;
    memcpy(buf, text, len);
    buf[len] = '\0';
    return true;
}

// The common part of U_NetAddr4Init2 and U_NetAddr6Init2.
int NetAddrInit2(int family, void* addr, uint8_t* prefixSz, const char* text) {
    const char* slash = strchr(text, '/');
    if (slash != nullptr) {
        int err = ReadPrefix(slash + 1, family == AF_INET ? 32u : 128u, prefixSz);
        if (err != 0)
            return err;
    }
    char buf[U_IP6ADDR_BUF_SZ];
    if (!CopyAddressPart(text, slash, buf))
        return EWMALFORMED;
    int r = inet_pton(family, buf, addr);
    return r == 1 ? 0 : r == 0 ? EWMALFORMED : errno;
}

} // namespace

bool U_NetIfNameIsValid(const char* ifName) {
    if (ifName == nullptr)
        return false;
    size_t len = strnlen(ifName, IF_NAMESIZE);
    if (len == 0 || len >= IF_NAMESIZE || ifName[0] == '-')
        return false;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(ifName[i]);
        if (!isalnum(c) && c != '_' && c != '.' && c != ':' && c != '-')
            return false;
    }
    for (const char* reserved : {"all", "default", ".", ".."}) {
        if (strcmp(ifName, reserved) == 0)
            return false;
    }
    return true;
}

int U_NetAddr4Init2(U_NetAddr4* addr, const char* text) {
    if (addr == nullptr || text == nullptr) {
        U_ASSERT(addr != nullptr && text != nullptr);
        return EWINVAL;
    }
    return NetAddrInit2(AF_INET, &addr->addr, &addr->prefixSz, text);
}

int U_NetAddr6Init2(U_NetAddr6* addr, const char* text) {
    if (addr == nullptr || text == nullptr) {
        U_ASSERT(addr != nullptr && text != nullptr);
        return EWINVAL;
    }
    return NetAddrInit2(AF_INET6, &addr->addr, &addr->prefixSz, text);
}

int U_SockAddr6Init3(struct sockaddr_in6* addr, const char* ipWithScope, uint16_t port, const char** ifName) {
    if (ifName != nullptr)
        *ifName = nullptr;
    if (addr == nullptr || ipWithScope == nullptr) {
        U_ASSERT(addr != nullptr && ipWithScope != nullptr);
        return EWINVAL;
    }
    memset(addr, 0, sizeof *addr);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(port);
    addr->sin6_flowinfo = 0;

    const char* percent = strchr(ipWithScope, '%');
    if (percent != nullptr) {
        const char* name = percent + 1;
        if (ifName != nullptr)
            *ifName = name;
        if (!U_NetIfNameIsValid(name))
            return EWINVAL;
        unsigned index = if_nametoindex(name);
        if (index == 0)
            return errno != 0 ? errno : ENODEV;
        addr->sin6_scope_id = index;
    }
    char buf[U_IP6ADDR_BUF_SZ];
    if (!CopyAddressPart(ipWithScope, percent, buf))
        return EWMALFORMED;
    int r = inet_pton(AF_INET6, buf, &addr->sin6_addr);
    return r == 1 ? 0 : r == 0 ? EWMALFORMED : errno;
}

const char* U_SockAddr6GetIP(const struct sockaddr_in6* addr, char* buf, size_t bufSz) {
    if (addr == nullptr || addr->sin6_family != AF_INET6) {
        U_ASSERT(addr != nullptr && addr->sin6_family == AF_INET6);
        return nullptr;
    }
    return U_In6AddrToStr(&addr->sin6_addr, buf, bufSz);
}

const char* U_SockAddr6GetIfName(const struct sockaddr_in6* addr, char* buf, size_t bufSz) {
    if (addr == nullptr || buf == nullptr || bufSz < IF_NAMESIZE || addr->sin6_family != AF_INET6) {
        U_ASSERT(addr != nullptr && buf != nullptr && bufSz >= IF_NAMESIZE && addr->sin6_family == AF_INET6);
        return nullptr;
    }
    if (addr->sin6_scope_id == 0)
        return nullptr;
    return if_indextoname(addr->sin6_scope_id, buf);
}

const char* U_SockAddr6GetIpIfName(const struct sockaddr_in6* addr, char* buf, size_t bufSz) {
    if (U_SockAddr6GetIP(addr, buf, bufSz) == nullptr)
        return nullptr;
    if (addr->sin6_scope_id == 0)
        return buf;
    size_t len = strlen(buf);
    // Room for "%" and a whole interface name with its NUL.
    if (bufSz - len - 1 < IF_NAMESIZE)
        return nullptr;
    if (if_indextoname(addr->sin6_scope_id, buf + len + 1) == nullptr) {
        buf[len] = '\0';
        return nullptr;
    }
    buf[len] = '%';
    return buf;
}

bool U_IsLocalAddr(const char* addr, const char* ip, const char* netmask, int* err) {
    int status = 0;
    bool local = false;
    if (addr == nullptr || ip == nullptr || netmask == nullptr) {
        U_ASSERT(addr != nullptr && ip != nullptr && netmask != nullptr);
        status = EWINVAL;
    } else if (strchr(ip, ':') == nullptr) {
        struct in_addr a, m, i;
        status = U_In4AddrInit(&a, addr);
        if (status == 0)
            status = U_In4AddrInit(&m, netmask);
        if (status == 0)
            status = U_In4AddrInit(&i, ip);
        local = status == 0 && (m.s_addr & i.s_addr) == (m.s_addr & a.s_addr);
    }
    if (err != nullptr)
        *err = status;
    return local;
}

const char* U_Mac48AddrToStr(const uint8_t* mac, size_t macSz, char* buf, size_t bufSz) {
    if (mac == nullptr || buf == nullptr || macSz != U_MAC48_ADDR_SZ || bufSz < U_MAC48_STR_BUF_SZ) {
        U_ASSERT(mac != nullptr && buf != nullptr && macSz == U_MAC48_ADDR_SZ && bufSz >= U_MAC48_STR_BUF_SZ);
        return nullptr;
    }
    if (U_StrPrintf(buf, bufSz, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]) != 0)
        return nullptr;
    return buf;
}

int U_Mac48AddrInit(uint8_t* mac, size_t macSz, const char* text) {
    if (mac == nullptr || text == nullptr || macSz < U_MAC48_ADDR_SZ) {
        U_ASSERT(mac != nullptr && text != nullptr && macSz >= U_MAC48_ADDR_SZ);
        return EWINVAL;
    }
    memset(mac, 0, macSz);
    if (strnlen(text, kMacTextLen + 1) != kMacTextLen)
        return EWMALFORMED;
    char digits[2 * U_MAC48_ADDR_SZ + 1];
    size_t n = 0;
    for (size_t i = 0; i < kMacTextLen; ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':')
                return EWMALFORMED;
        } else {
            digits[n++] = text[i];
        }
    }
    digits[n] = '\0';
    size_t converted = 0;
    int err = U_HexaStrToBinBuffer(digits, mac, U_MAC48_ADDR_SZ, &converted);
    if (err != 0 || converted != U_MAC48_ADDR_SZ) {
        memset(mac, 0, macSz);
        return EWMALFORMED;
    }
    return 0;
}
