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

#include <memory>
#include <string>

namespace si {

class TicDefConf : public platform::JsonConfigNG {
public:
    // "ticAction": the label is not acquired (its header reports itself ignored).
    static constexpr int TIC_ACTION_IGNORED = 0;
    // "ticAction": the label's current value is reported at each acquisition.
    static constexpr int TIC_ACTION_ACQUIRED = 4;
    // "index" and "ticAction" of a V1 line whose column is not a number: the line is refused.
    static constexpr int V1_NOT_A_NUMBER = -1;
    // Columns of a V1 label line: index, label, three unused, name, tag, coefA, coefB, unit,
    // ticAction.
    static constexpr unsigned V1_FIELD_COUNT = 11;

    TicDefConf();
    ~TicDefConf() override;
    // A copy would carry no field bindings (see UtilsCpp::JsonFields).
    TicDefConf(const TicDefConf&) = delete;
    TicDefConf& operator=(const TicDefConf&) = delete;

    // Reads one V1 label line, a JSON array of its fields. False, with nothing changed, for fewer
    // than eleven fields. Otherwise every field is assigned: index, coefA, coefB and ticAction
    // only from JSON integers (a string of digits does not count), else -1, 1, 0 and -1; a
    // ticAction outside 32 bits counts as no number. False when index or ticAction is -1, or when
    // a coefficient is not a number: the line is then refused, with the fields left assigned.
    // The connection is not used.
    bool loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> row) override;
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
