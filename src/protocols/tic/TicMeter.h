// The model of one TIC meter type: its label table (each label with the data last received and
// the most data characters kept for it), its type name, description and the speed it was found
// at. The base class with an empty type name is the untyped learning meter, which collects every
// label seen on the line until the type is known; the nine typed meters derive from it
// (TicMeters.h) and only fill the table and answer their serial number and field separator.
//
// Held by std::shared_ptr and destroyed through the virtual destructor. No lock: only the TIC
// thread reads or changes the current meter.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>

namespace tic {

// One entry of a label table.
struct TicData {
    std::string m_value; // data last stored for the label; empty until a valid group came
    int m_maxLength = 0; // most data characters kept; the parser cuts longer data
};

class TicMeter {
public:
    // What a learning meter gives every label it collects.
    static constexpr int kLearnedMaxLength = 200;
    // Labels a learning meter keeps at most: line noise that happens to pass the 6-bit checksum
    // must not grow it without end. The largest type (SAPHIR) has 223 labels.
    static constexpr size_t kMaxLearnedLabels = 512;

    TicMeter() = default;
    TicMeter(const TicMeter&) = default;
    TicMeter& operator=(const TicMeter&) = default;

    // The data of the type's serial-number label; always empty for the base class (the learning
    // meter, or a copy of a typed meter into a base object).
    virtual std::string GetSerialNumber();
    virtual ~TicMeter() = default;
    // The separator of label, data and checksum in this type's groups; a space here.
    virtual char GetFieldSeparator() const;

    // Learning meter: stores {value, 200} under the label, replacing an earlier entry. Refused
    // (false, nothing changed) for a label that is empty or holds other than printable TIC
    // characters (0x21 to 0x7E), and for a new label once kMaxLearnedLabels are held.
    bool Learn(const std::string& label, const std::string& value);
    // Whether a label is made only of printable TIC characters, and not empty.
    static bool IsPrintableLabel(const std::string& label);

    // Writes "Metertype: ", "Description: " and one "label: value" line per label on the
    // standard output.
    void Print() const;
    // Bytes of the largest frame the type can send: STX and ETX, and per label the label, its
    // maximum data, LF, two separators, the checksum character and CR.
    int MaxFrameSize() const;
    // That largest frame: every group with its data all "Z", in the type's separator and
    // checksum variant.
    std::string GetMaxFrame() const;

    std::map<std::string, TicData> m_labels; // ordered by label bytes
    std::string m_typeName;                  // empty for the learning meter
    std::string m_description;               // UTF-8
    int m_baudrate = 0;                      // 0 until detection sets it

    // Adds the labels with that maximum length and an empty value; a label already there takes
    // the new length. How each meter type fills its table.
    void AddLabels(int maxLength, std::initializer_list<const char*> labels);

protected:
    // The value of a label of the table; std::out_of_range ("map::at") when it is not there.
    std::string ValueOf(const std::string& label) const { return m_labels.at(label).m_value; }
};

} // namespace tic
