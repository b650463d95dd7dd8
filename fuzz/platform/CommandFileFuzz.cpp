// A server's command file is any bytes the server chose. Read as ftpV1Commands reads it, it gives
// requests whose script and method names are each one non-empty part, or the malformed-data
// refusal the exchange reports; never a crash, never a request with a name that cannot be
// dispatched. Read as one request, the same holds.
#include "../FuzzFolder.h"
#include "foundation/utils/Exceptions.h"
#include "platform/RemoteRequests.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

// One file rewritten for every input, in the target's own folder: the reader takes a path, as the
// downloaded file is one.
const char* InputPath() {
    static const std::string path = tolmfuzz::InOwnFolder("command-file", "commands");
    return path.c_str();
}

bool PlainPart(const std::string& part) {
    return !part.empty() && part.find('.') == std::string::npos;
}

void CheckRequest(const platform::SiRpcRequest& request) {
    if (!PlainPart(request.m_scriptName) || !PlainPart(request.m_methodName) || request.m_flag != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(InputPath(), "wb");
    if (file == nullptr)
        abort();
    if (size != 0 && fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);
    // The file read as one request, as a server's single command is.
    try {
        CheckRequest(platform::parseStandardRpcRequestFromFile(InputPath()));
    } catch (const UtilsCpp::MalformedDataException&) {
    }
    std::vector<platform::SiRpcRequest> requests;
    try {
        requests = platform::parseStandardRpcRequestsFromFile(InputPath());
    } catch (const UtilsCpp::MalformedDataException&) {
        return 0;
    }
    for (const platform::SiRpcRequest& request : requests)
        CheckRequest(request);
    return 0;
}
