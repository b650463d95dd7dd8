// One label of an electricity meter's tele-information (TIC) inside a TIC template: the data
// index its value is stored under, the label as the meter sends it, the action code that says
// whether it is acquired, three descriptive texts and two coefficients that are only stored and
// exchanged.
//
// A field-mapped record: it is the JSON object of each item of a TIC template's "defConfig" and
// one label line of the V1 TIC definition file. It is filled by one thread (JSON, a V1 line, the
// meter detection) and then shared read-only through std::shared_ptr by its template and the
// variable headers built from it; it has no lock. Nothing throws.
#pragma once

#include "settings/JsonConfig.h"
#include "settings/V1Section.h"

#include <memory>
#include <string>
#include <vector>

namespace si {

class TicDefConf : public platform::JsonConfigNG {
public:
    // "ticAction": the label is not acquired (its header reports itself ignored).
    static constexpr int TIC_ACTION_IGNORED = 0;
    // "ticAction": the label's current value is reported at each acquisition.
    static constexpr int TIC_ACTION_ACQUIRED = 4;
    // The index or action the last release's files hold for a column that was not a number:
    // refused as a value of those columns.
    static constexpr int V1_NOT_A_NUMBER = -1;
    // Columns of a V1 label line: index, label, three unused, name, tag, coefA, coefB, unit,
    // ticAction.
    static constexpr unsigned V1_FIELD_COUNT = 11;

    TicDefConf();
    ~TicDefConf() override;
    // A copy would carry no field bindings (see UtilsCpp::JsonFields).
    TicDefConf(const TicDefConf&) = delete;
    TicDefConf& operator=(const TicDefConf&) = delete;

    // The columns of a V1 label line that hold a field, for its reader, its writer and their
    // tests (columns 2 to 4 are unused: written empty, never read).
    static const std::vector<platform::V1Column>& v1Columns();
    // The label a V1 line names (its second column), "" when it has none.
    static std::string v1Label(const std::shared_ptr<UtilsCpp::JsonVal>& row);
    // Reads one V1 label line over this record (readV1Row of a new label).
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> row) override;
    // Reads one V1 label line, a JSON array of its fields, over this record as it is: each cell
    // by its column's rule over its field. A column the line does not reach keeps the field; a
    // cell refused costs that field alone, kept as it was, with "Invalid value for TIC_<column>
    // (<text>): <rule>; the value in force is kept" in the connection's status log. Index,
    // coefficients and action are taken only from JSON integers (the file's reader makes a whole
    // decimal number one), the index and action never -1, the action within 32 bits. False, with
    // nothing changed, for a line shorter than eleven fields (two for a label in force:
    // `inForce`); false too for a new label whose index is refused.
    bool readV1Row(const std::shared_ptr<platform::FtpConnection>& connection,
                   const std::shared_ptr<UtilsCpp::JsonVal>& row, bool inForce);
    // Appends to the array `rows` one array of the eleven fields as strings (the three unused
    // ones empty). The connection is not used.
    void saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> rows) override;

    // Every member compared.
    bool operator==(const TicDefConf& other) const;

    long long m_index = 0;
    std::string m_label;
    int m_ticAction = TIC_ACTION_IGNORED;
    std::string m_tag;
    std::string m_name;
    long long m_coefA = 1;
    long long m_coefB = 0;
    std::string m_unit;
};

} // namespace si
