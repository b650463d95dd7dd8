// The resolver file of a PPP link is written by pppd from what the network's peer sends, so its
// DNS servers are outside input before they reach a ping or a record. Any bytes as the file: at
// most three servers come out, each a dotted IPv4 address.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "network/modem/ModemManagerState.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One file per process, rewritten for every input, removed at exit.
const std::string& FilePath() {
    static const std::string path = tolmfuzz::InOwnFolder("resolv", "resolv.conf");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An option without a value or with a bad one is reported through the assertion sink and
    // skipped: the reader's report of a file it refuses in part.
    tolmfuzz::Quieten(true, {{"ReadOptionValue", "Network.cpp"}});
    FILE* file = fopen(FilePath().c_str(), "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);
    const std::vector<std::string> servers = ModemManagerMod::ReadPppDnsServers(FilePath());
    if (servers.size() > 3)
        abort();
    for (const std::string& server : servers) {
        in_addr addr{};
        if (inet_pton(AF_INET, server.c_str(), &addr) != 1)
            abort();
    }
    return 0;
}
