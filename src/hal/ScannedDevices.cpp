/*
 * Maps the records of a scan to their JSON keys, describes a device as text and joins partial scan
 * results into one. Each append takes its argument as an rvalue and moves the contents over, so
 * the other result is used up by it. The append of the combined result joins the excluded
 * addresses itself and leaves the devices to the append of ScannedDevices.
 */
#include "hal/ScannedDevices.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"

#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

namespace Scan {

namespace {

bool IsNullTerminated(std::string_view text) {
    // Only the byte just past the view is looked at: a view into a std::string or a literal has it.
    return text.data() != nullptr && text.data()[text.size()] == '\0';
}

} // namespace

// ---- ScannedDevice -----------------------------------------------------------------------------

ScannedDevice::ScannedDevice() {
    bindFields();
}

void ScannedDevice::bindFields() {
    using platform::BindField;
    BindField(m_fields, "enable", UtilsCpp::FIELD_BOOL, &m_enable);
    BindField(m_fields, "address", UtilsCpp::FIELD_INT64, &m_address);
    BindField(m_fields, "ipAddress", UtilsCpp::FIELD_STRING, &m_ipAddress);
    BindField(m_fields, "port", UtilsCpp::FIELD_INT64, &m_port);
    BindField(m_fields, "category", UtilsCpp::FIELD_STRING, &m_category);
    BindField(m_fields, "manufacturer", UtilsCpp::FIELD_STRING, &m_manufacturer);
    BindField(m_fields, "model", UtilsCpp::FIELD_STRING, &m_model);
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    BindField(m_fields, "serial", UtilsCpp::FIELD_STRING, &m_serial);
    BindField(m_fields, "version", UtilsCpp::FIELD_STRING, &m_version);
    BindField(m_fields, "defaultDefFileName", UtilsCpp::FIELD_STRING, &m_defaultDefFileName);
    BindField(m_fields, "regCapability", UtilsCpp::FIELD_BOOL, &m_regCapability);
    // The cast passes the address of the JsonMap base, which need not equal the address of the
    // vector object. The field points into this very record.
    m_fields["compatibleDefFiles"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_compatibleDefFiles));
    // What the device answered, in whatever character set it has.
    takeTextsOfAnyBytes();
}

std::string ScannedDevice::getDescription() const {
    std::ostringstream out;
    // std::hex stays in force for the stream, so address 26 gives "address 0x1a". A number added
    // further down would also come out in hex unless std::dec is set first.
    out << "address 0x" << std::hex << m_address;
    if (!m_model.empty())
        out << ", model " << m_model;
    if (!m_serial.empty())
        out << ", SN " << m_serial;
    return out.str();
}

std::string ScannedDevice::getDescription(std::string_view index) const {
    U_ASSERT(IsNullTerminated(index));
    std::string text = "index ";
    text.append(index);
    text += ", ";
    text += getDescription();
    return text;
}

// ---- InfoToCreateDevice ----------------------------------------------------------------------

InfoToCreateDevice::InfoToCreateDevice() {
    using platform::BindField;
    BindField(m_fields, "index", UtilsCpp::FIELD_STRING, &m_index);
    BindField(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
}

// ---- ScannedDevices ----------------------------------------------------------------------------

std::shared_ptr<UtilsCpp::JsonVal> ScannedDeviceMap::toJsonVal() {
    auto tree = UtilsCpp::JsonStringMap<ScannedDevice>::toJsonVal();
    tree->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    return tree;
}

ScannedDevices::ScannedDevices() {
    m_fields["sunSpecDevices"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_sunSpecDevices));
}

void ScannedDevices::append(ScannedDevices&& other) {
    // Both sides are taken as plain std::map, which gives access to swap and to the node-moving
    // merge.
    auto& mine = static_cast<std::map<std::string, std::shared_ptr<ScannedDevice>>&>(m_sunSpecDevices);
    auto& theirs = static_cast<std::map<std::string, std::shared_ptr<ScannedDevice>>&>(other.m_sunSpecDevices);
    if (mine.empty()) {
        mine.swap(theirs);
        return;
    }
    // merge moves every node whose key is absent here and leaves the others where they were.
    mine.merge(theirs);
    // With keys a and b here and b and c there, the merge leaves a, b and c here and b there, so
    // tmp is 1 and the assertion reports it.
    const size_t tmp = theirs.size();
    U_ASSERT(tmp == 0);
}

// ---- ScannedDevicesAndExcludedAddresses ------------------------------------------------------

void ScannedDevicesAndExcludedAddresses::append(ScannedDevicesAndExcludedAddresses&& other) {
    if (excludedAddrs.empty()) {
        excludedAddrs.swap(other.excludedAddrs);
    } else {
        excludedAddrs.reserve(excludedAddrs.size() + other.excludedAddrs.size());
        std::move(other.excludedAddrs.begin(), other.excludedAddrs.end(), std::back_inserter(excludedAddrs));
        // Moving the elements leaves the vector at its old length, so without the clear the other
        // result would still list the hosts.
        other.excludedAddrs.clear();
    }
    scannedDevices.append(std::move(other.scannedDevices));
}

InAddrSet ScannedDevicesAndExcludedAddresses::getExcludedAddrs(uint16_t port) const {
    InAddrSet res;
    for (const auto& entry : excludedAddrs)
        if (entry.modbusAddr < 0 && entry.ipAddr.s_addr != 0 && entry.port == port)
            res.insert(entry.ipAddr);
    // The set also drops duplicates: one host listed twice for this port gives one element against
    // two entries and trips the assertion, just as an entry for another port does.
    U_ASSERT(res.size() == excludedAddrs.size());
    return res;
}

} // namespace Scan
