#include "network/ethernet/NetworkService.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Process.h"
#include "foundation/base/Route.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/File.h"
#include "gateway/Logger.h"
#include "gateway/System.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace Ethernet2Mod {

namespace {

std::atomic<uint32_t> g_programTimeoutMs{kProgramTimeoutMs};

// Removes a temporary file when the run ends, however it ends.
class TmpFileGuard {
public:
    explicit TmpFileGuard(std::string path) : m_path(std::move(path)) {}
    ~TmpFileGuard() {
        if (!m_path.empty())
            (void)unlink(m_path.c_str());
    }
    TmpFileGuard(const TmpFileGuard&) = delete;
    TmpFileGuard& operator=(const TmpFileGuard&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string Dotted(in_addr addr) {
    char buf[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &addr, buf, sizeof buf) != nullptr ? buf : "";
}

bool ValidIfName(const std::string& name) {
    return !name.empty() && U_NetIfNameIsValid(name.c_str());
}

// Runs a board program with its arguments within the time limit; its exit status.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::string command;
    for (const auto& a : args)
        command += (command.empty() ? "" : " ") + a;
    int exitStatus = -1;
    uint32_t timeoutMs = g_programTimeoutMs.load();
    int r = U_ProcessRunAndWaitEx(static_cast<unsigned>(argv.size()), argv.data(), nullptr,
                                  U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, &exitStatus, nullptr, nullptr,
                                  timeoutMs);
    if (r == EWTIMEDOUT)
        throw UtilsCpp::TimeoutException(command + " did not end within " + std::to_string(timeoutMs) +
                                         " ms and was stopped");
    if (r != 0)
        throw UtilsCpp::ProcessException(command, r);
    return exitStatus;
}

unsigned Elapsed(uint32_t since) {
    return U_GetTickCount() - since;
}

// Ends the DHCP client of the interface named by its pid file, when that process is one.
void StopDhcpClient(const std::string& name, int logId) {
    std::string path = U_BoardPath("/var/run/udhcpc." + name + ".pid");
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT || !U_FileExists(path.c_str()))
            return;
        throw UtilsCpp::SystemException("Cannot read " + path, errno != 0 ? errno : EWREAD);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::optional<int> pid = ParsePidFileText(text);
    char program[256] = {};
    bool isClient = pid && U_ProcessGetNameByPid(*pid, program, sizeof program) == 0;
    if (isClient) {
        const char* slash = std::strrchr(program, '/');
        isClient = std::string(slash != nullptr ? slash + 1 : program) == "udhcpc";
    }
    if (!isClient) {
        // Another process may have its pid now: never signal it.
        TRI_LOG(logId, LOG_LEVEL_WARNING, "Stale pid file " << path << " -> removed");
        (void)unlink(path.c_str());
        return;
    }
    TRI_LOG(logId, LOG_LEVEL_NOTICE, "Terminate udhcpc for interface " << name);
    U_Process process;
    int r = U_ProcessOpenFromPid(&process, *pid);
    if (r != 0)
        throw UtilsCpp::SystemException("Cannot attach to udhcpc " + std::to_string(*pid), r);
    U_ASSERT(U_ProcessIsRunning(&process));
    r = U_ProcessSignal(&process, SIGTERM);
    if (r != 0)
        U_ASSERT_MSG("U_ProcessSignal %d", r);
    U_Sleep(500);
    U_ASSERT(!U_ProcessIsRunning(&process));
    (void)U_ProcessClean(&process);
}

} // namespace

uint32_t SetProgramTimeoutMs(uint32_t ms) {
    return g_programTimeoutMs.exchange(ms);
}

std::optional<int> ParsePidFileText(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    size_t end = text.size();
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    if (begin == end || end - begin > 9)
        return std::nullopt;
    int pid = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
    }
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

void WriteConfigs(U_DnsConf& dns, std::vector<std::string>& dhcpStopList, std::ostream& file,
                  const std::map<std::string, InterfaceParams>& params, int logId) {
    file << "# The loopback interface\n"
         << "auto lo\n"
         << "iface lo inet loopback\n"
         << "\n";
    for (const auto& [name, p] : params) {
        const InterfaceConfig& c = p.config;
        if (name.empty() || c.ip.empty() || c.netmask.empty())
            throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION, name);
        // Nothing that is not a plain name or address reaches the file the service reads.
        if (!ValidIfName(name) || !IsValidIp4(c.ip) || !IsValidIp4(c.netmask) ||
            (!c.gateway.empty() && !IsValidIp4(c.gateway)))
            throw UtilsCpp::InvalidArgumentException("Invalid configuration of interface " + name);
        std::string summary = "iface " + name + " inet static / address " + c.ip + " / netmask " + c.netmask;
        file << "auto " << name << "\n"
             << "iface " << name << " inet static\n"
             << "        address " << c.ip << "\n"
             << "        netmask " << c.netmask << "\n";
        if (!c.gateway.empty()) {
            file << "        gateway " << c.gateway << "\n";
            if (p.metric != 65535)
                file << "        metric " << p.metric << "\n";
            summary += " / gateway " + c.gateway + " metric " + std::to_string(p.metric);
        }
        file << "        broadcast +\n";
        std::string mac = GetMacAddrFromFile(name);
        if (!mac.empty()) {
            file << "        hwaddress ether " << mac << "\n";
            summary += " / hwaddress " + mac;
        }
        file << "\n";
        TRI_LOG(logId, LOG_LEVEL_NOTICE, summary);
        for (const auto& server : c.dns) {
            if (!IsValidIp4(server) || U_DnsConfAddDns(&dns, server.c_str()) != 0)
                TRI_LOG(logId, LOG_LEVEL_WARNING, "Too many DNS or invalid DNS : " << server << " -> ignored");
        }
        dhcpStopList.push_back(name);
    }
}

void CheckCurrentConfig(const std::map<std::string, InterfaceParams>& params, int logId) {
    for (const auto& [name, p] : params) {
        const InterfaceConfig& c = p.config;
        TRI_LOG(logId, LOG_LEVEL_NOTICE, "Check current config for interface " << name << "...");
        bool up = false;
        const int err = U_NetIfGetState(name.c_str(), &up);
        if (err == ENODEV) {
            // A machine without this interface (a development machine standing in for the board):
            // there is no state to compare, which is no fault of the settings.
            TRI_LOG(logId, LOG_LEVEL_WARNING,
                    "No interface " << name << " on this machine -> its state is not checked");
            continue;
        }
        if (err != 0) {
            U_ASSERT_MSG("U_NetIfGetState %s", name.c_str());
            up = false;
        }
        if (!up)
            throw InvalidNetworkServiceStateException(": state", name);
        U_NetIfIn4Addr addr{};
        unsigned count = 0;
        int r = U_NetIfGetIn4Addrs(name.c_str(), &addr, 1, &count);
        if (r != 0 && r != EWBUF2SHORT)
            U_ASSERT_MSG("U_NetIfGetIn4Addrs %d", r);
        if (count != 1)
            U_ASSERT(count == 1);
        std::string current = count >= 1 ? Dotted(addr.addr) : "";
        if (current != c.ip)
            throw InvalidNetworkServiceStateException(": address is " + current + " vs " + c.ip, name);
        in_addr mask{};
        uint8_t prefix = count >= 1 ? addr.prefixSz : 0;
        mask.s_addr = prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefix));
        std::string currentMask = Dotted(mask);
        if (currentMask != c.netmask)
            throw InvalidNetworkServiceStateException(": netmask is " + currentMask + " vs " + c.netmask, name);
        if (c.gateway.empty())
            continue;
        // The default route first: the table lists the interface's routes in the kernel's order.
        std::vector<U_Route4> routes(32);
        unsigned n = 0;
        r = U_Route4GetTable(routes.data(), static_cast<unsigned>(routes.size()), &n, name.c_str());
        if (r != 0 && r != EWBUF2SHORT)
            U_ASSERT_MSG("U_Route4GetTable %d", r);
        const U_Route4* def = nullptr;
        for (unsigned i = 0; i < n && def == nullptr; ++i)
            if (routes[i].dest.s_addr == 0 && routes[i].prefixSz == 0)
                def = &routes[i];
        if (def == nullptr)
            throw InvalidNetworkServiceStateException(": no gateway but " + c.gateway + " was expected", name);
        std::string gw = Dotted(def->gateway);
        if (gw != c.gateway)
            throw InvalidNetworkServiceStateException(": gateway is " + gw + " vs " + c.gateway, name);
    }
}

void RestartServiceNetwork(const std::map<std::string, InterfaceParams>& params, bool restart,
                           bool disableStartupNetConf, bool disableAllNetConf, int logId) {
    if (disableStartupNetConf && !restart) {
        TRI_LOG(logId, LOG_LEVEL_WARNING, "No network service first start !");
        return;
    }
    if (disableAllNetConf) {
        TRI_LOG(logId, LOG_LEVEL_WARNING, "No network service restart !");
        return;
    }
    TRI_LOG(logId, LOG_LEVEL_WARNING, "Network service restart on iMX6 !");

    U_DnsConf dns{};
    std::vector<std::string> dhcpStopList;
    std::ostringstream interfaces;
    WriteConfigs(dns, dhcpStopList, interfaces, params, logId);

    TmpFileGuard resolv(UtilsCpp::File::FileTmpCreate(".resolv.conf"));
    int r = U_SystemDnsSetConfEx(&dns, nullptr, resolv.path().c_str(), false);
    if (r != 0)
        throw UtilsCpp::SystemException("Cannot write " + U_BoardPathOfHostPath(resolv.path()), r);

    // Replaced in its own directory: a power cut leaves the old file or the new one, whole.
    std::string interfacesPath = U_BoardPath(kInterfacesFile);
    std::string text = interfaces.str();
    r = U_FileReplaceAtomic(interfacesPath.c_str(), text.data(), text.size(), 0644);
    if (r != 0)
        // The message reaches web clients: the path as the board names it, not the host's.
        throw UtilsCpp::FileSystemException(std::string("Cannot replace ") + kInterfacesFile, r);

    uint32_t since = U_GetTickCount();
    TRI_LOG(logId, LOG_LEVEL_NOTICE, "Network service stop...");
    int status = RunProgram({kNetworkingScript, "stop"});
    std::string action = "start";
    if (status == 0) {
        TRI_LOG(logId, LOG_LEVEL_NOTICE, "... Network service stopped in " << Elapsed(since) << " ms");
    } else {
        TRI_LOG(logId, LOG_LEVEL_WARNING,
                "... Network service stopped in " << Elapsed(since) << " ms with error " << status);
        action = "restart";
    }

    for (const auto& [name, p] : params) {
        bool up = false;
        if (U_NetIfGetState(name.c_str(), &up) != 0 || !up)
            continue;
        TRI_LOG(logId, LOG_LEVEL_WARNING, "Interface " << name << " is still up -> force it down...");
        if (U_NetIfSetState(name.c_str(), false) != 0)
            U_ASSERT_MSG("U_NetIfSetState %s", name.c_str());
        if (U_NetIfDelAll4Addrs(name.c_str()) != 0)
            U_ASSERT_MSG("U_NetIfDelAll4Addrs %s", name.c_str());
        if (U_NetIfGetState(name.c_str(), &up) != 0 || up)
            U_ASSERT_MSG("%s still up", name.c_str());
    }

    since = U_GetTickCount();
    TRI_LOG(logId, LOG_LEVEL_NOTICE, "Network service " << action << "...");
    status = RunProgram({kNetworkingScript, action});
    TRI_LOG(logId, LOG_LEVEL_NOTICE, "... Network service " << action << "ed in " << Elapsed(since) << " ms");
    if (status != 0) {
        TRI_LOG(logId, LOG_LEVEL_WARNING, "Error in network service -> check config...");
        CheckCurrentConfig(params, logId);
        U_ASSERT_MSG("network service %s failed (%d) but the state is right", action.c_str(), status);
    } else {
        try {
            CheckCurrentConfig(params, logId);
        } catch (const std::exception& e) {
            U_ASSERT_MSG("%s", e.what());
        }
    }

    for (const auto& name : dhcpStopList)
        StopDhcpClient(name, logId);

    std::string resolvConf = U_BoardPath(kResolvConfFile);
    if (U_FileExists(U_BoardPath(kResolvConfProgram).c_str())) {
        if (!restart) {
            TRI_LOG(logId, LOG_LEVEL_NOTICE, "Truncate /etc/resolv.conf");
            (void)unlink(resolvConf.c_str());
        }
        U_ASSERT(U_FileExists(resolv.path().c_str()));
        since = U_GetTickCount();
        int64_t size = 0;
        std::ifstream probe(resolv.path(), std::ios::binary | std::ios::ate);
        if (probe)
            size = static_cast<int64_t>(probe.tellg());
        std::vector<std::string> args{kResolvConfProgram};
        if (size > 0) {
            args.insert(args.end(), {"--last", "Ethernet2", U_BoardPathOfHostPath(resolv.path())});
        } else {
            args.insert(args.end(), {"-d", "Ethernet2"});
        }
        status = RunProgram(args);
        TRI_LOG(logId, LOG_LEVEL_NOTICE, "resolvconfx in " << Elapsed(since) << " ms");
        if (status != 0)
            throw NetworkServiceException("Error running resolvconfx", kNetworkServiceErrorBase + status);
    } else {
        TRI_LOG(logId, LOG_LEVEL_NOTICE, "resolvconfx not found -> replace /etc/resolv.conf");
        // Replaced atomically: the resolver never reads a missing or half-written file.
        r = U_SystemDnsSetConfEx(&dns, nullptr, resolvConf.c_str(), false);
        if (r != 0)
            throw UtilsCpp::SystemException(std::string("Cannot write ") + kResolvConfFile, r);
    }
    (void)U_SystemDnsReload();
}

} // namespace Ethernet2Mod
