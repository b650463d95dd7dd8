/*
 * Reports interface state through the NetworkControl queries, converts resolver files to and from
 * a U_DnsConf, and resolves names to IPv4 addresses. Reading passes each line to ReadDnsLine,
 * which hands the rest of it to ReadNameserver or ReadOptions by its keyword. Writing builds the
 * whole text in memory first and then replaces the file in one step. Both host lookups share
 * Resolve and differ in whether a list longer than their array is an error.
 */
#include "foundation/base/Network.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"

#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Resolver files are read by every process: readable by all, written by their owner.
constexpr mode_t kDnsFileMode = 0644;
constexpr size_t kDnsLineSz = 256;

// ---- DNS files ----------------------------------------------------------------------------------

// The rest of the line after `keyword` when the line begins with it as a whole word.
const char* AfterKeyword(const char* line, const char* keyword) {
    size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0)
        return nullptr;
    // The character after the keyword decides: "nameserver" followed by a blank or the end
    // matches, "nameservers" does not. The cast is needed because isspace is undefined for
    // negative char values.
    char next = line[n];
    return next == '\0' || isspace(static_cast<unsigned char>(next)) ? line + n : nullptr;
}

// The next blank-separated word from *cursor: its start and length, cursor moved past it; false
// when no word is left.
bool NextWord(const char** cursor, const char** word, size_t* len) {
    const char* p = *cursor;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return false;
    const char* start = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)))
        ++p;
    *word = start;
    *len = static_cast<size_t>(p - start);
    *cursor = p;
    return true;
}

// Takes only the first word of the line. Slots fill in file order, and a fourth nameserver finds
// none free and is dropped.
void ReadNameserver(U_DnsConf* conf, const char* rest) {
    const char* word;
    size_t len;
    // A word that does not fit a slot cannot be an IPv4 address: cutting it could make another.
    if (!NextWord(&rest, &word, &len) || len >= U_DNS_CONF_NAMESERVER_SZ)
        return;
    for (auto& slot : conf->nameservers) {
        if (slot[0] == '\0') {
            memcpy(slot, word, len);
            slot[len] = '\0';
            return;
        }
    }
}

// The value of "timeout:" or "attempts:": 0 and asserted when empty, 65535 and asserted when
// not a number from 0 to 65535.
uint16_t ReadOptionValue(const char* name, const char* value, size_t len) {
    if (len == 0) {
        U_ASSERT_MSG("options %s without value", name);
        return 0;
    }
    // Holds seven characters, more than the five digits of 65535. A longer value skips the
    // conversion and keeps the preset EWRANGE, so it ends in the same error branch as a malformed
    // number.
    char text[8];
    int err = EWRANGE;
    uint16_t result = 65535;
    if (len < sizeof text) {
        memcpy(text, value, len);
        text[len] = '\0';
        result = U_StrToUInt16Radix(text, 10, &err);
    }
    if (err != 0) {
        // The value points into the line and is not terminated at its end, hence the explicit
        // length in the format.
        U_ASSERT_MSG("options %s%.*s %d", name, static_cast<int>(len), value, err);
        return 65535;
    }
    return result;
}

void ReadOptions(U_DnsConf* conf, const char* rest) {
    static const char kTimeout[] = "timeout:";
    static const char kAttempts[] = "attempts:";
    const char* word;
    size_t len;
    while (NextWord(&rest, &word, &len)) {
        // Words are not terminated either, so the length is compared too: "rotated" has seven
        // characters and is ignored.
        if (len == 6 && strncmp(word, "rotate", 6) == 0) {
            conf->rotate = true;
        } else if (len >= sizeof kTimeout - 1 && strncmp(word, kTimeout, sizeof kTimeout - 1) == 0) {
            // sizeof counts the terminating zero, so the prefix length is 8: "timeout:2" has nine
            // characters and passes on "2" with length 1. When an option is repeated, the last one
            // wins.
            conf->timeout = ReadOptionValue(kTimeout, word + sizeof kTimeout - 1, len - (sizeof kTimeout - 1));
        } else if (len >= sizeof kAttempts - 1 && strncmp(word, kAttempts, sizeof kAttempts - 1) == 0) {
            conf->attempts = ReadOptionValue(kAttempts, word + sizeof kAttempts - 1, len - (sizeof kAttempts - 1));
        }
    }
}

// Expects a line without leading blanks, because both the "#" and the keywords are looked for at
// its first character.
void ReadDnsLine(U_DnsConf* conf, const char* line) {
    if (line[0] == '#')
        return;
    if (const char* rest = AfterKeyword(line, "nameserver"))
        ReadNameserver(conf, rest);
    else if (const char* rest2 = AfterKeyword(line, "options"))
        ReadOptions(conf, rest2);
}

// Builds the content of a resolver file; the first invalid slot's status goes to *slotErr.
std::string DnsFileContent(const U_DnsConf* conf, const char* comment, int* slotErr) {
    std::string content;
    if (comment != nullptr && comment[0] != '\0') {
        // A line break in the comment would start a line of its own, read as a setting.
        std::string text(comment);
        for (char& c : text) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        content += "# " + text + "\n";
    }
    *slotErr = 0;
    // Free slots are skipped rather than ending the loop, so a filled slot after a gap is still
    // written.
    for (const auto& slot : conf->nameservers) {
        size_t len = strnlen(slot, sizeof slot);
        if (len == 0)
            continue;
        std::string ip(slot, len);
        // A length equal to the slot size means there is no terminating zero within the slot; such
        // a text is refused like any other invalid address.
        if (len == sizeof slot || !U_In4AddrIsStrValid(ip.c_str())) {
            if (*slotErr == 0)
                *slotErr = EWMALFORMED;
            continue;
        }
        content += "nameserver " + ip + "\n";
    }
    // The keyword is written only when at least one option follows, so the file never gets a bare
    // "options" line.
    if (conf->timeout != 0 || conf->attempts != 0 || conf->rotate) {
        content += "options";
        if (conf->timeout != 0)
            content += " timeout:" + std::to_string(conf->timeout);
        if (conf->attempts != 0)
            content += " attempts:" + std::to_string(conf->attempts);
        if (conf->rotate)
            content += " rotate";
        content += "\n";
    }
    return content;
}

// ---- name resolution ----------------------------------------------------------------------------

int ResolverStatus(int code) {
    // errno carries the reason only for EAI_SYSTEM. Resolve clears it before the lookup, and a
    // value still 0 becomes EWIO so that a failure can't be returned as success.
    if (code == EAI_SYSTEM)
        return errno != 0 ? errno : EWIO;
    return code < 0 ? U_ERR_BAND_RESOLVER - code : code;
}

// Resolves into at most `count` addresses. With `firstOnly` a longer list is not an error.
int Resolve(const char* name, in_addr_t* addrs, unsigned count, unsigned* found, bool firstOnly) {
    *found = 0;
    struct in_addr dotted;
    // inet_pton accepts only the full four-part form; anything else, a shortened numeric form
    // included, goes on to getaddrinfo.
    if (inet_pton(AF_INET, name, &dotted) == 1) {
        addrs[0] = dotted.s_addr;
        *found = 1;
        return 0;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    struct addrinfo* list = nullptr;
    errno = 0;
    int r = getaddrinfo(name, nullptr, &hints, &list);
    if (r != 0)
        return ResolverStatus(r);
    int status = 0;
    unsigned n = 0;
    for (const struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr)
            continue;
        in_addr_t addr = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        // The resolver lists each address once per socket type.
        if (n > 0 && addrs[n - 1] == addr)
            continue;
        // Tested after the duplicate check, so a repeat of the last address is not an overflow.
        // With a count of 1, the list A, A gives 0, while A, B gives EWBUF2SHORT, or 0 with
        // firstOnly.
        if (n == count) {
            if (!firstOnly)
                status = EWBUF2SHORT;
            break;
        }
        addrs[n++] = addr;
    }
    freeaddrinfo(list);
    *found = n;
    return status;
}

} // namespace

bool U_NetworkInterfaceIsAvailable(const char* ifName, int* err) {
    U_NetIfInfos infos;
    int status = U_NetIfNameIsValid(ifName) ? U_NetIfGetInfosEx(ifName, U_NETIF_INFOS_STATE, &infos) : EWINVAL;
    if (err != nullptr)
        *err = status;
    // The status comes first because infos is left uninitialised when the name is invalid.
    return status == 0 && infos.up && infos.running;
}

int U_NetworkInterfaceGetInfos(const char* ifName, U_NetworkInterfaceInfos* out) {
    if (out == nullptr)
        return EWINVAL;
    memset(out, 0, sizeof *out);
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    memcpy(out->name, ifName, strlen(ifName) + 1);
    U_NetIfInfos infos;
    int status = U_NetIfGetInfosEx(ifName, U_NETIF_INFOS_STATE | U_NETIF_INFOS_MAC, &infos);
    if (status != 0)
        return status;
    out->upAndRunning = infos.up && infos.running;
    memcpy(out->mac, infos.mac, sizeof out->mac);
    // The first address is the interface's own, the others its secondary ones.
    U_NetIfIn4Addr addr;
    unsigned count = 0;
    int listed = U_NetIfGetIn4Addrs(ifName, &addr, 1, &count);
    // Only one slot is offered, so an interface with several addresses answers EWBUF2SHORT
    // although its first one is stored; both count as success. Any other status leaves the two
    // texts empty without failing the call.
    if ((listed == 0 || listed == EWBUF2SHORT) && count > 0) {
        struct in_addr mask;
        // A prefix of 24 shifts by 8 and gives 0xFFFFFF00, that is 255.255.255.0. Prefix 0 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        mask.s_addr = addr.prefixSz == 0 ? 0 : htonl(~uint32_t{0} << (32 - addr.prefixSz));
        inet_ntop(AF_INET, &addr.addr, out->ip, sizeof out->ip);
        inet_ntop(AF_INET, &mask, out->netmask, sizeof out->netmask);
    }
    return 0;
}

int U_SystemDnsReload() {
    res_init();
    return 0;
}

int U_DnsConfAddDns(U_DnsConf* conf, const char* ip) {
    if (conf == nullptr || ip == nullptr || ip[0] == '\0')
        return EWINVAL;
    // The bounded search reads no further than a slot's size, and a length below it leaves room
    // for the terminating zero copied with the text.
    size_t len = strnlen(ip, U_DNS_CONF_NAMESERVER_SZ);
    if (len >= U_DNS_CONF_NAMESERVER_SZ)
        return EWBUF2SHORT;
    for (auto& slot : conf->nameservers) {
        if (slot[0] == '\0') {
            memcpy(slot, ip, len + 1);
            return 0;
        }
    }
    return EWFULL;
}

int U_SystemDnsSetConfEx(const U_DnsConf* conf, const char* comment, const char* filePath, bool reload) {
    if (conf == nullptr || filePath == nullptr || filePath[0] == '\0')
        return EWINVAL;
    int slotErr = 0;
    std::string content;
    // The text is complete before the file is touched, so running out of memory here leaves the
    // old file as it was.
    try {
        content = DnsFileContent(conf, comment, &slotErr);
    } catch (const std::bad_alloc&) {
        return EWNOMEM;
    }
    int status = U_FileReplaceAtomic(filePath, content.data(), content.size(), kDnsFileMode);
    if (status != 0)
        return status;
    if (slotErr == 0 && reload)
        (void)U_SystemDnsReload(); // always 0
    return slotErr;
}

int U_SystemDnsGetConfEx(U_DnsConf* conf, const char* filePath) {
    if (conf == nullptr || filePath == nullptr || filePath[0] == '\0')
        return EWINVAL;
    memset(conf, 0, sizeof *conf);
    int status = 0;
    FILE* file = U_fOpen(filePath, U_FOPEN_READ, &status);
    if (file == nullptr)
        return status;
    char line[kDnsLineSz];
    bool inLongLine = false; // the rest of a line longer than the buffer is not a line of its own
    for (;;) {
        status = U_fReadNextLine(file, line, sizeof line);
        if (status != 0)
            break;
        size_t len = strlen(line);
        // The state is taken before it is updated for the next piece. The first piece of a long
        // line is parsed; the following ones, including the one that ends with the newline, are
        // skipped, so a keyword in the middle of a long line is not read as a setting.
        bool continued = inLongLine;
        inLongLine = len == 0 || line[len - 1] != '\n';
        if (!continued)
            ReadDnsLine(conf, U_StrTrimLeft(line));
    }
    fclose(file);
    // Reaching the end is the normal way out. After a read error the record keeps what was parsed
    // up to then.
    return status == EWEOF ? 0 : status;
}

int U_GetHostByName4(const char* name, in_addr_t* addrs, unsigned count, unsigned* found) {
    if (found != nullptr)
        *found = 0;
    if (name == nullptr || name[0] == '\0' || addrs == nullptr || found == nullptr || count == 0)
        return EWINVAL;
    return Resolve(name, addrs, count, found, false);
}

int U_GetHostByNameSimple(const char* name, char* buf, size_t bufSz) {
    if (name == nullptr || name[0] == '\0' || buf == nullptr || bufSz < U_IP4ADDR_BUF_SZ) {
        if (buf != nullptr && bufSz > 0)
            buf[0] = '\0';
        return EWINVAL;
    }
    buf[0] = '\0';
    in_addr_t addr = 0;
    unsigned found = 0;
    int status = Resolve(name, &addr, 1, &found, true);
    if (status != 0)
        return status;
    // A lookup can succeed and still list no IPv4 address. It then reports the code ResolverStatus
    // would give for EAI_NODATA.
    if (found == 0)
        return U_ERR_BAND_RESOLVER - EAI_NODATA;
    struct in_addr a;
    a.s_addr = addr;
    return inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(bufSz)) != nullptr ? 0 : EWMALFORMED;
}
