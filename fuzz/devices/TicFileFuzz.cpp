// V1 TIC definition files arrive from file servers. Whatever the bytes, reading one must not trip
// the sanitizers or throw; a file that is read writes back as a text that reads again to the same
// text (accepted when the first was: a refused coefficient is written as its default, so a refused
// file may come back accepted), and an accepted template without texts the writer must change
// reads back equal, through its V1 text and through its JSON record alike.
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/TicDefConf.h"
#include "foundation/json/JsonVal.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

using si::SiDefTicConfig;
using si::SiDefTicFile;

// A text the V1 writer keeps as it is.
bool Writable(const std::string& text) {
    return text.find_first_of(";\r\n") == std::string::npos;
}

bool AllWritable(const SiDefTicConfig& model) {
    for (const auto& defConf : model.getDefConfig()) {
        for (const std::string* text : {&defConf->m_label, &defConf->m_name, &defConf->m_tag, &defConf->m_unit}) {
            if (!Writable(*text))
                return false;
        }
    }
    return true;
}

// The template of a V1 text, with the reader's verdict; an empty pointer when the text is refused
// as a whole.
std::shared_ptr<SiDefTicConfig> Read(const std::string& text, bool& accepted) {
    std::istringstream in(text);
    std::shared_ptr<UtilsCpp::JsonVal> lines = SiDefTicFile::readV1Lines(in);
    if (!lines)
        return nullptr;
    if (lines->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        abort();
    auto model = std::make_shared<SiDefTicConfig>("fuzz.csv");
    accepted = model->loadV1Config(nullptr, lines);
    if (model->getVariableHeadersTic().size() != model->getDefConfig().size())
        abort();
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    bool accepted = false;
    std::shared_ptr<SiDefTicConfig> model = Read(input, accepted);
    if (!model)
        return 0;

    const std::string written = SiDefTicFile::toV1Text(*model);
    bool againAccepted = false;
    std::shared_ptr<SiDefTicConfig> again = Read(written, againAccepted);
    if (!again || (accepted && !againAccepted) || SiDefTicFile::toV1Text(*again) != written)
        abort();
    if (accepted && AllWritable(*model) && !(*again == *model))
        abort();

    SiDefTicConfig stored("other.csv");
    if (!stored.fromJsonVal(model->toJsonVal()).empty() || !(stored == *model))
        abort();
    return 0;
}
