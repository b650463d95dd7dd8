/*
 * Queries and changes the system's network interfaces, kernel switches and IPv4 packet filter, and
 * pings hosts. Queries of addresses, state and existence go through a table of functions, either
 * the kernel's or one that reads text records under a sandbox root; the table in force is a single
 * atomic pointer shared by all threads. Changes are made by running command line tools, each with
 * its own error band, apart from attaching to a tun device, which takes an ioctl. The table's
 * functions rely on their callers for checked names and pointers.
 */
#include "foundation/base/NetworkControl.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Convert.h"
#include "foundation/base/File.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Process.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/Time.h"
#include "foundation/base/ToolCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kIpTool = "/sbin/ip";
constexpr const char* kSysctlTool = "/sbin/sysctl";
constexpr const char* kIptablesTool = "/usr/sbin/iptables";
constexpr const char* kPingTool = "/bin/ping";
constexpr const char* kPing6Tool = "/bin/ping6";
constexpr const char* kNetDevFile = "/proc/net/dev";
constexpr const char* kNetClassDir = "/sys/class/net";
constexpr const char* kTunDevice = "/dev/net/tun";

constexpr size_t kLongLine = 255;
constexpr size_t kShortLine = 127;
constexpr size_t kLineSz = 256;

// The iptables listing's exit status for a table the kernel does not have.
constexpr int kIptablesNoTable = 3;
// A ping's exit status for no answer.
constexpr int kPingNoAnswer = 1;
// What a ping may take beyond its own time-out before the process layer ends it.
constexpr uint32_t kPingMarginMs = 10000;

// ---- running the tools --------------------------------------------------------------------------

bool IsGiven(const char* text) {
    // Null and empty mean the same to the helpers below: the option is left off the command line.
    return text != nullptr && text[0] != '\0';
}

// ---- addresses ----------------------------------------------------------------------------------

unsigned LeadingOnes(uint32_t hostOrder) {
    // Counts the leading zeros of the complement: 0xFFFFFF00 becomes 0x000000FF, which has 24. All
    // ones is handled apart because __builtin_clz is undefined for 0.
    return hostOrder == 0xFFFFFFFFu ? 32u : static_cast<unsigned>(__builtin_clz(~hostOrder));
}

// Turns a netmask into a prefix length, 0 to 32 for IPv4 and 0 to 128 for IPv6. A missing mask or
// another family gives 0.
unsigned PrefixOf(const struct sockaddr* mask) {
    if (mask == nullptr)
        return 0;
    if (mask->sa_family == AF_INET)
        return LeadingOnes(ntohl(reinterpret_cast<const struct sockaddr_in*>(mask)->sin_addr.s_addr));
    if (mask->sa_family == AF_INET6) {
        const uint8_t* bytes = reinterpret_cast<const struct sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        // Adding up the four words is right for a mask whose ones are contiguous: a 64-bit prefix
        // gives 32 + 32 + 0 + 0. The copy into a word avoids reading the byte array through a
        // pointer of another type.
        unsigned sum = 0;
        for (unsigned w = 0; w < 4; ++w) {
            uint32_t word;
            memcpy(&word, bytes + 4 * w, sizeof word);
            sum += LeadingOnes(ntohl(word));
        }
        return sum;
    }
    return 0;
}

// Walks the system's addresses of the family on the interface: up to `max` stored through
// `store(i, ifaddrs)`, all counted.
template <class Store> int GetAddrs(const char* ifName, int family, unsigned max, unsigned* count, Store store) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    unsigned n = 0;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs returns one entry per address and may leave ifa_addr null, so that test has
        // to come before the family is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != family || strcmp(it->ifa_name, ifName) != 0)
            continue;
        if (n < max)
            store(n, *it);
        ++n;
    }
    freeifaddrs(list);
    // The count tells how many entries were stored, not how many exist: three addresses with a max
    // of 1 give a count of 1 and EWBUF2SHORT.
    if (n > max) {
        *count = max;
        return EWBUF2SHORT;
    }
    *count = n;
    return 0;
}

// Runs "ip -4 addr add <address>/24 dev eth0" or its "-6" and "del" forms. The family must match
// what addr points to, as it selects the prefix limit and how the bytes are read.
int AddrCtl(bool add, int family, const char* ifName, const void* addr, uint8_t prefixSz) {
    if (addr == nullptr || !U_NetIfNameIsValid(ifName) || prefixSz > (family == AF_INET ? 32 : 128))
        return EWINVAL;
    char text[U_IP6ADDR_BUF_SZ];
    if (inet_ntop(family, addr, text, sizeof text) == nullptr)
        return errno;
    U_ToolCommand cmd(kIpTool, kLongLine);
    cmd.Add(family == AF_INET ? "-4" : "-6");
    cmd.Add("addr");
    cmd.Add(add ? "add" : "del");
    cmd.Addf("%s/%u", text, static_cast<unsigned>(prefixSz));
    cmd.Add("dev");
    cmd.Add(ifName);
    return cmd.Run(U_ERR_BAND_IP, 0);
}

// ---- kernel switches ------------------------------------------------------------------------------

int Sysctl(const char* prefix, const char* middle, const char* suffix, unsigned value) {
    // The three parts are joined into one argument: "net.ipv6.conf.", "eth0", ".hop_limit" and 64
    // give "net.ipv6.conf.eth0.hop_limit=64".
    U_ToolCommand cmd(kSysctlTool, kLongLine);
    cmd.Add("-q");
    cmd.Add("-w");
    cmd.Addf("%s%s%s=%u", prefix, middle, suffix, value);
    return cmd.Run(U_ERR_BAND_SYSCTL, 0);
}

// The interface as one element of a switch's dotted key: the tool reads "/" there as a "." of
// the name ("eth0.100" is "net.ipv6.conf.eth0/100.hop_limit").
void SysctlIfName(const char* ifName, char (&out)[IF_NAMESIZE]) {
    // Needs a name already checked by U_NetIfNameIsValid, since the copy itself does not test the
    // length against the array.
    memcpy(out, ifName, strlen(ifName) + 1);
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '.')
            *p = '/';
    }
}

// ---- packet filter --------------------------------------------------------------------------------

// A packet source as the filter takes it: an IPv4 address, optionally with "/" and a prefix.
bool IsSourceValid(const char* source) {
    U_NetAddr4 addr;
    addr.prefixSz = 32;
    // Only the verdict of the parse is used; the caller hands the original text to the tool.
    return U_NetAddr4Init2(&addr, source) == 0;
}

// Lists the table with all output discarded and takes success as proof that it is available.
bool FilterIsAvailable(const char* table) {
    U_ToolCommand cmd(kIptablesTool, kShortLine);
    cmd.Add("-t");
    cmd.Add(table);
    cmd.Add("-L");
    cmd.Add("-n");
    cmd.Add("-v");
    int exitStatus = -1;
    int err = cmd.Run(U_ERR_BAND_IPTABLES, U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, U_TOOL_RUN_TIMEOUT,
                      &exitStatus);
    if (err == 0)
        return true;
    // The preset of -1 tells a run without an exit status from one that has it. Only a status
    // other than the known one for a missing table is asserted; the answer is false in each of
    // these cases.
    if (exitStatus >= 0 && exitStatus != kIptablesNoTable)
        U_ASSERT_MSG("iptables -t %s -L %d", table, err);
    return false;
}

// Appends with "-A", so rules take effect in the order of the calls. Each match that is null or
// empty is left out, and with all three missing the rule applies to every packet that reaches the
// chain. The values are not checked here; the public functions do that first.
int AddRule(const char* table, const char* chain, const char* inIf, const char* outIf, const char* source,
            const char* target) {
    U_ToolCommand cmd(kIptablesTool, kLongLine);
    cmd.Add("-t");
    cmd.Add(table);
    cmd.Add("-A");
    cmd.Add(chain);
    if (IsGiven(inIf)) {
        cmd.Add("-i");
        cmd.Add(inIf);
    }
    if (IsGiven(outIf)) {
        cmd.Add("-o");
        cmd.Add(outIf);
    }
    if (IsGiven(source)) {
        cmd.Add("-s");
        cmd.Add(source);
    }
    cmd.Add("-j");
    cmd.Add(target);
    return cmd.Run(U_ERR_BAND_IPTABLES, U_PROCESS_STDERR_TO_NULL);
}

// Without a chain name, "-F" empties all chains of the table, including rules added by others. The
// chains' default policies are not changed.
int FlushTable(const char* table) {
    U_ToolCommand cmd(kIptablesTool, kShortLine);
    cmd.Add("-t");
    cmd.Add(table);
    cmd.Add("-F");
    return cmd.Run(U_ERR_BAND_IPTABLES, 0);
}

// ---- reachability ---------------------------------------------------------------------------------

uint32_t PingRunLimit(unsigned timeoutSec) {
    // The limit is tested by division before anything is multiplied, so the sum below neither
    // wraps nor exceeds U_MAX_TIMEOUT. A time-out of 5 s gives 5000 + 10000 = 15000 ms, raised to
    // U_TOOL_RUN_TIMEOUT if that is longer.
    if (timeoutSec > (U_MAX_TIMEOUT - kPingMarginMs) / 1000)
        return U_MAX_TIMEOUT;
    uint32_t limit = timeoutSec * 1000u + kPingMarginMs;
    return limit > U_TOOL_RUN_TIMEOUT ? limit : U_TOOL_RUN_TIMEOUT;
}

// Runs the ping command and maps its exit status.
int RunPing(U_ToolCommand& cmd, int band, unsigned payloadSz, unsigned timeoutSec, int* elapsedMs) {
    // A size of 0 leaves the tool's default. Callers have already added the destination, so this
    // option comes after it on the command line.
    if (payloadSz != 0) {
        cmd.Add("-s");
        cmd.Addf("%u", payloadSz);
    }
    // The time covers the whole run of the tool, its start included, and not just the round trip
    // of the packet. It is stored even when the ping fails.
    uint32_t start = U_GetTickCount();
    int exitStatus = -1;
    int err = cmd.Run(band, U_PROCESS_STDOUT_TO_NULL, PingRunLimit(timeoutSec), &exitStatus);
    *elapsedMs = static_cast<int>(U_TickElapsed(start, U_GetTickCount()));
    // The exit status for no answer takes precedence over the result of the run, so callers see
    // EWTIMEDOUT rather than a code from the ping band.
    return exitStatus == kPingNoAnswer ? EWTIMEDOUT : err;
}

// Sends a single request and waits timeoutSec seconds for the reply. "-n" keeps the tool from
// looking up host names, which would add to the measured time.
void AddPingHead(U_ToolCommand& cmd, unsigned timeoutSec) {
    cmd.Add("-n");
    cmd.Add("-q");
    cmd.Add("-c");
    cmd.Add("1");
    cmd.Add("-W");
    cmd.Addf("%u", timeoutSec);
}

// ---- /proc/net/dev --------------------------------------------------------------------------------

// Reads the 16 counters after the interface's ":" into the record.
int ReadStats(const char* counters, U_NetIfStats* stats) {
    // The counters are collected here first, so a malformed line changes nothing in the record.
    uint64_t v[16];
    const char* p = counters;
    for (uint64_t& value : v) {
        while (*p == ' ' || *p == '\t')
            ++p;
        char word[24];
        // A length of 0 means the line ended before the sixteenth counter. The buffer holds the 20
        // digits of the largest 64-bit value and refuses words of 24 characters or more.
        size_t len = strcspn(p, " \t\r\n");
        if (len == 0 || len >= sizeof word)
            return EWMALFORMED;
        memcpy(word, p, len);
        word[len] = '\0';
        p += len;
        int err = 0;
        value = U_StrToUInt64Radix(word, 10, &err);
        if (err != 0)
            return EWMALFORMED;
    }
    // Receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets
    // errs drop fifo colls carrier compressed.
    stats->rxBytes = v[0];
    stats->rxPackets = v[1];
    // The fields narrowed to 32 bits keep the low half of a larger counter: 4294967298 is stored
    // as 2.
    stats->rxErrors = static_cast<uint32_t>(v[2]);
    stats->rxDropped = static_cast<uint32_t>(v[3]);
    stats->rxFifoErrors = static_cast<uint32_t>(v[4]);
    stats->rxFrameErrors = static_cast<uint32_t>(v[5]);
    stats->rxCompressed = static_cast<uint32_t>(v[6]);
    stats->multicast = static_cast<uint32_t>(v[7]);
    stats->txBytes = v[8];
    stats->txPackets = v[9];
    stats->txErrors = static_cast<uint32_t>(v[10]);
    stats->txDropped = static_cast<uint32_t>(v[11]);
    stats->txFifoErrors = static_cast<uint32_t>(v[12]);
    stats->collisions = static_cast<uint32_t>(v[13]);
    stats->txCarrierErrors = static_cast<uint32_t>(v[14]);
    stats->txCompressed = static_cast<uint32_t>(v[15]);
    return 0;
}

// The name of the entry number `index` of the board's interface folder that begins with "en".
int FindEnInterface(unsigned index, char (&name)[IF_NAMESIZE]) {
    // The index counts from 0 over the matching entries in the order readdir returns them, which
    // is not sorted. The name is written only on success, and a missing folder is reported like a
    // missing interface.
    std::string dirPath = U_BoardPath(kNetClassDir);
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr)
        return errno == ENOENT ? ENODEV : errno;
    int err = ENODEV;
    unsigned seen = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, "en", 2) != 0 || !U_NetIfNameIsValid(entry->d_name))
            continue;
        if (seen++ == index) {
            memcpy(name, entry->d_name, strlen(entry->d_name) + 1);
            err = 0;
            break;
        }
    }
    closedir(dir);
    return err;
}

// ---- the sandbox's interfaces --------------------------------------------------------------------

constexpr const char* kStandInDir = "/sandbox/net";

// One line of a record: "<key> <value>", the key's end at the first blank.
struct StandInLine {
    std::string key;
    // The first word after the key; the rest of the line is ignored. Empty when the key stands
    // alone.
    std::string value;
};

// The lines of the interface's record: 0; ENODEV when it has none; the open and read statuses.
int ReadStandIn(const char* ifName, std::vector<StandInLine>* lines) {
    std::string path = U_BoardPath(std::string(kStandInDir) + "/" + ifName);
    int err = 0;
    FILE* f = U_fOpen(path.c_str(), U_FOPEN_READ, &err);
    // A missing record answers ENODEV, as the kernel does for an unknown interface.
    // U_NetIfGetInfosByTypeEx depends on that code to go on to its second search.
    if (f == nullptr)
        return err == ENOENT ? ENODEV : err;
    char line[kLineSz];
    // The loop ends with the read status in err, so the end of the file has to be turned into 0
    // after closing. Blank lines have an empty key and are skipped.
    while ((err = U_fReadNextLine(f, line, sizeof line)) == 0) {
        const char* p = U_StrTrimLeft(line);
        size_t keyLen = strcspn(p, " \t\r\n");
        if (keyLen == 0)
            continue;
        const char* value = U_StrTrimLeft(p + keyLen);
        size_t valueLen = strcspn(value, " \t\r\n");
        lines->push_back({std::string(p, keyLen), std::string(value, valueLen)});
    }
    fclose(f);
    return err == EWEOF ? 0 : err;
}

// An "inet" or "inet6" value, "<address>/<prefix>": 0 or EWMALFORMED.
int ParseStandInAddr(int family, const std::string& value, void* addr, uint8_t* prefixSz) {
    // Without a "/" the whole value is the address and the prefix is the full width, 32 or 128.
    // With one, "/24" gives 24, while "/33" on an IPv4 value is malformed.
    size_t slash = value.find('/');
    std::string text = value.substr(0, slash);
    unsigned width = family == AF_INET ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string::npos) {
        int err = 0;
        prefix = U_StrToUInt32Radix(value.c_str() + slash + 1, 10, &err);
        if (err != 0 || prefix > width)
            return EWMALFORMED;
    }
    if (inet_pton(family, text.c_str(), addr) != 1)
        return EWMALFORMED;
    *prefixSz = static_cast<uint8_t>(prefix);
    return 0;
}

// The record's addresses of the family, as GetAddrs lists the system's.
template <class Addr, int family> int GetStandInAddrs(const char* ifName, Addr* addrs, unsigned max, unsigned* count) {
    std::vector<StandInLine> lines;
    int err = ReadStandIn(ifName, &lines);
    if (err != 0)
        return err;
    const char* key = family == AF_INET ? "inet" : "inet6";
    unsigned n = 0;
    for (const StandInLine& line : lines) {
        if (line.key != key)
            continue;
        // Each address is parsed even when the array is full, so a malformed one fails the call
        // wherever it stands. The count then remains the 0 set by the public function.
        Addr addr;
        if (ParseStandInAddr(family, line.value, &addr.addr, &addr.prefixSz) != 0)
            return EWMALFORMED;
        if (n < max)
            addrs[n] = addr;
        ++n;
    }
    if (n > max) {
        *count = max;
        return EWBUF2SHORT;
    }
    *count = n;
    return 0;
}

// Whether the interface has a record.
bool StandInExists(const char* ifName) {
    struct stat st;
    // Only a regular file counts as a record, so a folder of that name does not make the interface
    // exist.
    return stat(U_BoardPath(std::string(kStandInDir) + "/" + ifName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "02:00:5E:10:00:A0", either case: true and the bytes, or false.
bool ParseMac(const std::string& text, uint8_t (&mac)[U_MAC48_ADDR_SZ]) {
    // Six pairs and five colons make 17 characters. Pair i starts at 3 * i with its colon just
    // before: pair 2 is at 6 and 7, the colon at 5.
    if (text.size() != 3 * U_MAC48_ADDR_SZ - 1)
        return false;
    for (size_t i = 0; i < U_MAC48_ADDR_SZ; ++i) {
        if (i > 0 && text[3 * i - 1] != ':')
            return false;
        char byte[3] = {text[3 * i], text[3 * i + 1], '\0'};
        // Both digits are checked first because strtoul would also accept a sign or a leading
        // blank, as in "+5".
        if (!isxdigit(static_cast<unsigned char>(byte[0])) || !isxdigit(static_cast<unsigned char>(byte[1])))
            return false;
        mac[i] = static_cast<uint8_t>(strtoul(byte, nullptr, 16));
    }
    return true;
}

// The record's state and MAC address into `out`, whose name is set.
int GetStandInInfos(const char* ifName, unsigned what, U_NetIfInfos* out) {
    // Expects a cleared record: without a "link" line the interface stays down, and without a
    // "mac" line the text stays empty. Repeated keys overwrite, so the last one counts.
    std::vector<StandInLine> lines;
    int err = ReadStandIn(ifName, &lines);
    if (err != 0)
        return err;
    for (const StandInLine& line : lines) {
        if (line.key == "link" && (what & U_NETIF_INFOS_STATE)) {
            // The stand-in's link has a carrier whenever it is up.
            out->up = line.value == "up";
            out->running = out->up;
        } else if (line.key == "mac" && (what & U_NETIF_INFOS_MAC)) {
            uint8_t mac[U_MAC48_ADDR_SZ];
            if (!ParseMac(line.value, mac))
                return EWMALFORMED;
            // An all-zero address is treated as none and leaves the text empty, as GetKernelInfos
            // does.
            if (!U_MemIsFilled(mac, U_MAC48_ADDR_SZ, 0))
                U_Mac48AddrToStr(mac, U_MAC48_ADDR_SZ, out->mac, sizeof out->mac);
        }
    }
    return 0;
}

// The first record whose MAC address is exactly these bytes, as U_NetIfGetInfosByHwAddr.
int FindStandInByHwAddr(const uint8_t* hwAddr, size_t hwAddrSz, U_NetIfInfos* out, bool* found) {
    std::string dirPath = U_BoardPath(kStandInDir);
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr)
        return errno;
    while (struct dirent* entry = readdir(dir)) {
        if (!U_NetIfNameIsValid(entry->d_name) || entry->d_name[0] == '.')
            continue;
        U_NetIfInfos infos;
        memset(&infos, 0, sizeof infos);
        // A record that cannot be read or parsed is passed over, so that it does not end the
        // search for the others.
        if (GetStandInInfos(entry->d_name, U_NETIF_INFOS_STATE | U_NETIF_INFOS_MAC, &infos) != 0)
            continue;
        uint8_t mac[U_MAC48_ADDR_SZ];
        // infos.mac holds text, which is empty for an interface without an address; ParseMac then
        // fails and the entry is skipped. A search of any length other than a MAC address's finds
        // nothing.
        if (hwAddrSz != U_MAC48_ADDR_SZ || !ParseMac(infos.mac, mac) || memcmp(mac, hwAddr, hwAddrSz) != 0)
            continue;
        memset(out, 0, sizeof *out);
        memcpy(out->name, entry->d_name, strnlen(entry->d_name, sizeof out->name - 1));
        out->up = infos.up;
        out->running = infos.running;
        // Here out->mac receives the raw bytes of the address, not the text that GetStandInInfos
        // writes into the same field. FindKernelByHwAddr does likewise.
        memcpy(out->mac, mac, hwAddrSz);
        *found = true;
        break;
    }
    closedir(dir);
    return 0;
}

// ---- the system's interfaces -------------------------------------------------------------------

int GetKernelIn4Addrs(const char* ifName, U_NetIfIn4Addr* addrs, unsigned max, unsigned* count) {
    // GetAddrs calls the lambda only with an index below max, which keeps the writes inside the
    // caller's array.
    return GetAddrs(ifName, AF_INET, max, count, [addrs](unsigned i, const struct ifaddrs& entry) {
        addrs[i].addr = reinterpret_cast<const struct sockaddr_in*>(entry.ifa_addr)->sin_addr;
        addrs[i].prefixSz = static_cast<uint8_t>(PrefixOf(entry.ifa_netmask));
    });
}

int GetKernelIn6Addrs(const char* ifName, U_NetIfIn6Addr* addrs, unsigned max, unsigned* count) {
    return GetAddrs(ifName, AF_INET6, max, count, [addrs](unsigned i, const struct ifaddrs& entry) {
        addrs[i].addr = reinterpret_cast<const struct sockaddr_in6*>(entry.ifa_addr)->sin6_addr;
        addrs[i].prefixSz = static_cast<uint8_t>(PrefixOf(entry.ifa_netmask));
    });
}

int GetKernelInfos(const char* ifName, unsigned what, U_NetIfInfos* out) {
    // The socket serves only as a handle for the interface ioctls; nothing is sent through it.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return errno;
    struct ifreq req;
    int err = 0;
    if (what & U_NETIF_INFOS_STATE) {
        memset(&req, 0, sizeof req);
        memcpy(req.ifr_name, ifName, strlen(ifName) + 1);
        if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) {
            err = errno;
        } else {
            out->up = (req.ifr_flags & IFF_UP) != 0;
            out->running = (req.ifr_flags & IFF_RUNNING) != 0;
        }
    }
    // Skipped once the state query has failed, so the first errno is the one returned.
    if (err == 0 && (what & U_NETIF_INFOS_MAC)) {
        // The flags and the hardware address share a union in ifreq, so the request is cleared and
        // the name set again before the second ioctl.
        memset(&req, 0, sizeof req);
        memcpy(req.ifr_name, ifName, strlen(ifName) + 1);
        if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
            err = errno;
        } else {
            const uint8_t* mac = reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data);
            if (!U_MemIsFilled(mac, U_MAC48_ADDR_SZ, 0))
                U_Mac48AddrToStr(mac, U_MAC48_ADDR_SZ, out->mac, sizeof out->mac);
        }
    }
    // A failing close is asserted but does not change the result, since the values have been read
    // by then.
    if (close(sock) != 0)
        U_ASSERT_MSG("close %d", errno);
    return err;
}

bool KernelExists(const char* ifName) {
    // Interface indexes start at 1; 0 is the answer for a name that is not known.
    return if_nametoindex(ifName) != 0;
}

int FindKernelByHwAddr(const uint8_t* hwAddr, size_t hwAddrSz, U_NetIfInfos* out, bool* found) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // AF_PACKET entries are the ones that carry a hardware address. The loopback interface's
        // is all zero, so without the flag test a search for zero bytes would find it.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        // The lengths must agree before the bytes are compared; otherwise a short search could
        // match the beginning of a longer address.
        if (link->sll_halen != hwAddrSz || memcmp(link->sll_addr, hwAddr, hwAddrSz) != 0)
            continue;
        memset(out, 0, sizeof *out);
        // The record has just been cleared and the copy stops one byte short, so the name is
        // terminated even when it is cut.
        strncpy(out->name, it->ifa_name, sizeof out->name - 1);
        out->up = (it->ifa_flags & IFF_UP) != 0;
        out->running = (it->ifa_flags & IFF_RUNNING) != 0;
        memcpy(out->mac, link->sll_addr, hwAddrSz);
        *found = true;
        break;
    }
    freeifaddrs(list);
    return 0;
}

// ---- the layer in force ----------------------------------------------------------------------------

// The queries that differ between the board and a sandbox, one table each. The public functions
// check the arguments, then ask the table in force, chosen once (U_NetIfChooseLayer).
struct InterfaceLayer {
    // On entry the pointers are not null, max is at least 1 and *count is 0. An implementation may
    // therefore return an error without touching the count.
    int (*in4Addrs)(const char* ifName, U_NetIfIn4Addr* addrs, unsigned max, unsigned* count);
    int (*in6Addrs)(const char* ifName, U_NetIfIn6Addr* addrs, unsigned max, unsigned* count);
    // `out` is cleared and holds the name.
    int (*infos)(const char* ifName, unsigned what, U_NetIfInfos* out);
    // Enters with *found false and sets it only on a match. No match is not an error: the result
    // is 0 and `out` is left alone.
    int (*byHwAddr)(const uint8_t* hwAddr, size_t hwAddrSz, U_NetIfInfos* out, bool* found);
    // Whether an interface of that name exists (tunnels, tun interfaces).
    bool (*exists)(const char* ifName);
};

// The functions are matched to the fields by position, so a field added to InterfaceLayer needs
// its entry at the same place in both tables.
constexpr InterfaceLayer kKernelLayer = {GetKernelIn4Addrs, GetKernelIn6Addrs, GetKernelInfos, FindKernelByHwAddr,
                                         KernelExists};
constexpr InterfaceLayer kStandInLayer = {GetStandInAddrs<U_NetIfIn4Addr, AF_INET>,
                                          GetStandInAddrs<U_NetIfIn6Addr, AF_INET6>, GetStandInInfos,
                                          FindStandInByHwAddr, StandInExists};

const InterfaceLayer* LayerOfBoardRoot() {
    if (!U_IsSandboxRoot())
        return &kKernelLayer;
    struct stat st;
    // A sandbox without a record folder falls back to the kernel's interfaces.
    bool records = stat(U_BoardPath(kStandInDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return records ? &kStandInLayer : &kKernelLayer;
}

// Chosen on first use, so that a query made before the start's own choice still never reads the
// machine's interfaces under a sandbox that has records.
std::atomic<const InterfaceLayer*>& LayerSlot() {
    // The language guarantees that a local static is initialised once, even when several threads
    // arrive here together.
    static std::atomic<const InterfaceLayer*> s_layer{LayerOfBoardRoot()};
    return s_layer;
}

const InterfaceLayer& Layer() {
    // The tables are constants that live as long as the program, so a reference obtained here
    // stays valid when another thread switches the layer.
    return *LayerSlot().load(std::memory_order_acquire);
}

} // namespace

// ---- the layer in force ----------------------------------------------------------------------------

bool U_NetIfChooseLayer() {
    const InterfaceLayer* layer = LayerOfBoardRoot();
    // Replaces the choice made on first use. A record folder that appears later, or a changed
    // board root, has no effect until this function runs again.
    LayerSlot().store(layer, std::memory_order_release);
    return layer == &kStandInLayer;
}

// ---- addresses of an interface ------------------------------------------------------------------

int U_NetIfGetIn4Addrs(const char* ifName, U_NetIfIn4Addr* addrs, unsigned max, unsigned* count) {
    // The count is cleared before the checks, so a caller that ignores the status sees no
    // addresses after an error.
    if (count != nullptr)
        *count = 0;
    if (!U_NetIfNameIsValid(ifName) || addrs == nullptr || max == 0 || count == nullptr)
        return EWINVAL;
    return Layer().in4Addrs(ifName, addrs, max, count);
}

int U_NetIfGetIn6Addrs(const char* ifName, U_NetIfIn6Addr* addrs, unsigned max, unsigned* count) {
    if (count != nullptr)
        *count = 0;
    if (!U_NetIfNameIsValid(ifName) || addrs == nullptr || max == 0 || count == nullptr)
        return EWINVAL;
    return Layer().in6Addrs(ifName, addrs, max, count);
}

int U_NetIfAddIn4Addr(const char* ifName, const struct in_addr* addr, uint8_t prefixSz) {
    // AddrCtl makes all the checks for the four add and delete functions: the name, a null address
    // and the prefix limit of the family.
    return AddrCtl(true, AF_INET, ifName, addr, prefixSz);
}

int U_NetIfDelIn4Addr(const char* ifName, const struct in_addr* addr, uint8_t prefixSz) {
    return AddrCtl(false, AF_INET, ifName, addr, prefixSz);
}

int U_NetIfAddIn6Addr(const char* ifName, const struct in6_addr* addr, uint8_t prefixSz) {
    return AddrCtl(true, AF_INET6, ifName, addr, prefixSz);
}

int U_NetIfDelIn6Addr(const char* ifName, const struct in6_addr* addr, uint8_t prefixSz) {
    return AddrCtl(false, AF_INET6, ifName, addr, prefixSz);
}

int U_NetIfDelAll4Addrs(const char* ifName) {
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    U_ToolCommand cmd(kIpTool, kShortLine);
    // Restricts the flush to IPv4; the interface's IPv6 addresses stay.
    cmd.Add("-4");
    cmd.Add("addr");
    cmd.Add("flush");
    cmd.Add("dev");
    cmd.Add(ifName);
    return cmd.Run(U_ERR_BAND_IP, U_PROCESS_STDERR_TO_NULL);
}

// ---- link and interface state -------------------------------------------------------------------

int U_NetIfSetState(const char* ifName, bool up) {
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    U_ToolCommand cmd(kIpTool, kShortLine);
    cmd.Add("link");
    cmd.Add("set");
    cmd.Add(ifName);
    cmd.Add(up ? "up" : "down");
    int err = cmd.Run(U_ERR_BAND_IP, 0);
    if (err == 0 && !up) {
        // The kernel drops the IPv6 addresses of an interface that goes down; one that stays
        // would still be used as a source.
        U_NetIfIn6Addr addr6;
        // One slot is enough, as only the presence of an address matters: EWBUF2SHORT says there
        // are even more. The finding is asserted and does not alter the result of setting the
        // state.
        unsigned count = 0;
        int listed = U_NetIfGetIn6Addrs(ifName, &addr6, 1, &count);
        if ((listed == 0 || listed == EWBUF2SHORT) && count > 0)
            U_ASSERT_MSG("IPv6 address still on %s after down", ifName);
    }
    return err;
}

int U_NetIfSetParamsIp6(const char* ifName, int mtu, int hopLimit, bool noRouterAdvertisements) {
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    int first = 0;
    // Remembers the first failure while the later steps still run. If the MTU is refused, the hop
    // limit and the advertisement switches are set all the same and the MTU's error is returned.
    auto keep = [&first](int err) {
        if (first == 0)
            first = err;
    };
    // An MTU or hop limit of 0 or less means the current value is kept.
    if (mtu > 0) {
        U_ToolCommand cmd(kIpTool, kShortLine);
        cmd.Add("link");
        cmd.Add("set");
        cmd.Add(ifName);
        cmd.Add("mtu");
        cmd.Addf("%u", static_cast<unsigned>(mtu));
        keep(cmd.Run(U_ERR_BAND_IP, 0));
    }
    char keyName[IF_NAMESIZE];
    SysctlIfName(ifName, keyName);
    if (hopLimit > 0)
        keep(Sysctl("net.ipv6.conf.", keyName, ".hop_limit", static_cast<unsigned>(hopLimit)));
    if (noRouterAdvertisements) {
        // Two switches are needed: the first stops the system from asking routers for
        // advertisements, the second makes it ignore those that arrive unasked.
        keep(Sysctl("net.ipv6.conf.", keyName, ".router_solicitations", 0));
        keep(Sysctl("net.ipv6.conf.", keyName, ".accept_ra", 0));
    }
    return first;
}

int U_NetIfGetInfosEx(const char* ifName, unsigned what, U_NetIfInfos* out) {
    if (out != nullptr)
        memset(out, 0, sizeof *out);
    if (ifName == nullptr || out == nullptr)
        return EWINVAL;
    // A name that is too long gets its own status and leaves its beginning in the record. The test
    // has to precede the validity check, which would answer EWINVAL. The clearing above supplies
    // the terminating zero.
    if (strnlen(ifName, sizeof out->name) >= sizeof out->name) {
        memcpy(out->name, ifName, sizeof out->name - 1);
        return EWBUF2SHORT;
    }
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    // The layer's function fills in only state and hardware address, so the name is set here and
    // stays in the record even when the query fails.
    memcpy(out->name, ifName, strlen(ifName) + 1);
    return Layer().infos(ifName, what, out);
}

int U_NetIfGetInfosByTypeEx(unsigned type, unsigned index, unsigned what, U_NetIfInfos* out) {
    if (type != U_NETIF_TYPE_ETHERNET || out == nullptr) {
        if (out != nullptr)
            memset(out, 0, sizeof *out);
        return EWINVAL;
    }
    char name[IF_NAMESIZE];
    snprintf(name, sizeof name, "eth%u", index);
    int err = U_NetIfGetInfosEx(name, what, out);
    // Index 0 tries "eth0" first. Only an unknown interface leads on to names beginning with "en";
    // any other error belongs to an existing interface and is returned.
    if (err != ENODEV)
        return err;
    err = FindEnInterface(index, name);
    if (err != 0) {
        // The failed first query left its "eth" name in the record, which must not be returned
        // with an error for another search.
        memset(out, 0, sizeof *out);
        return err;
    }
    return U_NetIfGetInfosEx(name, what, out);
}

int U_NetIfGetInfosByHwAddr(const uint8_t* hwAddr, size_t hwAddrSz, U_NetIfInfos* out, bool* found) {
    if (found != nullptr)
        *found = false;
    // The size limit protects out->mac, into which the layer's function copies hwAddrSz bytes.
    if (hwAddr == nullptr || hwAddrSz == 0 || out == nullptr || found == nullptr || hwAddrSz > sizeof out->mac)
        return EWINVAL;
    return Layer().byHwAddr(hwAddr, hwAddrSz, out, found);
}

int U_NetIfGetState(const char* ifName, bool* up) {
    if (up == nullptr)
        return EWINVAL;
    *up = false;
    U_NetIfInfos infos;
    int err = U_NetIfGetInfosEx(ifName, U_NETIF_INFOS_STATE, &infos);
    if (err == 0)
        *up = infos.up;
    return err;
}

int U_NetIfGetStats(const char* ifName, U_NetIfStats* stats) {
    if (stats != nullptr)
        memset(stats, 0, sizeof *stats);
    if (!U_NetIfNameIsValid(ifName) || stats == nullptr)
        return EWINVAL;
    char path[U_FILE_PATH_MAX];
    int err = U_BoardPath(path, sizeof path, kNetDevFile);
    if (err != 0)
        return err;
    FILE* f = U_fOpen(path, U_FOPEN_READ, &err);
    if (f == nullptr)
        return err;
    size_t nameLen = strlen(ifName);
    char line[kLineSz];
    for (;;) {
        err = U_fReadNextLine(f, line, sizeof line);
        if (err != 0)
            break;
        const char* p = U_StrTrimLeft(line);
        // The colon makes this a match of the whole name: "eth1" does not take the line of
        // "eth10". The table's heading lines do not match and are passed over.
        if (strncmp(p, ifName, nameLen) == 0 && p[nameLen] == ':') {
            err = ReadStats(p + nameLen + 1, stats);
            break;
        }
    }
    fclose(f);
    // Coming to the end without a match means the interface has no line, which is reported as
    // EWNOTINIT.
    return err == EWEOF ? EWNOTINIT : err;
}

// ---- kernel switches ------------------------------------------------------------------------------

int U_SetSystemRoutingIp4(bool on) {
    return Sysctl("net.ipv4.", "ip_forward", "", on ? 1 : 0);
}

int U_SetSystemRoutingIp6(bool on) {
    return Sysctl("net.ipv6.conf.", "all", ".forwarding", on ? 1 : 0);
}

int U_SetSystemRespondingArpOnAnyInterface(bool any) {
    // With `any` false, 2 makes the system announce the best local address for the target, and 1
    // below makes it answer only for addresses of the interface the request came in on. 0 lifts
    // both limits. When the second switch fails, the first keeps its new value.
    int err = Sysctl("net.ipv4.conf.", "all", ".arp_announce", any ? 0 : 2);
    if (err != 0)
        return err;
    return Sysctl("net.ipv4.conf.", "all", ".arp_ignore", any ? 0 : 1);
}

// ---- tunnels and virtual interfaces ---------------------------------------------------------------

int U_NetIfCreateTunnelIp6(const char* ifName, const struct in6_addr* remote, const struct in6_addr* local,
                           const char* localIf) {
    if (!U_NetIfNameIsValid(ifName) || !U_NetIfNameIsValid(localIf) || remote == nullptr || local == nullptr)
        return EWINVAL;
    // Answers for an interface of any kind with this name, not just a tunnel, and does so before
    // the tool is run.
    if (Layer().exists(ifName))
        return EWALREADY;
    char remoteText[U_IP6ADDR_BUF_SZ], localText[U_IP6ADDR_BUF_SZ];
    if (inet_ntop(AF_INET6, remote, remoteText, sizeof remoteText) == nullptr ||
        inet_ntop(AF_INET6, local, localText, sizeof localText) == nullptr)
        return errno;
    U_ToolCommand cmd(kIpTool, kLongLine);
    cmd.Add("-6");
    cmd.Add("tunnel");
    cmd.Add("add");
    cmd.Add(ifName);
    cmd.Add("mode");
    // Lets the tunnel carry both IPv4 and IPv6 packets inside IPv6.
    cmd.Add("any");
    cmd.Add("remote");
    cmd.Add(remoteText);
    cmd.Add("local");
    cmd.Add(localText);
    cmd.Add("dev");
    cmd.Add(localIf);
    return cmd.Run(U_ERR_BAND_IP, 0);
}

int U_NetIfDestroyTunnel(const char* ifName) {
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    if (!Layer().exists(ifName))
        return EWNOTINIT;
    U_ToolCommand cmd(kIpTool, kLongLine);
    cmd.Add("tunnel");
    cmd.Add("del");
    cmd.Add(ifName);
    return cmd.Run(U_ERR_BAND_IP, 0);
}

int U_NetIfOpenVirtualOne(const char* ifName, int* fd) {
    if (fd != nullptr)
        *fd = -1;
    if (!U_NetIfNameIsValid(ifName))
        return EWINVAL;
    // An existing interface is used as it is. A new one is assigned to the effective user, which
    // allows a process of that user to attach to it.
    if (!Layer().exists(ifName)) {
        long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when the system names no limit, so a fixed size stands in.
        size_t bufSz = suggested > 0 ? static_cast<size_t>(suggested) : 16384;
        char* buf = static_cast<char*>(malloc(bufSz));
        if (buf == nullptr)
            return EWNOMEM;
        struct passwd pw;
        struct passwd* entry = nullptr;
        int err = getpwuid_r(geteuid(), &pw, buf, bufSz, &entry);
        // getpwuid_r returns 0 with a null entry when the user has no record, which would
        // otherwise pass for success.
        if (err == 0 && entry == nullptr)
            err = EWNODATA;
        if (err == 0) {
            U_ToolCommand cmd(kIpTool, kLongLine);
            cmd.Add("tuntap");
            cmd.Add("add");
            cmd.Add("mode");
            cmd.Add("tun");
            cmd.Add("dev");
            cmd.Add(ifName);
            cmd.Add("user");
            cmd.Add(entry->pw_name);
            err = cmd.Run(U_ERR_BAND_IP, 0);
        }
        // entry->pw_name points into this buffer, so it is released only after the command has
        // run.
        free(buf);
        if (err != 0)
            return err;
    }
    // A null fd asks only for the interface to exist, without attaching to it.
    if (fd == nullptr)
        return 0;
    char path[U_FILE_PATH_MAX];
    int err = U_BoardPath(path, sizeof path, kTunDevice);
    if (err != 0)
        return err;
    int tun = open(path, O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return errno;
    struct ifreq req;
    memset(&req, 0, sizeof req);
    memcpy(req.ifr_name, ifName, strlen(ifName) + 1);
    // IFF_TUN selects IP packets without Ethernet headers, and IFF_NO_PI drops the four bytes of
    // packet information that would otherwise precede each one.
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(tun, TUNSETIFF, &req) != 0) {
        // Saved before close, which may overwrite errno.
        err = errno;
        close(tun);
        return err;
    }
    *fd = tun;
    return 0;
}

// Ends the ownership the caller received from U_NetIfOpenVirtualOne. Only the descriptor goes
// away: an interface created there with "ip tuntap" is persistent and remains.
int U_NetIfCloseHandle(int fd) {
    // This is the value U_NetIfOpenVirtualOne leaves behind when it fails.
    if (fd == -1)
        return EWINVAL;
    return close(fd) == 0 ? 0 : errno;
}

// ---- packet filter (IPv4) -------------------------------------------------------------------------

bool U_Nat4IsAvailable() {
    return FilterIsAvailable("nat");
}

bool U_PacketFilter4IsAvailable() {
    return FilterIsAvailable("filter");
}

int U_Nat4AddRule(const char* outIf, const char* source) {
    if (!U_NetIfNameIsValid(outIf))
        return EWINVAL;
    if (IsGiven(source) && !IsSourceValid(source))
        return EWINVAL;
    // Packets leaving through outIf take that interface's own address as their source. Without a
    // `source`, this applies to all traffic going out there.
    return AddRule("nat", "POSTROUTING", nullptr, outIf, source, "MASQUERADE");
}

int U_PacketFilter4AddRestrictionToInterfaces(const char* if1, const char* if2) {
    if (!U_NetIfNameIsValid(if1) || !U_NetIfNameIsValid(if2))
        return EWINVAL;
    // The first matching rule decides, so both ACCEPT rules must stand before the DROP that
    // catches everything else. The outcome is that only packets entering through if1 or if2 are
    // forwarded. A failure ends the sequence and leaves the rules already appended in place.
    int err = AddRule("filter", "FORWARD", if1, nullptr, nullptr, "ACCEPT");
    if (err == 0)
        err = AddRule("filter", "FORWARD", if2, nullptr, nullptr, "ACCEPT");
    if (err == 0)
        err = AddRule("filter", "FORWARD", nullptr, nullptr, nullptr, "DROP");
    return err;
}

int U_Nat4DelAllRules() {
    return FlushTable("nat");
}

int U_PacketFilter4DelAllRules() {
    return FlushTable("filter");
}

// ---- reachability ---------------------------------------------------------------------------------

int U_Ping(const struct in_addr* dest, const struct in_addr* src, unsigned payloadSz, unsigned timeoutSec,
           int* elapsedMs) {
    if (dest == nullptr || timeoutSec == 0 || elapsedMs == nullptr)
        return EWINVAL;
    *elapsedMs = 0;
    char destText[U_IP4ADDR_BUF_SZ], srcText[U_IP4ADDR_BUF_SZ];
    // srcText is filled only when a source is given, and it is read under the same condition
    // below.
    if (U_In4AddrToStr(dest, destText, sizeof destText) == nullptr ||
        (src != nullptr && U_In4AddrToStr(src, srcText, sizeof srcText) == nullptr))
        return errno;
    U_ToolCommand cmd(kPingTool, kShortLine);
    AddPingHead(cmd, timeoutSec);
    if (src != nullptr) {
        cmd.Add("-I");
        cmd.Add(srcText);
    }
    cmd.Add(destText);
    return RunPing(cmd, U_ERR_BAND_PING, payloadSz, timeoutSec, elapsedMs);
}

int U_Ping6(const struct in6_addr* dest, const char* ifName, unsigned payloadSz, unsigned timeoutSec, int* elapsedMs) {
    if (dest == nullptr || timeoutSec == 0 || elapsedMs == nullptr)
        return EWINVAL;
    *elapsedMs = 0;
    if (IsGiven(ifName) && !U_NetIfNameIsValid(ifName))
        return EWINVAL;
    char destText[U_IP6ADDR_BUF_SZ];
    if (U_In6AddrToStr(dest, destText, sizeof destText) == nullptr)
        return errno;
    U_ToolCommand cmd(kPing6Tool, kShortLine);
    AddPingHead(cmd, timeoutSec);
    if (IsGiven(ifName))
        cmd.Addf("%s%%%s", destText, ifName);
    else
        cmd.Add(destText);
    return RunPing(cmd, U_ERR_BAND_PING6, payloadSz, timeoutSec, elapsedMs);
}

int U_Ping6_2(const struct sockaddr_in6* dest, unsigned payloadSz, unsigned timeoutSec, int* elapsedMs) {
    if (elapsedMs != nullptr)
        *elapsedMs = 0;
    if (dest == nullptr)
        return EWINVAL;
    // With a scope of 0 the name stays empty, which U_Ping6 takes as no interface given. The
    // remaining checks, such as a null elapsedMs or a time-out of 0, are made there too.
    char ifName[IF_NAMESIZE] = "";
    if (dest->sin6_scope_id != 0 && if_indextoname(dest->sin6_scope_id, ifName) == nullptr)
        return errno;
    return U_Ping6(&dest->sin6_addr, ifName, payloadSz, timeoutSec, elapsedMs);
}
