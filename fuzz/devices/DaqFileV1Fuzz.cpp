// V1 acquisition files ("<id>_daq.csv") arrive from file servers. Whatever the bytes, reading one
// through the file reader and loading it into a fresh acquisition record must not trip the
// sanitizers nor throw. A file that is accepted holds no device on the rows of the board's I/O or
// of the TIC meter, no two devices of one name and only plain file names, and what the record
// writes back is accepted again with the same I/O, inter-frame and Modbus slave settings.
//
// Input: the bytes of the file, as the inbound directory would hold it.
#include "../settings/OfflineConnection.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using platform::DaqFileConfig;

const std::shared_ptr<platform::FtpConnection>& connection() {
    static const std::shared_ptr<platform::FtpConnection> c = std::make_shared<fuzzsupport::OfflineConnection>();
    return c;
}

// The record of the bytes, read as the device file reads a fetched file; false when refused.
bool loadFile(const uint8_t* data, size_t size, DaqFileConfig& config) {
    // An in-memory file: the reader opens a path, and the fuzzer must not write to disk.
    const int fd = memfd_create("daq", MFD_CLOEXEC);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    bool accepted = false;
    try {
        const auto parsed = DaqFileConfig::parseFile("/proc/self/fd", std::to_string(fd), connection());
        accepted = config.loadV1Config(connection(), parsed);
    } catch (const std::exception& e) {
        fprintf(stderr, "DAQ file reader threw: %s\n", e.what());
        abort();
    }
    close(fd);
    return accepted;
}

std::string trimmed(std::string text) {
    UtilsCpp::TrimLeft(text);
    UtilsCpp::TrimRight(text);
    return text;
}

void checkAccepted(const DaqFileConfig& config) {
    std::set<std::string> names;
    for (const auto& device : config.m_devices) {
        if (!device || !names.insert(device->m_name).second)
            abort();
        const uint64_t id = device->m_daqId.getId();
        if (id == 10000 || id == 10001)
            abort();
    }
    if (!U_FileNameIsPlain(config.m_ioFileName) || !U_FileNameIsPlain(config.m_modbusSlaveFileName))
        abort();
    if (config.m_ioAcqPeriod < 1 || config.m_modbusSlavePort < 1 || config.m_modbusSlavePort > 65535)
        abort();
}

void checkWrittenBack(DaqFileConfig& config) {
    std::ostringstream out;
    config.writeV1File(out);
    const std::string text = out.str();
    DaqFileConfig again;
    if (!loadFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), again))
        abort();
    // A name's outer blanks do not survive a line's trimming when it is the last column.
    if (trimmed(again.m_ioFileName) != trimmed(config.m_ioFileName) || again.m_ioAcqPeriod != config.m_ioAcqPeriod ||
        again.m_tcpInterFrameMs != config.m_tcpInterFrameMs ||
        again.m_modbusSlaveEnabled != config.m_modbusSlaveEnabled ||
        again.m_modbusSlavePort != config.m_modbusSlavePort ||
        trimmed(again.m_modbusSlaveFileName) != trimmed(config.m_modbusSlaveFileName))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every unknown definition-file name leaves a placeholder in the template manager: start
    // afresh now and then so that a long run does not grow without end.
    static unsigned runs = 0;
    if (++runs % 512 == 0)
        platform::TemplateManager::releaseInstance();
    DaqFileConfig config;
    if (!loadFile(data, size, config))
        return 0;
    checkAccepted(config);
    checkWrittenBack(config);
    return 0;
}
