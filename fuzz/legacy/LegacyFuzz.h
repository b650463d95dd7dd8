// What the fuzz targets of the legacy configuration database share: a small tree like the base
// file (a list, values, attributes), rebuilt for each input, and a check that what a target left
// in it can still be written out. The trace logger is switched off: the targets' inputs are
// refused on purpose and their lines are no faults.
#pragma once

#include "../FuzzQuiet.h"
#include "gateway/Logger.h"
#include "legacy/ZXBHelper.h"
#include "legacy/ZXB_Serializer.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace tolmfuzz {

inline xmlDocPtr LegacyTree() {
    Quieten(true);
    trivial_logger::tri_logger().activate(false);
    static const std::string kBase = "<VM><config backup=\"1\" write_ids=\"1\"><com><modem><apn>a</apn>"
                                     "<pin><mode>on</mode></pin></modem></com>"
                                     "<list type=\"list\" iname=\"item\"><item>a</item><item>b</item></list>"
                                     "<name>n</name></config></VM>";
    xmlDocPtr doc = ZXBMod::ZXBHelper_ReadMemory(kBase, ZXBMod::kBaseFileOptions);
    if (doc == nullptr)
        std::abort();
    return doc;
}

// Serialises the whole tree: the writer must hold for whatever the target made of it.
inline void WriteOut(xmlDocPtr doc) {
    ZXBMod::ZXBUser user;
    user.xmlNode = xmlDocGetRootElement(doc);
    std::ostringstream out;
    ZXBMod::ZXB_Serializer serializer(&out, &user, nullptr, false);
    serializer.SetOptions(ZXBMod::ZXB_Serializer::SERIALIZE_BACKUP);
    serializer.Serialize();
    if (out.str().rfind("<VM", 0) != 0)
        std::abort();
}

} // namespace tolmfuzz
