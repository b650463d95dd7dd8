// The field layer of dataset files: writing fields (Serializer), reading them back from one line
// (Deserializer), and reading the first two lines of a file (readHeaderOfDataset).
//
// A line is a sequence of fields each followed by ";" (the last field of a line may go without).
// Numbers are decimal; doubles are written as the JSON writer writes them (six significant digits
// when that reads back the same value, else the fewest more that do), so a counter such as
// 4294967295 comes back exact; a double that is not finite (no number can stand for it) is an
// empty field, as a value that was not read; booleans are "1" or "0".
//
// Texts of version 2 (the version written now) never hold a ";" of their own: an empty text is
// ";;", and in any other text "\" is written "\\", ";" "\s", a line feed "\n" and a carriage return
// "\r". Every text therefore reads back unchanged, whatever it holds. Files of version 1 doubled
// each ";" and wrote line feeds as they were, which left a lone ";", a trailing ";" and line feeds
// ambiguous; they are still read with the rules they were written with.
//
// Nothing here locks or throws; a malformed field reads as its default. Data lines that are not
// whole never reach the exports: DatasetLineReader skips them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace sidata {

// The version written on line 1 of every new dataset file.
constexpr int kDatasetVersion = 2;

class Serializer {
public:
    // The escaped form of a text (version 2 rules).
    static std::string escape(std::string_view text);

    // Each appends the field followed by ";".
    Serializer& put(std::string_view text);
    Serializer& put(const char* text) { return put(std::string_view(text)); }
    Serializer& put(const std::string& text) { return put(std::string_view(text)); }
    Serializer& put(int64_t value);
    Serializer& putUnsigned(uint64_t value);
    Serializer& put(bool value);
    // A finite value in the JSON writer's text; any other as an empty field.
    Serializer& put(double value);
    // An empty field: ";;" and the separator.
    Serializer& putEmpty(unsigned count = 1);
    // The field without a separator after it.
    Serializer& putLast(int64_t value);
    Serializer& putLastUnsigned(uint64_t value);
    Serializer& newLine();

    const std::string& str() const { return m_text; }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

// Converts an unescaped field; a text that does not start with a number gives 0 (false).
// Leading blanks are skipped and conversion stops at the first character that does not fit;
// a value out of range is clamped to the type's limits.
void DataStoreConvert(const std::string& text, std::string& value);
void DataStoreConvert(const std::string& text, int& value);
void DataStoreConvert(const std::string& text, unsigned& value);
void DataStoreConvert(const std::string& text, int64_t& value);
void DataStoreConvert(const std::string& text, uint64_t& value);
void DataStoreConvert(const std::string& text, bool& value);
void DataStoreConvert(const std::string& text, double& value);

// The nine fields a standard dataset line holds for each variable, in their order. A number the
// line does not hold (an empty field: no statistics, a value that was not read or was not finite)
// stays empty, so that no writer can take it for 0.
struct DatasetValue {
    uint64_t dataIndex = 0;
    bool isNull = false;
    int64_t valueTime = 0;
    std::string rawValue;
    std::string stringValue;
    std::optional<double> rawDouble;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> average;
};

// The fields of one data line of a dataset of `variableCount` variables: the time, nine per
// variable and the closing count.
constexpr size_t DatasetLineFieldCount(size_t variableCount) {
    return 2 + 9 * variableCount;
}

// Reads the fields of one line (without its line feed), in order. Fields beyond the end read
// as defaults (empty text, 0, false, 0.0); the reader never fails.
class Deserializer {
public:
    explicit Deserializer(std::string line, int version = kDatasetVersion);

    // The text of a field as written by the given version.
    static std::string unescape(const std::string& text, int version = kDatasetVersion);

    void getNext(std::string& value) { next(value); }
    void getNext(int& value) { next(value); }
    void getNext(unsigned& value) { next(value); }
    void getNext(int64_t& value) { next(value); }
    void getNext(uint64_t& value) { next(value); }
    void getNext(bool& value) { next(value); }
    void getNext(double& value) { next(value); }
    // Empty when the field is missing or empty.
    void getNext(std::optional<double>& value) {
        std::string field;
        value.reset();
        if (nextField(field)) {
            double number = 0;
            DataStoreConvert(field, number);
            value = number;
        }
    }
    // The nine fields of one variable.
    void getNext(DatasetValue& value) {
        next(value.dataIndex);
        next(value.isNull);
        next(value.valueTime);
        next(value.rawValue);
        next(value.stringValue);
        getNext(value.rawDouble);
        getNext(value.minimum);
        getNext(value.maximum);
        getNext(value.average);
    }

    // The number of fields of the line, empty ones included.
    static size_t countFields(const std::string& line, int version = kDatasetVersion);

private:
    // The unescaped text of the next field; false when the field is missing or empty.
    bool nextField(std::string& field);
    template <class T> void next(T& value) {
        std::string field;
        value = T{};
        if (nextField(field))
            DataStoreConvert(field, value);
    }

    std::string m_line;
    int m_version;
    size_t m_readPos = 0;
    size_t m_searchPos = 0;
};

struct DatasetHeader {
    int version = 0; // 1 or 2: the rules the file's texts were written with
    int dataType = 0;
    uint64_t daqId = 0;
    std::string categoryName;
    std::string defFileName;
    std::string deviceName;
};

// Reads lines 1 and 2 of an opened dataset file. False when line 1 or 2 is missing, line 1 is
// neither "1" nor "2", or the data type is not 0, 1 or 2, with what is wrong in `problem` (a line
// naming `path`); the header is then left partly filled. Nothing is printed: the caller reports
// the file once, as it sets it aside.
bool readHeaderOfDataset(std::istream& file, const std::string& path, DatasetHeader* header,
                         std::string* problem = nullptr);

// Reads the data lines of an opened dataset file whose first three lines were read, one at a
// time. A line that is not whole is skipped with a warning (log module `logModule`) naming the
// file and the line: one without its line end (the writer was stopped in the middle of it) and
// one whose field count is not DatasetLineFieldCount of the variable list (cut short by a power
// cut, or with a later line glued to it). So a value is never read from a line it is not in.
class DatasetLineReader {
public:
    DatasetLineReader(std::istream& file, std::string path, int version, size_t variableCount, int logModule);

    // The next whole data line, without its line end; false at the end of the file.
    bool next(std::string& line);
    unsigned skipped() const { return m_skipped; }

private:
    std::istream& m_file;
    std::string m_path;
    int m_version;
    size_t m_fieldCount;
    int m_logModule;
    unsigned m_lineNumber = 3;
    unsigned m_skipped = 0;
};

} // namespace sidata
