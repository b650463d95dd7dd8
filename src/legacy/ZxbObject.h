// The base of every record read from or written to the configuration database through its
// typed access (MountPointEx2.h). A record type written as a list gives the XML text of one new
// item of the list (an element with one empty child per field) through one of the two.
#pragma once

#include "foundation/utils/Convert.h"
#include "foundation/utils/DtObject.h"

#include <string>

namespace UtilsZXB {

class ZxbObject : public UtilsCpp::DtObject<UtilsCpp::StringExDtSource> {
public:
    ZxbObject() = default;
    ZxbObject(const ZxbObject&) = default;
    ZxbObject& operator=(const ZxbObject&) = default;
    ~ZxbObject() override = default;

    void PostLoad() override {}
    void PreSave() override {}
    // The item text by reference (EmptyString by default), preferred when not empty...
    virtual const std::string& GetEntryForListRef() const { return UtilsCpp::EmptyString; }
    // ...else this one (empty by default).
    virtual std::string GetEntryForList() const { return {}; }
};

} // namespace UtilsZXB
