#include "gateway/SysInfo.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "gateway/Gpio.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

namespace {

constexpr unsigned kLogModule = 2; // "Utils"

constexpr const char* kRegulatorDirs[] = {
    "/sys/devices/platform/mxs_reg.0/regulator/regulator.0/",
    "/sys/devices/platform/mxs_reg.1/regulator/regulator.2/",
    "/sys/devices/platform/mxs_reg.2/regulator/regulator.3/",
    "/sys/devices/platform/mxs_reg.3/regulator/regulator.1/",
};

// klogctl actions.
constexpr int kSyslogActionReadAll = 3;
constexpr int kSyslogActionSizeBuffer = 10;

// Both caches are filled once and then only read; the lock keeps a reader from seeing a text
// being assigned and two first readings of the straps from unexporting each other's lines.
std::mutex s_cacheMutex;
std::string s_kernelVersion;
int s_hardwareVersion = -1;

void ReportOpenFailed(int err, const char* function, int line) {
    g_assertImpl("***** [ASSERT] Open failed %d in %s (%s, %d)\n", err, function, __FILE__, line);
    U_debugbreak();
}

// The texts of a report come from files and the kernel: markup in them must stay text.
void AppendEscaped(std::ostream& stream, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case '<':
            stream << "&lt;";
            break;
        case '>':
            stream << "&gt;";
            break;
        case '&':
            stream << "&amp;";
            break;
        case '"':
            stream << "&quot;";
            break;
        case '\'':
            stream << "&apos;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                stream << '?';
            else
                stream << c;
        }
    }
}

void AppendEscaped(std::ostream& stream, const std::string& text) {
    AppendEscaped(stream, text.data(), text.size());
}

void AppendElement(std::ostream& stream, const std::string& name, const std::string& value) {
    stream << '<';
    AppendEscaped(stream, name);
    stream << '>';
    AppendEscaped(stream, value);
    stream << "</";
    AppendEscaped(stream, name);
    stream << '>';
}

// A text of a fixed-size kernel field, which need not be terminated.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

void StripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

FILE* OpenBoardFile(const std::string& path, const char* function, int line) {
    FILE* file = fopen(U_BoardPath(path).c_str(), "re");
    if (file == nullptr)
        ReportOpenFailed(errno, function, line);
    return file;
}

bool ReadLine(FILE* file, std::string& line) {
    char* buf = nullptr;
    size_t size = 0;
    ssize_t n = getline(&buf, &size, file);
    if (n >= 0)
        line.assign(buf, static_cast<size_t>(n));
    free(buf);
    return n >= 0;
}

} // namespace

namespace SysInfoDetail {

std::string KernelVersionFrom(const std::string& release, const std::string& version) {
    static const struct {
        const char* stamp;
        const char* reported;
    } kKnownBuilds[] = {
        {"#2 PREEMPT Thu Sep 8 12:43:51 CEST 2011", "2.6.35.3-1.1"},
        {"#3 PREEMPT Fri Oct 28 09:44:44 CEST 2011", "2.6.35.3-2.2"},
    };
    for (const auto& build : kKnownBuilds)
        if (version.find(build.stamp) != std::string::npos)
            return build.reported;
    return release;
}

bool IsRS485DriverOkFor(const std::string& kernelVersion) {
    return kernelVersion.find("2.6.35.3-1.1") == std::string::npos &&
           kernelVersion.find("2.6.35.3-352.1396") == std::string::npos;
}

int ReadHardwareVersion() {
    static const int kStraps[] = {59, 57, 56, 55}; // bits 0 to 3
    unsigned levels = 0;
    for (unsigned bit = 0; bit < 4; ++bit) {
        std::string number = std::to_string(kStraps[bit]);
        Gpio strap(number, "GetHardwareVersion_" + number, true);
        if (strap.GetValue() != 0)
            levels |= 1u << bit;
    }
    return static_cast<int>(~levels & 0xFu);
}

} // namespace SysInfoDetail

long GetUpTime() {
    struct sysinfo info = {};
    if (sysinfo(&info) != 0) {
        int err = errno;
        U_LogErr(kLogModule, "sysinfo failed errno: %d: %s", err, strerror(err));
        return 0;
    }
    return info.uptime;
}

std::string GetKernelVersion() {
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    if (!s_kernelVersion.empty())
        return s_kernelVersion;
    struct utsname name = {};
    if (uname(&name) != 0) {
        U_LogErr(kLogModule, "Cannot get kernel version.");
        return std::string();
    }
    s_kernelVersion = SysInfoDetail::KernelVersionFrom(FieldText(name.release, sizeof name.release),
                                                       FieldText(name.version, sizeof name.version));
    return s_kernelVersion;
}

bool IsRS485DriverOk() {
    return SysInfoDetail::IsRS485DriverOkFor(GetKernelVersion());
}

int GetHardwareVersion() {
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    if (s_hardwareVersion != -1)
        return s_hardwareVersion;
    s_hardwareVersion = SysInfoDetail::ReadHardwareVersion();
    U_LogNotice(kLogModule, "hardware version: 0x%x", static_cast<unsigned>(s_hardwareVersion));
    return s_hardwareVersion;
}

void GetEthPhyInfo(const std::string& interface, std::ostream& stream) {
    U_LogDebug(kLogModule, "GetEthPhyInfo");
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        U_LogErr(kLogModule, "Cannot get control socket %s", strerror(errno));
        return;
    }
    struct ifreq request = {};
    struct ethtool_drvinfo info = {};
    info.cmd = ETHTOOL_GDRVINFO;
    int err = 0;
    // A longer name would be cut to another interface's name.
    if (interface.size() >= sizeof request.ifr_name) {
        err = ENAMETOOLONG;
    } else {
        memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
        request.ifr_data = reinterpret_cast<char*>(&info);
        if (ioctl(sock, SIOCETHTOOL, &request) != 0)
            err = errno;
    }
    close(sock);
    if (err != 0) {
        U_LogErr(kLogModule, "Cannot get driver information %s", strerror(err));
        return;
    }
    AppendElement(stream, "driver", FieldText(info.driver, sizeof info.driver));
    AppendElement(stream, "version", FieldText(info.version, sizeof info.version));
    AppendElement(stream, "firmware-version", FieldText(info.fw_version, sizeof info.fw_version));
    AppendElement(stream, "bus-info", FieldText(info.bus_info, sizeof info.bus_info));
}

void GetKmsg(std::ostream& stream) {
    U_LogDebug(kLogModule, "GetKmsg");
    stream << "kmsg\n";
    int size = klogctl(kSyslogActionSizeBuffer, nullptr, 0);
    if (size < 0) {
        U_LogErr(kLogModule, "Cannot get buffer size %s", strerror(errno));
        return;
    }
    std::vector<char> buf(static_cast<size_t>(size) + 8);
    int n = klogctl(kSyslogActionReadAll, buf.data(), size);
    if (n < 0) {
        U_LogErr(kLogModule, "Cannot get buffer %s", strerror(errno));
        return;
    }
    AppendEscaped(stream, buf.data(), static_cast<size_t>(n));
}

void GetFromFile(const std::string& path, std::string& text) {
    FILE* file = OpenBoardFile(path, "GetFromFile", __LINE__);
    if (file == nullptr)
        return;
    std::string line;
    if (ReadLine(file, line)) {
        StripLineEnd(line);
        text = line;
    }
    fclose(file);
}

void GetFromFile(const std::string& path, std::ostream& stream) {
    FILE* file = OpenBoardFile(path, "GetFromFile", __LINE__);
    if (file == nullptr)
        return;
    std::string line;
    while (ReadLine(file, line)) {
        StripLineEnd(line);
        U_LogDebug(kLogModule, "read: %s", line.c_str());
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key;
        for (size_t i = 0; i < colon; ++i)
            if (line[i] != ' ' && line[i] != '\t')
                key += line[i];
        size_t value = line.find_first_not_of(" \t", colon + 1);
        AppendElement(stream, key, value == std::string::npos ? std::string() : line.substr(value));
    }
    fclose(file);
}

void GetVoltages(std::ostream& stream) {
    U_LogDebug(kLogModule, "GetVoltages");
    for (const char* dir : kRegulatorDirs) {
        std::string name;
        std::string microvolts;
        GetFromFile(std::string(dir) + "name", name);
        GetFromFile(std::string(dir) + "microvolts", microvolts);
        AppendElement(stream, name, microvolts);
    }
}

void GetCpuInfo(std::ostream& stream) {
    U_LogDebug(kLogModule, "GetCpuInfo");
    GetFromFile("/proc/cpuinfo", stream);
}

void GetNandInfo(std::ostream& stream) {
    U_LogDebug(kLogModule, "NandInfo");
    GetFromFile("/sys/devices/platform/gpmi-nfc.0/mtd_info", stream);
    GetFromFile("/sys/devices/platform/gpmi-nfc.0/mtd_nand_info", stream);
}
