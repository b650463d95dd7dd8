// The definition-file import takes a file name and a Base64 text from any logged-in web client
// and hands the decoded file to the V1 definition reader. The input is the name, a line feed, then
// the file's bytes (encoded here, so that the reader sees them; a leading "!" sends the rest as
// the Base64 text itself). Whatever the bytes, the import leaves no directory of its own under the
// board's "/tmp", and a stored template file is only ever the one of an accepted plain name.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "web/pages/DefFileImport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// A board root and a working directory inside the target's folder, made once; the working
// directory is entered for each input only.
const std::string& Board() {
    static const std::string work = [] {
        const std::string& dir = tolmfuzz::OwnFolder("deffile");
        setenv("TOLM_ROOT", dir.c_str(), 1);
        U_BoardRootReload();
        fs::create_directories(dir + "/tmp");
        fs::create_directories(dir + "/work/" + si::TEMPLATE_DEV_DIR);
        // The Modbus templates the running program reads definition files into.
        Modbus::ModbusTemplate::installTemplateMaker();
        return dir + "/work";
    }();
    return work;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader of a definition's information line reports an empty category, manufacturer or
    // model name through the assertion sink and reads the file on: its report of a file it takes
    // as it is.
    tolmfuzz::Quieten(true, {{"loadV1Config", "SiTemplateConfigVariables.cpp"}});
    const tolmfuzz::InFolder entered(Board());
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string name = input.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    auto request = std::make_shared<UtilsCpp::JsonVal>();
    request->setAttribString("fileName", name);
    request->setAttribString("fileContents",
                             !body.empty() && body.front() == '!' ? body.substr(1) : UtilsCpp::base64_encode(body));
    static WebContext::DefFileImportContext page(0);
    std::string answer;
    try {
        answer = page.action(nullptr, "##file##", request);
    } catch (const std::exception&) {
        // A lock not taken in time and the like: answered as an error by the web server.
    }
    for (const auto& entry : fs::directory_iterator(U_BoardPath("/tmp")))
        if (entry.path().filename().string().rfind("defImport", 0) == 0)
            abort();
    if (answer.empty() && !U_FileNameIsPlain(name))
        abort();
    return 0;
}
