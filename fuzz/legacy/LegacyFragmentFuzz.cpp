// An XML fragment added to a list (a record list's item template, a remote edit): any bytes are
// parsed without fetching or expanding anything, and the tree stays writable.
#include "LegacyFuzz.h"
#include "legacy/ZXB_Exceptions.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmlDocPtr doc = tolmfuzz::LegacyTree();
    const std::string fragment(reinterpret_cast<const char*>(data), size);
    try {
        xmlNodePtr list = ZXBMod::ZXBHelper_GetXmlNodePtr(xmlDocGetRootElement(doc), "VM/config/list", false);
        ZXBMod::ZXBHelper_AddXml(list, "", fragment);
    } catch (const ZXBMod::ZXB_Exception&) {
    }
    tolmfuzz::WriteOut(doc);
    xmlFreeDoc(doc);
    return 0;
}
