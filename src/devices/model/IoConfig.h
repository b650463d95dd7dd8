// The record of one of the board's own inputs or outputs (an analogue input, a digital input read
// as a contact or counting pulses, the relay): its kind and number, its data index, its name,
// tag and unit, the scale and offset applied to its raw value and its action code. It is the JSON
// object of each item of the I/O template's list, and one row of the V1 I/O definition file.
//
// The physical kind always follows the I/O kind: it is recomputed after every read, from JSON or
// from a V1 row.
//
// A record is filled by one thread and then shared read-only through std::shared_ptr by the I/O
// template and its variable headers; it has no lock. It is not copyable: a copy would carry no
// field bindings (see UtilsCpp::JsonFields).
#pragma once

#include "settings/JsonConfig.h"
#include "settings/V1Section.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {
class FtpConnection;
}

namespace io {

// The kind of an input or output as it is configured.
enum IoType : int {
    IO_TYPE_NONE = 0,
    IO_TYPE_ANALOG = 1,         // analogue input, first measuring mode
    IO_TYPE_DIGITAL_STATE = 2,  // digital input read as a contact state
    IO_TYPE_RELAY = 3,          // the latching relay output
    IO_TYPE_DIGITAL_PULSE = 4,  // digital input counting pulses
    IO_TYPE_ANALOG_2 = 5,       // analogue input, second measuring mode
    IO_TYPE_DIGITAL_PULSE_2 = 6 // digital input counting pulses, second counting mode
};

// The hardware an input or output is.
enum PhysIoType : int {
    PHYS_IO_TYPE_NONE = 0,
    PHYS_IO_TYPE_ANALOG = 1,
    PHYS_IO_TYPE_DIGITAL = 2,
    PHYS_IO_TYPE_RELAY = 3,
};

// 2, 4 and 6 give the digital input, 3 the relay, any other value the analogue input.
PhysIoType getPhysIoTypeFromIoType(IoType ioType);
// The kind of a V1 row from its Info1 (physical kind) and Info3 (mode) columns: Info1 1 gives 1
// when Info3 is 1, else 5; Info1 2 gives 2 when Info3 is 1, 6 when it is 3, else 4; any other
// Info1 gives the relay.
IoType getIoTypeFromInfo(unsigned long long info1, unsigned long long info3);

class IoConfig : public platform::JsonConfig {
public:
    // The record named "ioconf": every number 0 but the scale 1.0, every text empty.
    IoConfig();
    // The record named kind + ioNumber for "analog" (analogue input named "analog" + number),
    // "input" (digital state input named "digital" + number) or "output" (the relay, named
    // "output"); any other kind gives a digital state input without name. Scale 1.0, offset 0,
    // action 0 (ignored), empty unit and tag.
    IoConfig(std::string kind, int ioNumber, int index);
    IoConfig(const IoConfig&) = delete;
    IoConfig& operator=(const IoConfig&) = delete;
    ~IoConfig() override = default;

    // The bounds of the record's numbers: index 0 to si::kMaxDataIndex, ioNumber 1 to 4, ioType 1
    // to 6, physIoType 1 to 3, action 0 to 10; the scale and the offset take any finite real.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;
    // The same bounds, for every record that carries a channel's members under the same keys.
    static const UtilsCpp::FieldRange* rangeOfKey(std::string_view key);
    // Recomputes the physical kind from the I/O kind.
    void postLoadFromJson() override;
    // The columns of a V1 row that hold a field, for the row's reader, its writer and their tests
    // (the fifth column is unused: written empty, never read).
    static const std::vector<platform::V1Column>& v1Columns();
    // The channel (physical kind and number) a V1 row names, when its cells name one plainly:
    // Info1 "3" is the relay, Info1 "1" (or empty) and "2" an analogue or digital input of the
    // Number cell "1" to "4". Nothing is logged.
    static std::optional<std::pair<PhysIoType, int64_t>> v1Channel(const std::shared_ptr<UtilsCpp::JsonVal>& row);
    // Appends the record's eleven V1 fields, as texts, to the row (made an array). The
    // connection is not used.
    void saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> row) override;
    // Reads one V1 row, an array of texts, over this record (readV1Row of a new channel).
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> row) override;
    // Reads one V1 row over this record as it is: true when the row is accepted, false when it is
    // refused as a whole. Each cell is read by its column's rule over its field: a column the row
    // does not reach keeps the field; a cell its rule refuses costs that field alone, kept as it
    // was, with "Invalid value for IO_<column> (<text>): <rule>; the value in force is kept" in
    // the connection's status log at notice level. An empty Info1 or Info3 cell gives 1, an empty
    // coefficient 1 or 0, an empty action 4 (an ordinary variable). A relay row is number 1
    // whatever its number and mode cells hold. The row as a whole is refused, with its own text,
    // when it is too short (fewer than ten columns, or than three for a channel in force: `inForce`),
    // when a new channel's index, number or name is refused (it has no value in force), or when
    // its number or action is one its kind does not allow. Never throws. The record may be partly
    // filled after a refusal.
    bool readV1Row(const std::shared_ptr<platform::FtpConnection>& ftpConnection,
                   const std::shared_ptr<UtilsCpp::JsonVal>& row, bool inForce);

    // The data index of the input or output's value in the device's data.
    int64_t m_index = 0;
    // The number within its kind, from 1.
    int64_t m_ioNumber = 0;
    IoType m_ioType = IO_TYPE_NONE;
    PhysIoType m_physIoType = PHYS_IO_TYPE_NONE;
    std::string m_name;
    double m_scale = 1.0;
    double m_offset = 0.0;
    // The action code of a variable (0 ignored, 2 aggregated, 4 ordinary, 8 and 9 alarms...).
    int m_action = 0;
    std::string m_unit;
    std::string m_tag;

private:
    void bindFields();
    // The cells of the row, each over its field; the full names of the cells refused.
    std::vector<std::string> readV1Fields(const std::shared_ptr<platform::FtpConnection>& ftpConnection,
                                          const std::shared_ptr<UtilsCpp::JsonVal>& row);
    // The whole-row checks: the refusal's text, empty when the row is accepted.
    std::string checkV1Row() const;
};

} // namespace io
