/*
 * Checks how a data device is built, searched, filled and saved, without a data manager or files.
 * Devices come from a fake configured device and its template, from a list of variables for a
 * virtual device, or from JSON. Values then reach them by merging, by a counted data set or by a
 * virtual write, and the tests compare what each path changes: value, raw bytes, statistics, error
 * counts and status. Most checks read through getVariableByName, which returns a copy, while
 * doGetVariableByNameThrowing gives the stored object.
 */
#include "data/DataDevice.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "support/AssertCapture.h"
#include "support/FakeDeviceModel.h"
#include "support/TemplateManagerBoard.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace data_device_test {

namespace {

using Common::VariableType2;
using sidata::DataDevice;
using sidata::DataVariable;
using tolmtest::AssertCapture;
using tolmtest::FakeConfiguredDevice;
using tolmtest::FakeReading;
using tolmtest::FakeTemplate;
using tolmtest::FakeVariableHeader;

// A header made without a tag has the empty tag, and a lookup by the empty tag does find it.
std::shared_ptr<FakeVariableHeader> Header(const std::string& name, VariableType2 type, const std::string& tag = "") {
    return std::make_shared<FakeVariableHeader>(name, type, tag);
}

// A reading of a U16 variable of that header: raw and converted value v.
std::shared_ptr<DataVariable> Reading(const std::shared_ptr<FakeVariableHeader>& header, double v) {
    // The text takes the six decimals of "%f", so 7.0 becomes "7.000000". The bytes are high byte
    // first with the high byte fixed at 0, giving {0x00, 0x07}, so v must be a whole number from 0
    // to 255.
    auto reading = std::make_shared<FakeReading>(header);
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    reading->rawValue = reading->stringValue = text;
    reading->rawDouble = reading->doubleValue = v;
    reading->bytes = {0x00, static_cast<uint8_t>(v)};
    return DataVariable::makeFromValue(reading);
}

class DataDeviceTest : public tolmtest::TemplateManagerBoard {
protected:
    // A configured device "Meter1" (data index 4) whose template holds the headers.
    std::shared_ptr<DataDevice> configured(std::vector<std::shared_ptr<si::SiVariableHeader>> headers,
                                           const std::string& protocol = "modbusRTU") {
        // The category is registered with the board's manager and the template keeps only its
        // index; the device must find the name "Meter" again from that.
        auto modelTemplate = std::make_shared<FakeTemplate>();
        modelTemplate->protocol = protocol;
        modelTemplate->headers = std::move(headers);
        modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
        auto device = std::make_shared<FakeConfiguredDevice>("Meter1", 4, modelTemplate);
        device->slave = 17;
        return std::make_shared<DataDevice>(device);
    }
};

TEST_F(DataDeviceTest, ConfiguredDeviceTakesItsIdentityAndOneNullVariablePerName) {
    auto first = Header("P", Common::VAR2_UINT16, "p");
    auto second = Header("P", Common::VAR2_INT32, "p2"); // a later description of the same name wins
    // Three headers give two variables, because P is described twice. The INT32 type and the tag
    // "p2" come from the second description, although another header stands between the two.
    auto device = configured({first, Header("E", Common::VAR2_UINT32), second});
    EXPECT_FALSE(device->isDefaultConstructed());
    EXPECT_FALSE(device->isVirtualDevice());
    EXPECT_EQ(device->getDaqId(), 4);
    EXPECT_EQ(device->getDeviceIndex(), UtilsCpp::JsonVal::getIndexFromId(4));
    EXPECT_EQ(device->getDeviceName(), "Meter1");
    EXPECT_EQ(device->getCategoryName(), "Meter");
    EXPECT_EQ(device->getDefFileName(), "def.csv");
    EXPECT_EQ(device->getSlaveNumber(), 17);
    EXPECT_EQ(device->getInterface(), "1");
    EXPECT_EQ(device->getAcqPeriodS(), 60u);
    ASSERT_EQ(device->getNbOfVariables(), 2u);
    auto p = device->getVariableByName("P");
    EXPECT_EQ(p->getVariableType(), Common::VAR2_INT32);
    EXPECT_EQ(p->getTag(), "p2");
    EXPECT_TRUE(p->isNull());

    struct Case {
        const char* protocol;
        int dataType;
    };
    // The data type follows from the protocol name: "io" gives 1, "tic" gives 2, and the other two
    // names give 0.
    for (const Case c : {Case{"io", 1}, Case{"tic", 2}, Case{"modbusTCP", 0}, Case{"DELTA", 0}}) {
        SCOPED_TRACE(c.protocol);
        EXPECT_EQ(configured({}, c.protocol)->getDataType(), c.dataType);
    }

    // Without a template the device still takes its id and the index derived from it. The name
    // stays empty although the configured device is called "Bare", and the period is 60 s all the
    // same.
    auto bare = std::make_shared<FakeConfiguredDevice>("Bare", 9, nullptr);
    DataDevice withoutTemplate(bare);
    EXPECT_EQ(withoutTemplate.getDaqId(), 9);
    EXPECT_EQ(withoutTemplate.getDeviceIndex(), UtilsCpp::JsonVal::getIndexFromId(9));
    EXPECT_EQ(withoutTemplate.getDeviceName(), "");
    EXPECT_EQ(withoutTemplate.getProtocolName(), "");
    EXPECT_EQ(withoutTemplate.getNbOfVariables(), 0u);
    EXPECT_EQ(withoutTemplate.getAcqPeriodS(), 60u);
    EXPECT_TRUE(DataDevice().isDefaultConstructed());
}

TEST_F(DataDeviceTest, LookupsAnswerCopiesAndNameTheMissingVariable) {
    auto device = configured({Header("B", Common::VAR2_UINT16, "same"), Header("A", Common::VAR2_UINT16, "same"),
                              Header("C", Common::VAR2_UINT16)});
    // Two variables with one tag: the one whose name sorts first.
    EXPECT_EQ(device->getVariableByTag("same")->getName(), "A");

    auto copy = device->getVariableByName("A");
    // Changes the copy only: the variable in the device must still be null afterwards.
    copy->setValue(9.0);
    EXPECT_TRUE(device->getVariableByName("A")->isNull());

    // Both failed lookups carry code 30075, so only the exception type and the message tell a
    // missing tag from a missing name.
    auto noTag = tolmtest::Thrown<sidata::NoTagException>([&] { device->getVariableByTag("nope"); });
    EXPECT_EQ(std::string(noTag.GetMessage()), "Tag not found : nope");
    EXPECT_EQ(noTag.GetCode(), 30075);
    auto noVariable = tolmtest::Thrown<sidata::NoVariableException>([&] { device->getVariableByName("Z"); });
    EXPECT_EQ(std::string(noVariable.GetMessage()), "Variable not found : Z");
    EXPECT_EQ(noVariable.GetCode(), 30075);

    struct Case {
        si::TagOrVarName key;
        bool found;
    };
    // The flag picks the one list that is searched, with no fallback to the other: "A" is found as
    // a name but not as a tag, "same" as a tag but not as a name. The empty string follows the
    // same rule and matches a tag only.
    const Case cases[] = {
        {{"A", true}, true},   {{"same", false}, true}, {{"same", true}, false},
        {{"A", false}, false}, {{"", false}, true}, // "C" has the empty tag
        {{"", true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.name + (c.key.isVarName ? " as name" : " as tag"));
        EXPECT_EQ(device->hasVariableForTagOrName(c.key), c.found);
    }
    EXPECT_EQ(device->getTaggedVariables().size(), 2u);
}

TEST_F(DataDeviceTest, VirtualDevicesAreMadeOnlyFromSoundArguments) {
    auto a = DataVariable::makeFromStructure(Header("a", Common::VAR2_UINT16, "a"));
    auto b = DataVariable::makeFromStructure(Header("b", Common::VAR2_STRING, "b"));
    auto device = DataDevice::makeVirtualDataDevice("Script1", {a, b}, "Calc", "script.csv", 30);
    EXPECT_TRUE(device->isVirtualDevice());
    // A virtual device has no configured id: it reports -1 and an empty index, unlike a configured
    // one, whose index is derived from its id.
    EXPECT_EQ(device->getDaqId(), -1);
    EXPECT_EQ(device->getDeviceIndex(), "");
    EXPECT_EQ(device->getAcqPeriodS(), 30u);
    EXPECT_EQ(device->doGetVariableByNameThrowing("a"), a); // the given objects themselves

    struct Case {
        const char* what;
        std::string name, category, defFile;
        std::vector<std::shared_ptr<DataVariable>> variables;
    };
    // Each row breaks one rule and keeps the other arguments valid, so the exception can come from
    // that rule alone. The duplicate is a separate object with the name of a, which shows that
    // names are compared, not pointers.
    const Case refused[] = {
        {"empty name", "", "Calc", "script.csv", {a}},
        {"empty category", "Script1", "", "script.csv", {a}},
        {"empty definition file", "Script1", "Calc", "", {a}},
        {"duplicate names", "Script1", "Calc", "script.csv", {a, b, std::make_shared<DataVariable>(*a)}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
            [&] { DataDevice::makeVirtualDataDevice(c.name, c.variables, c.category, c.defFile, 30); });
        EXPECT_EQ(e.GetCode(), 30003);
    }
    // The value form copies each variable.
    std::vector<DataVariable> values{*a};
    auto byValue = DataDevice::makeVirtualDataDevice("Script2", values, "Calc", "script.csv", 30);
    EXPECT_NE(byValue->doGetVariableByNameThrowing("a"), a);
}

TEST_F(DataDeviceTest, MergeCopiesValuePartsByNameAndNothingElse) {
    auto power = Header("P", Common::VAR2_UINT16, "p");
    auto device = configured({power, Header("Q", Common::VAR2_UINT16)});
    // Goes through the stored object, since a sample added to a copy would be lost. The count of 1
    // must survive the merge, which adds no sample of its own.
    device->doGetVariableByNameThrowing("P")->addToStatistics(1.0);

    auto stranger = Header("X", Common::VAR2_UINT16);
    auto otherPower = Header("P", Common::VAR2_UINT16, "other tag");
    otherPower->unit = "kW";
    // The reading of P differs from the device's own header in tag and unit. The value 7 and its
    // bytes are taken over, while the tag stays "p" and the unit stays empty. X is unknown to the
    // device and is dropped, not added, so the count remains 2.
    device->mergeVariables({Reading(otherPower, 7.0), Reading(stranger, 3.0)});
    auto p = device->getVariableByName("P");
    EXPECT_EQ(p->getDoubleValue(), 7.0);
    EXPECT_EQ(p->getRawValueAsBinBuffer(), (std::vector<uint8_t>{0x00, 0x07}));
    EXPECT_EQ(p->getTag(), "p");
    EXPECT_EQ(p->getUnit(), "");
    EXPECT_EQ(p->getStatCount(), 1);
    EXPECT_TRUE(device->getVariableByName("Q")->isNull());
    EXPECT_EQ(device->getNbOfVariables(), 2u);

    // From the last-values store the slave bytes stay at the not-valid pattern.
    device->mergeVariablesFromColdStorage({Reading(power, 8.0)});
    // The reading carries the bytes 00 08 and the earlier merge had left 00 07, yet FF FF is read
    // back. The converted value is taken over, the slave bytes are not.
    EXPECT_EQ(device->getVariableByName("P")->getDoubleValue(), 8.0);
    EXPECT_EQ(device->getVariableByName("P")->getRawValueAsBinBuffer(), (std::vector<uint8_t>{0xFF, 0xFF}));

    // From a previous device of the same name.
    auto rebuilt = configured({power, Header("R", Common::VAR2_UINT16)});
    // Variables are matched by name again: P brings its 8 along, while R has no counterpart in the
    // old device and stays null.
    rebuilt->mergeVariables(device);
    EXPECT_EQ(rebuilt->getVariableByName("P")->getDoubleValue(), 8.0);
    EXPECT_TRUE(rebuilt->getVariableByName("R")->isNull());
}

TEST_F(DataDeviceTest, StatusFollowsTheLastCountedDataSet) {
    auto p = Header("P", Common::VAR2_UINT16);
    auto q = Header("Q", Common::VAR2_UINT16);
    auto parameter = Header("K", Common::VAR2_UINT16);
    parameter->parameter = true;
    auto device = configured({p, q, parameter});
    EXPECT_EQ(device->getDeviceStatus(), Device::DEVICE_STATUS_OK); // nothing counted yet

    // An empty data set counts as a failed read of P and Q, one error each. K is a parameter and
    // is not expected in it, so its error count stays 0.
    device->updateVariables({}, true, nullptr, 25);
    EXPECT_EQ(device->getDeviceStatus(), Device::DEVICE_STATUS_NOT_READ);
    EXPECT_EQ(device->getVariableByName("P")->getErrorCount(), 1);
    EXPECT_EQ(device->getVariableByName("K")->getErrorCount(), 0);

    // One of the two expected variables arrives, hence PARTIAL. A good reading sets the error
    // count of P back to 0, while Q goes from 1 to 2. K is in neither total, so they are 1 and 1.
    device->updateVariables({Reading(p, 1.0)}, true, nullptr, 25);
    EXPECT_EQ(device->getDeviceStatus(), Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(device->getVariableByName("P")->getErrorCount(), 0);
    EXPECT_EQ(device->getVariableByName("Q")->getErrorCount(), 2);
    EXPECT_EQ(device->getNbVariablesOK(), 1u);
    EXPECT_EQ(device->getNbVariablesInError(), 1u);

    {
        // Delivered twice: counted once, reported, statistics twice, the last value kept.
        AssertCapture capture;
        device->updateVariables({Reading(p, 2.0), Reading(q, 3.0), Reading(p, 4.0)}, true, nullptr, 25);
        EXPECT_TRUE(capture.contains("We have already handle this variable : P"));
    }
    EXPECT_EQ(device->getDeviceStatus(), Device::DEVICE_STATUS_OK);
    EXPECT_EQ(device->getNbVariablesOK(), 2u);
    auto stored = device->getVariableByName("P");
    EXPECT_EQ(stored->getDoubleValue(), 4.0);
    // The samples of P are 1 from the data set before and 2 and 4 from this one: count 3, minimum
    // 1, maximum 4.
    EXPECT_EQ(stored->getStatCount(), 3);
    EXPECT_EQ(stored->getStatMax(), 4.0);
    EXPECT_EQ(stored->getStatMin(), 1.0);

    // With nothing counted, a "tic" device answers NONE where the "modbusRTU" device above
    // answered OK. A status set by hand is then returned as it is.
    auto tic = configured({}, "tic");
    EXPECT_EQ(tic->getDeviceStatus(), Device::DEVICE_STATUS_NONE);
    tic->setStatus(Device::DEVICE_STATUS_PARTIAL);
    EXPECT_EQ(tic->getDeviceStatus(), Device::DEVICE_STATUS_PARTIAL);
}

TEST_F(DataDeviceTest, VirtualDeviceWritesGoThroughTheReadingPathOrChangeNothing) {
    auto level = DataVariable::makeFromStructure(Header("level", Common::VAR2_UINT16, "level"));
    auto label = DataVariable::makeFromStructure(Header("label", Common::VAR2_STRING, "label"));
    auto device = DataDevice::makeVirtualDataDevice("Script1", {level, label}, "Calc", "script.csv", 60);

    // One write sets the value, its text and the timestamp, marks the variable as not yet in the
    // dataset and adds one sample. The status is OK although label has no value yet.
    device->updateVariableForVirtualDevice({"level", false}, 12.0, 1700000000000, 25);
    auto stored = device->getVariableByName("level");
    EXPECT_EQ(stored->getStringValue(), "12.000000");
    EXPECT_EQ(stored->getTimestamp(), 1700000000000);
    EXPECT_TRUE(stored->isNotWrittenInDataset());
    EXPECT_EQ(stored->getStatCount(), 1);
    EXPECT_EQ(device->getDeviceStatus(), Device::DEVICE_STATUS_OK);

    // A key flagged as a name is still looked up as a tag.
    device->updateVariableForVirtualDevice({"label", true}, std::string_view("on"), 5, 25);
    EXPECT_EQ(device->getVariableByName("label")->getRawValue(), "on");

    // The number is refused because label is a STRING, and nothing may have changed by then: the
    // text "on" and the timestamp 5 of the write before are still there.
    auto wrongKind = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] {
        device->updateVariableForVirtualDevice({"label", false}, 1.5, 6, 25);
    });
    EXPECT_EQ(std::string(wrongKind.GetMessage()), "Cannot set numeric value to variable of type STRING");
    EXPECT_EQ(device->getVariableByName("label")->getRawValue(), "on");
    EXPECT_EQ(device->getVariableByName("label")->getTimestamp(), 5);
    EXPECT_THROW(device->updateVariableForVirtualDevice({"nope", false}, 1.0, 7, 25), sidata::NoTagException);

    // The tag "P" exists here, so the refusal is about the kind of device, not about the lookup.
    // The variable stays null.
    auto real = configured({Header("P", Common::VAR2_UINT16, "P")});
    auto notVirtual = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] {
        real->updateVariableForVirtualDevice({"P", false}, 1.0, 8, 25);
    });
    EXPECT_EQ(notVirtual.GetCode(), 30020);
    EXPECT_TRUE(real->getVariableByName("P")->isNull());
}

TEST_F(DataDeviceTest, JsonFormCarriesTheVariablesOrNull) {
    auto empty = configured({});
    auto json = empty->toJsonVal();
    EXPECT_EQ(json->getString("deviceName"), "Meter1");
    // A device without variables still writes the member, with a JSON null in it, and loading that
    // gives no variables and no error text.
    auto members = json->m_attribs.find("variables");
    ASSERT_NE(members, json->m_attribs.end());
    EXPECT_EQ(members->second->m_type, UtilsCpp::JsonVal::TYPE_NULL);
    DataDevice loadedEmpty;
    EXPECT_EQ(loadedEmpty.fromJsonVal(json), "");
    EXPECT_EQ(loadedEmpty.getNbOfVariables(), 0u);

    auto p = Header("P", Common::VAR2_UINT16, "p");
    auto device = configured({p, Header("Q", Common::VAR2_STRING)});
    // Only P gets a value, so the round trip covers both states: 5 must come back as 5, and the
    // null Q as null.
    device->mergeVariables({Reading(p, 5.0)});
    DataDevice loaded;
    EXPECT_EQ(loaded.fromJson(device->toJson()), "");
    EXPECT_EQ(loaded.getDeviceName(), "Meter1");
    EXPECT_EQ(loaded.getDeviceIndex(), UtilsCpp::JsonVal::getIndexFromId(4));
    ASSERT_EQ(loaded.getNbOfVariables(), 2u);
    EXPECT_EQ(loaded.getVariableByName("P")->getDoubleValue(), 5.0);
    EXPECT_TRUE(loaded.getVariableByName("Q")->isNull());
    // A later object without "variables" leaves none.
    EXPECT_EQ(loaded.fromJson(R"({"deviceName":"Meter1"})"), "");
    EXPECT_EQ(loaded.getNbOfVariables(), 0u);
}

} // namespace

} // namespace data_device_test
