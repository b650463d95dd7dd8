// A path into the legacy tree comes from a record's key or a caller's text: walked with and
// without creation, and used to add a leaf, it either names an element or is refused, and the
// tree stays writable. The first line of the input is the path, the rest the value.
#include "LegacyFuzz.h"
#include "legacy/ZXB_Exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmlDocPtr doc = tolmfuzz::LegacyTree();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string path = input.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (bool create : {false, true}) {
        try {
            xmlNodePtr node = ZXBMod::ZXBHelper_GetXmlNodePtr(root, path, create);
            if (node == nullptr || node->type != XML_ELEMENT_NODE)
                std::abort();
        } catch (const ZXBMod::ZXB_Exception&) {
        }
    }
    try {
        if (ZXBMod::ZXBHelper_IsXmlText(value))
            ZXBMod::ZXBHelper_AddNode(root, path, value, true);
    } catch (const ZXBMod::ZXB_Exception&) {
    }
    tolmfuzz::WriteOut(doc);
    xmlFreeDoc(doc);
    return 0;
}
