/*
 * Exercises the interface queries, the DNS settings calls and the IPv4 name lookups against real
 * kernel and resolver behaviour. Tests that change interfaces or replace the system's resolver
 * files do so inside a network namespace, while the DNS file tests work on a path in a temporary
 * folder. Conf builds the settings record that goes into the calls, and Text turns the raw
 * addresses that come out of a lookup into text for comparison. Outputs are often preset to values
 * the call would not produce, so that a field left untouched shows up as a failure. Within a test
 * the order of calls matters, because later checks build on the file, record or interface left by
 * earlier ones.
 */
#include "foundation/base/Network.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

namespace network_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::BindOver;
using tolmtest::RunInNetNamespace;
using tolmtest::RunIp;
using tolmtest::TempDir;

// ---- interfaces -------------------------------------------------------------------------------

TEST(NetworkTest, LoopbackOfTheHost) {
    // Preset to a value other than the expected 0, so that the check below also proves the call
    // wrote the error on success.
    int err = -1;
    EXPECT_TRUE(U_NetworkInterfaceIsAvailable("lo", &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(U_NetworkInterfaceIsAvailable("lo", nullptr));

    U_NetworkInterfaceInfos infos;
    // The fill byte 0x55 is neither zero nor a terminator, so an empty string or a false flag seen
    // later must have been written by the call.
    memset(&infos, 0x55, sizeof infos);
    ASSERT_EQ(U_NetworkInterfaceGetInfos("lo", &infos), 0);
    EXPECT_STREQ(infos.name, "lo");
    EXPECT_TRUE(infos.upAndRunning);
    EXPECT_STREQ(infos.ip, "127.0.0.1");
    EXPECT_STREQ(infos.netmask, "255.0.0.0");
    EXPECT_STREQ(infos.mac, ""); // all zero
}

TEST(NetworkTest, UnknownAndInvalidInterfaces) {
    int err = -1;
    EXPECT_FALSE(U_NetworkInterfaceIsAvailable("nosuchif0", &err));
    // ENODEV tells "no such interface" apart from "exists but not usable", where the result is
    // also false but the error is 0, as the namespace test shows.
    EXPECT_EQ(err, ENODEV);
    U_NetworkInterfaceInfos infos;
    memset(&infos, 0x55, sizeof infos);
    EXPECT_EQ(U_NetworkInterfaceGetInfos("nosuchif0", &infos), ENODEV);
    // A well-formed name is copied into the record even when no interface has it; a malformed one,
    // in the loop below, leaves the name empty.
    EXPECT_STREQ(infos.name, "nosuchif0");
    EXPECT_FALSE(infos.upAndRunning);
    EXPECT_STREQ(infos.ip, "");

    // The second name has 16 characters, one more than Linux allows: its 16-byte name field
    // includes the terminator. The others are empty, reserved-looking, a path component, contain a
    // blank or start with a dash. Such names are refused with EWINVAL rather than looked up, which
    // would give ENODEV.
    for (const char* bad : {"", "abcdefghijklmnop", "all", "..", "lo 0", "-lo"}) {
        SCOPED_TRACE(bad);
        err = -1;
        EXPECT_FALSE(U_NetworkInterfaceIsAvailable(bad, &err));
        EXPECT_EQ(err, EWINVAL);
        // Filled again for each name, since the previous round already left an empty name that
        // would hide a call writing nothing.
        memset(&infos, 0x55, sizeof infos);
        EXPECT_EQ(U_NetworkInterfaceGetInfos(bad, &infos), EWINVAL);
        EXPECT_STREQ(infos.name, "");
    }
    EXPECT_FALSE(U_NetworkInterfaceIsAvailable(nullptr, &err));
    EXPECT_EQ(err, EWINVAL);
    EXPECT_EQ(U_NetworkInterfaceGetInfos(nullptr, &infos), EWINVAL);
    EXPECT_EQ(U_NetworkInterfaceGetInfos("lo", nullptr), EWINVAL);
}

TEST(NetworkTest, InterfaceStatesInANamespace) {
    RunInNetNamespace([](const std::string& netns) {
        // A fresh namespace has its loopback down.
        int err = -1;
        EXPECT_FALSE(U_NetworkInterfaceIsAvailable("lo", &err));
        // False together with error 0 means the question was answered: the interface exists but is
        // down.
        EXPECT_EQ(err, 0);
        U_NetworkInterfaceInfos infos;
        ASSERT_EQ(U_NetworkInterfaceGetInfos("lo", &infos), 0);
        EXPECT_FALSE(infos.upAndRunning);
        EXPECT_STREQ(infos.ip, "");
        EXPECT_STREQ(infos.netmask, "");

        // Up, with an address, but without carrier: its peer is down.
        ASSERT_EQ(RunIp(netns, {"link add tv0 type veth peer name tv1"}), 0);
        // The address is set in lower case and expected back in upper case below, which fixes the
        // format of the mac field.
        ASSERT_EQ(RunIp(netns, {"link set tv0 address 02:1a:2b:3c:4d:5e"}), 0);
        ASSERT_EQ(RunIp(netns, {"addr add 192.168.77.5/22 dev tv0"}), 0);
        ASSERT_EQ(RunIp(netns, {"link set tv0 up"}), 0);
        err = -1;
        EXPECT_FALSE(U_NetworkInterfaceIsAvailable("tv0", &err));
        EXPECT_EQ(err, 0);
        ASSERT_EQ(U_NetworkInterfaceGetInfos("tv0", &infos), 0);
        EXPECT_STREQ(infos.name, "tv0");
        // Setting a link up is not enough: a veth end has carrier only while its peer is up too.
        // The addresses are still reported in this state.
        EXPECT_FALSE(infos.upAndRunning);
        EXPECT_STREQ(infos.mac, "02:1A:2B:3C:4D:5E");
        EXPECT_STREQ(infos.ip, "192.168.77.5");
        EXPECT_STREQ(infos.netmask, "255.255.252.0");

        // The peer comes up: carrier, up and running.
        ASSERT_EQ(RunIp(netns, {"link set tv1 up"}), 0);
        bool available = false;
        // The kernel reports the carrier change with some delay, so the state is polled: up to 100
        // tries with 20 ms between them, about 2 seconds before the test gives up.
        for (int i = 0; i < 100 && !available; ++i) {
            available = U_NetworkInterfaceIsAvailable("tv0", &err);
            if (!available)
                usleep(20000);
        }
        EXPECT_TRUE(available);
        ASSERT_EQ(U_NetworkInterfaceGetInfos("tv0", &infos), 0);
        EXPECT_TRUE(infos.upAndRunning);

        // A down interface without address.
        ASSERT_EQ(U_NetworkInterfaceGetInfos("tv1", &infos), 0);
        // The kernel picked this address when the pair was created, so only its form can be
        // checked: six upper-case hex pairs joined by colons.
        EXPECT_TRUE(std::regex_match(std::string(infos.mac), std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << infos.mac;
        // The record still held the address of tv0 from the call before, so an empty text proves
        // that it is cleared for an interface without an IPv4 address.
        EXPECT_STREQ(infos.ip, "");
    });
}

// ---- DNS settings -----------------------------------------------------------------------------

U_DnsConf Conf(const char* a, const char* b, const char* c, uint16_t timeout = 0, uint16_t attempts = 0,
               bool rotate = false) {
    U_DnsConf conf;
    // Zero timeout and attempts stand for "not set": the writer leaves them out of the options
    // line.
    memset(&conf, 0, sizeof conf);
    strcpy(conf.nameservers[0], a);
    strcpy(conf.nameservers[1], b);
    strcpy(conf.nameservers[2], c);
    conf.timeout = timeout;
    conf.attempts = attempts;
    conf.rotate = rotate;
    return conf;
}

// All cases write to one path, so each also proves that the previous content is replaced and not
// appended to.
TEST(NetworkTest, WriteDnsFile) {
    TempDir dir;
    std::string path = dir.file("resolv.conf");
    struct Case {
        U_DnsConf conf;
        const char* comment;
        int status;
        const char* content;
    };
    // Empty slots are skipped without leaving a line, and the options line appears only if at
    // least one option is set. An empty comment writes no comment line, like a null one. In a
    // comment each line-break byte becomes one blank, so "\r\n" turns into two.
    const Case cases[] = {
        {Conf("8.8.8.8", "", "1.1.1.1"), nullptr, 0, "nameserver 8.8.8.8\nnameserver 1.1.1.1\n"},
        {Conf("10.0.0.1", "10.0.0.2", "10.0.0.3", 2, 3), "ppp0", 0,
         "# ppp0\nnameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\noptions timeout:2 attempts:3\n"},
        {Conf("", "", "", 0, 0, true), "", 0, "options rotate\n"},
        {Conf("", "", "", 0, 5, true), nullptr, 0, "options attempts:5 rotate\n"},
        {Conf("", "", "", 65535, 0, false), nullptr, 0, "options timeout:65535\n"},
        {Conf("", "", ""), nullptr, 0, ""},
        // A host name is not an address: left out, the rest is written, and the call says so.
        {Conf("dns.example", "9.9.9.9", "1.2.3"), nullptr, EWMALFORMED, "nameserver 9.9.9.9\n"},
        {Conf("::1", "", ""), nullptr, EWMALFORMED, ""},
        // A comment cannot smuggle in a setting of its own.
        {Conf("1.1.1.1", "", ""), "eth0\nnameserver 6.6.6.6\r\noptions rotate", 0,
         "# eth0 nameserver 6.6.6.6  options rotate\nnameserver 1.1.1.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // EWMALFORMED does not mean that nothing was written: the content check below applies to
        // those cases as well.
        EXPECT_EQ(U_SystemDnsSetConfEx(&c.conf, c.comment, path.c_str(), false), c.status);
        EXPECT_EQ(TempDir::read(path), c.content);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Readable by every user, because the resolver runs inside each process that looks up a name,
    // whatever its user.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A slot that fills its 16 bytes without a NUL is refused, not read past.
    U_DnsConf full = Conf("", "", "");
    memset(full.nameservers[0], '1', sizeof full.nameservers[0]);
    EXPECT_EQ(U_SystemDnsSetConfEx(&full, nullptr, path.c_str(), false), EWMALFORMED);
    // The last case of the table left two lines in the file, so an empty one shows it was
    // rewritten without the refused slot.
    EXPECT_EQ(TempDir::read(path), "");
}

TEST(NetworkTest, WriteDnsFileFailures) {
    TempDir dir;
    std::string path = dir.write("resolv.conf", "nameserver 4.4.4.4\n");
    U_DnsConf conf = Conf("1.1.1.1", "", "");
    EXPECT_EQ(U_SystemDnsSetConfEx(nullptr, nullptr, path.c_str(), false), EWINVAL);
    EXPECT_EQ(U_SystemDnsSetConfEx(&conf, nullptr, "", false), EWINVAL);
    EXPECT_EQ(U_SystemDnsSetConfEx(&conf, nullptr, nullptr, false), EWINVAL);
    // The parent folder is not created on demand; its absence comes back as the plain errno value.
    EXPECT_EQ(U_SystemDnsSetConfEx(&conf, nullptr, dir.file("missing/resolv.conf").c_str(), false), ENOENT);
    // Nothing failed half-way: the old file is whole and no temporary file stayed behind.
    EXPECT_EQ(TempDir::read(path), "nameserver 4.4.4.4\n");

    // With reload: written, and the process's resolver reads its configuration again.
    EXPECT_EQ(U_SystemDnsSetConfEx(&conf, "x", path.c_str(), true), 0);
    EXPECT_EQ(TempDir::read(path), "# x\nnameserver 1.1.1.1\n");
    EXPECT_EQ(U_SystemDnsReload(), 0);
}

TEST(NetworkTest, AddDns) {
    U_DnsConf conf = Conf("", "", "");
    EXPECT_EQ(U_DnsConfAddDns(&conf, "1.1.1.1"), 0);
    // 15 characters, the longest text that fits a slot together with its terminator.
    EXPECT_EQ(U_DnsConfAddDns(&conf, "255.255.255.255"), 0);
    EXPECT_EQ(U_DnsConfAddDns(&conf, "1234567890123456"), EWBUF2SHORT);
    EXPECT_STREQ(conf.nameservers[2], "");
    EXPECT_EQ(U_DnsConfAddDns(&conf, ""), EWINVAL);
    EXPECT_EQ(U_DnsConfAddDns(&conf, nullptr), EWINVAL);
    EXPECT_EQ(U_DnsConfAddDns(nullptr, "1.1.1.1"), EWINVAL);
    EXPECT_EQ(U_DnsConfAddDns(&conf, "9.9.9.9"), 0);
    EXPECT_EQ(U_DnsConfAddDns(&conf, "8.8.8.8"), EWFULL);
    EXPECT_STREQ(conf.nameservers[0], "1.1.1.1");
    EXPECT_STREQ(conf.nameservers[1], "255.255.255.255");
    EXPECT_STREQ(conf.nameservers[2], "9.9.9.9");

    // A slot freed in the middle is the first free one.
    conf.nameservers[1][0] = '\0';
    // Slot 0 and slot 2 are taken at this point, so the address must land in slot 1 and not be
    // answered with EWFULL.
    EXPECT_EQ(U_DnsConfAddDns(&conf, "8.8.4.4"), 0);
    EXPECT_STREQ(conf.nameservers[1], "8.8.4.4");
}

TEST(NetworkTest, ReadDnsFile) {
    TempDir dir;
    struct Case {
        const char* content;
        const char* ns[3];
        uint16_t timeout;
        uint16_t attempts;
        bool rotate;
        size_t asserts;
    };
    // If a reader took the file in pieces shorter than the padding and treated each piece as a
    // line, the tail of this comment could pass for a real nameserver line.
    const std::string longComment = "# " + std::string(300, 'c') + " nameserver 6.6.6.6\n";
    const std::string longLine = "nameserver 7.7.7.7 " + std::string(300, ' ') + "options rotate\n";
    // Only the first three servers are kept. Keywords must match as whole words, a last line
    // without a newline counts, and options from several lines add up. A bad number does not fail
    // the call but raises one assert each: a missing value reads as 0, while "x", "-1" and 70000,
    // which exceeds 16 bits, read as 65535.
    const Case cases[] = {
        {"nameserver 1.1.1.1\nnameserver 2.2.2.2\nnameserver 3.3.3.3\nnameserver 4.4.4.4\n",
         {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
         0,
         0,
         false,
         0},
        {"options rotate\n", {"", "", ""}, 0, 0, true, 0},
        {"# a comment\n  nameserver\t10.0.0.1  # trailing\n\toptions timeout:2 attempts:3\n",
         {"10.0.0.1", "", ""},
         2,
         3,
         false,
         0},
        {"#nameserver 1.1.1.1\nsearch lan\ndomain x\n", {"", "", ""}, 0, 0, false, 0},
        {"nameserverX 1.1.1.1\noptionsrotate\nnameserver\nnameserver 5.5.5.5", {"5.5.5.5", "", ""}, 0, 0, false, 0},
        {"options norotate ndots:2 rotate timeout:1\noptions attempts:4\n", {"", "", ""}, 1, 4, true, 0},
        // A word too long for a slot is skipped rather than cut into another address.
        {"nameserver 192.168.100.1001\nnameserver ::1\n", {"::1", "", ""}, 0, 0, false, 0},
        {"options timeout: attempts:x\n", {"", "", ""}, 0, 65535, false, 2},
        {"options timeout:70000 attempts:-1\n", {"", "", ""}, 65535, 65535, false, 2},
        {"", {"", "", ""}, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = dir.write("resolv.conf", c.content);
        // Starting from a full record with other values proves that the reader resets each field,
        // also those the file does not mention.
        U_DnsConf conf = Conf("9.9.9.9", "9.9.9.9", "9.9.9.9", 9, 9, true);
        // Created anew for each case and before the call, so that the count belongs to this one
        // file.
        AssertCapture capture;
        EXPECT_EQ(U_SystemDnsGetConfEx(&conf, path.c_str()), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_STREQ(conf.nameservers[i], c.ns[i]) << i;
        EXPECT_EQ(conf.timeout, c.timeout);
        EXPECT_EQ(conf.attempts, c.attempts);
        EXPECT_EQ(conf.rotate, c.rotate);
        EXPECT_EQ(capture.count(), c.asserts);
    }

    // The rest of a line longer than a line buffer is not read as a line of its own.
    for (const std::string& content : {longComment, longLine}) {
        std::string path = dir.write("resolv.conf", content);
        U_DnsConf conf;
        EXPECT_EQ(U_SystemDnsGetConfEx(&conf, path.c_str()), 0);
        // The long line still yields the address at its start; only what follows the padding must
        // have no effect, so rotate stays false below.
        EXPECT_STREQ(conf.nameservers[0], content == longLine ? "7.7.7.7" : "");
        EXPECT_FALSE(conf.rotate);
    }

    U_DnsConf conf;
    EXPECT_EQ(U_SystemDnsGetConfEx(&conf, dir.file("missing").c_str()), ENOENT);
    EXPECT_EQ(U_SystemDnsGetConfEx(&conf, ""), EWINVAL);
    EXPECT_EQ(U_SystemDnsGetConfEx(nullptr, dir.file("resolv.conf").c_str()), EWINVAL);
}

TEST(NetworkTest, DnsFileRoundTrip) {
    TempDir dir;
    std::string path = dir.file("resolv.conf");
    // The middle slot is left empty on purpose. The file has no notion of slots, so reading it
    // back closes the gap: the address from slot 2 returns in slot 1, and the two records differ
    // although nothing was lost.
    U_DnsConf written = Conf("192.168.1.1", "", "10.10.10.10", 5, 2, true);
    ASSERT_EQ(U_SystemDnsSetConfEx(&written, "Written by the modem manager", path.c_str(), false), 0);
    U_DnsConf read;
    ASSERT_EQ(U_SystemDnsGetConfEx(&read, path.c_str()), 0);
    EXPECT_STREQ(read.nameservers[0], "192.168.1.1");
    EXPECT_STREQ(read.nameservers[1], "10.10.10.10");
    EXPECT_STREQ(read.nameservers[2], "");
    EXPECT_EQ(read.timeout, 5);
    EXPECT_EQ(read.attempts, 2);
    EXPECT_TRUE(read.rotate);
}

// ---- name resolution ----------------------------------------------------------------------------

std::string Text(in_addr_t a) {
    // The value is in network byte order, as the lookup delivers it, so it goes into the structure
    // without conversion.
    struct in_addr addr;
    addr.s_addr = a;
    char buf[U_IP4ADDR_BUF_SZ];
    // "?" equals no dotted address, so a failed conversion shows as a mismatch in the caller's
    // comparison.
    return inet_ntop(AF_INET, &addr, buf, sizeof buf) != nullptr ? buf : "?";
}

TEST(NetworkTest, DottedAddressesAreNotResolved) {
    in_addr_t addrs[2] = {};
    unsigned found = 9;
    EXPECT_EQ(U_GetHostByName4("127.0.0.1", addrs, 2, &found), 0);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(Text(addrs[0]), "127.0.0.1");
    EXPECT_EQ(U_GetHostByName4("10.20.30.40", addrs, 1, &found), 0);
    EXPECT_EQ(Text(addrs[0]), "10.20.30.40");

    char buf[U_IP4ADDR_BUF_SZ];
    EXPECT_EQ(U_GetHostByNameSimple("192.168.1.254", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "192.168.1.254");

    EXPECT_EQ(U_GetHostByName4("", addrs, 2, &found), EWINVAL);
    EXPECT_EQ(U_GetHostByName4(nullptr, addrs, 2, &found), EWINVAL);
    EXPECT_EQ(U_GetHostByName4("127.0.0.1", nullptr, 2, &found), EWINVAL);
    EXPECT_EQ(U_GetHostByName4("127.0.0.1", addrs, 0, &found), EWINVAL);
    // The earlier lookups found an address, so the count must have been cleared by a refused call;
    // a caller that loops over it then reads no stale entries.
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(U_GetHostByName4("127.0.0.1", addrs, 2, nullptr), EWINVAL);
    EXPECT_EQ(U_GetHostByNameSimple("127.0.0.1", buf, sizeof buf - 1), EWINVAL);
    EXPECT_EQ(U_GetHostByNameSimple("", buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_GetHostByNameSimple(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_GetHostByNameSimple("127.0.0.1", nullptr, sizeof buf), EWINVAL);
}

// Name resolution against hosts fixtures: in a namespace of their own, the resolver reads only
// the test's hosts file, and a query for a DNS server could not leave the namespace anyway.
TEST(NetworkTest, ResolveNamesFromFixtures) {
    TempDir dir;
    std::string hosts = dir.write("hosts", "127.0.0.1 localhost\n"
                                           "127.0.0.2 multi.test\n"
                                           "127.0.0.3 multi.test\n"
                                           "127.0.0.4 multi.test\n"
                                           "127.0.0.5 multi.test\n"
                                           "2001:db8::1 six.test\n");
    // Limits host lookups to the hosts file, so that a missing name fails at once without a DNS
    // query.
    std::string nsswitch = dir.write("nsswitch.conf", "hosts: files\n");
    std::string resolv = dir.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    auto resolve = [&](const std::string&) {
        BindOver(hosts, "/etc/hosts");
        BindOver(nsswitch, "/etc/nsswitch.conf");
        BindOver(resolv, "/etc/resolv.conf");
        // Must come after the three files are in place: a resolver that has already read its
        // configuration in this process would otherwise go on with the old one.
        EXPECT_EQ(U_SystemDnsReload(), 0);

        in_addr_t addrs[8] = {};
        unsigned found = 9;
        EXPECT_EQ(U_GetHostByName4("localhost", addrs, 8, &found), 0);
        ASSERT_EQ(found, 1u); // listed once per socket type by the resolver, stored once
        EXPECT_EQ(Text(addrs[0]), "127.0.0.1");

        EXPECT_EQ(U_GetHostByName4("multi.test", addrs, 8, &found), 0);
        ASSERT_EQ(found, 4u);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(Text(addrs[i]), "127.0.0." + std::to_string(i + 2));

        memset(addrs, 0, sizeof addrs);
        // Four addresses for room of three: the first three are stored and counted, and the status
        // says that there were more.
        EXPECT_EQ(U_GetHostByName4("multi.test", addrs, 3, &found), EWBUF2SHORT);
        EXPECT_EQ(found, 3u);
        EXPECT_EQ(Text(addrs[2]), "127.0.0.4");
        EXPECT_EQ(addrs[3], 0u); // nothing written past the count

        // Resolver errors are negative in glibc and are subtracted from the band's base:
        // EAI_NONAME is -2, which gives the base plus 2.
        EXPECT_EQ(U_GetHostByName4("nosuchhost.test", addrs, 8, &found), U_ERR_BAND_RESOLVER + 2);
        EXPECT_EQ(found, 0u);
        // A name with only an IPv6 address has no IPv4 one.
        int six = U_GetHostByName4("six.test", addrs, 8, &found);
        // Which of the three codes is returned depends on the resolver, so each of them is
        // accepted.
        EXPECT_TRUE(six == U_ERR_BAND_RESOLVER - EAI_NONAME || six == U_ERR_BAND_RESOLVER - EAI_NODATA ||
                    six == U_ERR_BAND_RESOLVER - EAI_ADDRFAMILY)
            << six;
        EXPECT_EQ(found, 0u);

        char buf[U_IP4ADDR_BUF_SZ];
        EXPECT_EQ(U_GetHostByNameSimple("multi.test", buf, sizeof buf), 0); // the first, not an error
        EXPECT_STREQ(buf, "127.0.0.2");
        EXPECT_EQ(U_GetHostByNameSimple("localhost", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "127.0.0.1");
        // Old text in the buffer makes visible that a failed lookup empties it, so a caller cannot
        // take an earlier address for the new result.
        strcpy(buf, "stale");
        EXPECT_EQ(U_GetHostByNameSimple("nosuchhost.test", buf, sizeof buf), U_ERR_BAND_RESOLVER + 2);
        EXPECT_STREQ(buf, "");

        // Several threads at once.
        std::thread others[4];
        for (auto& t : others) {
            // Each thread has its own buffer and repeats the lookup 20 times, so any state shared
            // inside the lookup would have 80 overlapping chances to mix up results.
            t = std::thread([] {
                for (int i = 0; i < 20; ++i) {
                    char text[U_IP4ADDR_BUF_SZ];
                    EXPECT_EQ(U_GetHostByNameSimple("multi.test", text, sizeof text), 0);
                    EXPECT_STREQ(text, "127.0.0.2");
                }
            });
        }
        // Each thread must be joined before the array goes out of scope, since destroying a
        // joinable std::thread ends the whole process.
        for (auto& t : others)
            t.join();
    };
    RunInNetNamespace(resolve, true);
}

} // namespace

} // namespace network_test
