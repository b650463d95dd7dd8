// The board of the Ethernet tests: a sandbox root with the trace log, the kernel's tables of the
// calling thread's network namespace at "/proc/net", the real "/sbin/ip", a stub "/sbin/sysctl",
// MAC files, and a networking script that applies the interfaces file with "ip" (the board's
// ifupdown stands in this way). Its runs are logged, one line each, in "/stub-logs/networking".
//
// Build it, and run everything that touches interfaces, inside tolmtest::RunInNetNamespace, on
// veth pairs named eth0 and eth1 (AddInterfaces): the host's network is never reached.
#pragma once

#include "gateway/Logger.h"
#include "gateway/TraceSandbox.h"
#include "network/ethernet/Ethernet2.h"
#include "support/NetNamespace.h"
#include "support/ToolStub.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ethtest {

class EthernetBoard {
public:
    EthernetBoard() : m_sysctl(root(), "/sbin/sysctl") {
        trivial_logger::tri_logger().set_module_log_level(trivial_logger::tri_logger_t::LOG_MODULE_ETHERNET,
                                                          trivial_logger::tri_logger_t::LOG_LEVEL_DEBUG);
        for (const char* dir : {"/etc/network", "/etc/init.d", "/tmp", "/var/run", "/proc", "/APP"})
            std::filesystem::create_directories(root().host(dir));
        tolmtest::LinkIntoSandbox(root(), "/proc/net", "/proc/thread-self/net");
        tolmtest::LinkIntoSandbox(root(), "/sbin/ip", tolmtest::Internal::IpTool());
        writeMac("eth0", "0011223344A0");
        writeMac("eth1", "0011223344a1");
        setScript(0);
    }

    const tolmtest::SandboxRoot& root() const { return m_trace.root(); }
    std::string trace() const { return tolmtest::TraceSandbox::read(m_trace.currentPath()); }
    std::string file(const std::string& boardPath) const {
        return tolmtest::TraceSandbox::read(root().host(boardPath));
    }
    void writeMac(const std::string& ifName, const std::string& text) const {
        std::ofstream(root().host("/etc/mac_addr_" + ifName)) << text << "\n";
    }

    // The networking script: "stop" flushes and downs both interfaces; "start" and "restart"
    // apply the interfaces file. With `failFirstStarts` above 0, that many start or restart runs
    // put 10.9.9.9/24 on eth0 instead and exit with 1.
    void setScript(int failFirstStarts, const std::string& extra = "") const {
        std::string log = root().host("/stub-logs/networking");
        std::filesystem::create_directories(root().host("/stub-logs"));
        std::string counter = root().host("/stub-logs/networking.fails");
        std::ofstream(counter) << failFirstStarts;
        std::ostringstream s;
        s << "#!/bin/sh\n"
          << "IP=" << tolmtest::Internal::IpTool() << "\n"
          << "echo \"$*\" >> '" << log << "'\n"
          << extra << "case \"$1\" in\n"
          << "stop) for i in eth0 eth1; do $IP -4 addr flush dev $i; $IP link set $i down; done; exit 0 ;;\n"
          << "esac\n"
          << "n=$(cat '" << counter << "')\n"
          << "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > '" << counter << "';\n"
          << "  $IP link set eth0 up; $IP addr add 10.9.9.9/24 dev eth0; exit 1; fi\n"
          << "ifc=; addr=\n"
          << "while read -r key value rest; do\n"
          << "  case \"$key\" in\n"
          << "  iface) [ \"$value\" = lo ] || ifc=$value ;;\n"
          << "  address) addr=$value ;;\n"
          << "  netmask) $IP -4 addr flush dev $ifc; $IP addr add $addr/$value dev $ifc || exit 3;"
             " $IP link set $ifc up ;;\n"
          << "  gateway) $IP route add default via $value dev $ifc || exit 4 ;;\n"
          << "  hwaddress) $IP link set dev $ifc address $rest ;;\n"
          << "  esac\n"
          << "done < '" << root().host("/etc/network/interfaces") << "'\n"
          << "exit 0\n";
        std::string path = root().host("/etc/init.d/networking");
        std::ofstream(path) << s.str();
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> scriptRuns() const {
        std::vector<std::string> runs;
        std::ifstream in(root().host("/stub-logs/networking"));
        for (std::string line; std::getline(in, line);)
            runs.push_back(line);
        return runs;
    }

    // Runs `body` in a network namespace of its own with private mounts, on eth0 and eth1.
    void run(const std::function<void()>& body) const {
        tolmtest::RunInNetNamespace(
            [&](const std::string& netns) {
                AddInterfaces(netns);
                if (!::testing::Test::HasFatalFailure())
                    body();
            },
            true);
    }

    // eth0 and eth1 as veth pairs (peers up), in the namespace of the calling thread.
    static void AddInterfaces(const std::string& netns) {
        ASSERT_EQ(0, tolmtest::RunIp(netns, {"link add eth0 type veth peer name peer0",
                                             "link add eth1 type veth peer name peer1", "link set peer0 up",
                                             "link set peer1 up"}));
    }
    // The output of "ip <args>" in the calling thread's namespace.
    static std::string IpOutput(const std::string& args) {
        std::string command = std::string(tolmtest::Internal::IpTool()) + " " + args + " 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p) != nullptr)
                out += buf;
            pclose(p);
        }
        return out;
    }

private:
    tolmtest::TraceSandbox m_trace;
    tolmtest::ToolStub m_sysctl;
};

// The fixture of the tests that run in a namespace: skipped where none may be made.
class InNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tolmtest::NetNamespaceAllowed())
            GTEST_SKIP() << "no network namespace here";
    }
    EthernetBoard board;
};

// Initialises the module as the shell does and starts it.
inline void Start(Ethernet2Mod::Ethernet2& module, bool disableStartupNetConf = false, bool disableAllNetConf = false) {
    module.Init(4, 2, disableStartupNetConf, disableAllNetConf);
    module.StartModule();
}

} // namespace ethtest
