/*
 * Turns a definition line written by a driver into a variable definition, and a definition back
 * into the entry the driver polls with. On the way in, parseTolm1Line picks the family's field
 * order, the line is split and its numbers read, and the driver names the type, which passes
 * through a translation table before the definition is appended. On the way out, fillEntries walks
 * the headers, fillTolm1Var picks the number and texts for the family and fillLayerEntry writes
 * the C record. One bad item does not stop the others: the line is dropped, or the definition is
 * skipped.
 */
#include "protocols/inverter/InvDefinitions.h"

#include "devices/model/SiVariableHeaderModbus.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/StringToNum.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace inv {

namespace {

using UtilsCpp::IsNumberInRangeOf;

// Copies at most dstSize - 1 bytes of the text and sets the last byte of the field to 0 (a
// shorter text leaves the rest of the field as it was).
void copyBounded(char* dst, size_t dstSize, const std::string& text) {
    // In a field of 10 bytes, a text of 3 characters is copied and gets its 0 at position 3. A
    // text of 12 first fills all 10 bytes, then the last statement overwrites the tenth, so 9
    // characters remain.
    size_t n = text.size() < dstSize ? text.size() : dstSize;
    memcpy(dst, text.data(), n);
    if (n < dstSize)
        dst[n] = '\0';
    dst[dstSize - 1] = '\0';
}

uint32_t low32(int64_t value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// The fields of one line as the drivers write them: each up to the next ";", the last up to
// the next ";" or the end; reading fails on a missing or an empty trailing field.
class FieldReader {
public:
    explicit FieldReader(const std::string& line) : m_stream(line) {}
    // An empty field in the middle reads as an empty text, but after a ";" that ends the line
    // getline extracts nothing and fails: "a;b;" gives two fields, not three.
    bool next(std::string& field) { return static_cast<bool>(std::getline(m_stream, field, ';')); }

private:
    std::istringstream m_stream;
};

int64_t toLong(const std::string& text) {
    return static_cast<int64_t>(strtol(text.c_str(), nullptr, 10));
}

double toDouble(const std::string& text) {
    return strtod(text.c_str(), nullptr);
}

// A gain that is empty or no number (digital and status lines carry a text or nothing there) is
// 1, as the template import takes it: a gain of 0 would record every value as 0.
double toGain(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = strtod(start, &end);
    // Blanks and the carriage return of a CR LF line ending may follow the number: "2.5\r" gives
    // 2.5, while "2.5x", "abc" and "inf" give 1.
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r'))
        ++end;
    if (end == start || end == nullptr || *end != '\0' || !std::isfinite(value))
        return 1.0;
    return value;
}

void logUnreadable(const LineContext& context, const std::string& line) {
    U_LogDebug(context.logModule, "\xC2\xA0[%s] Failed to read line %s, ignore it\n", context.protocolName.c_str(),
               line.c_str());
}

// The record's text pointers must still be valid here, since the driver may read them during the
// call. Without a type function the code 0 makes both translation tables answer VAR2_UINT16.
uint8_t askType(const LineContext& context, ts_DefVariable2* record) {
    if (!context.getType) {
        g_assertImpl("***** [ASSERT] [%s] No getType() function declared in %s (%s, %d)\n",
                     context.protocolName.c_str(), __func__, __FILE__, __LINE__);
        U_debugbreak();
        return 0;
    }
    return context.getType(record);
}

void logAdded(const LineContext& context, const Modbus::DefVariable2& def) {
    U_LogDebug(context.logModule, "Add variable name=%s, info1=%s, info2=%s, info3=%s\n", def.m_name.c_str(),
               def.m_info1.c_str(), def.m_info2.c_str(), def.m_info3.c_str());
}

// The nine fields of the layer's line, with positions 2 to 4 read into the given texts; false
// when a field is missing or the index does not fit the driver entry.
bool readNine(Modbus::DefVariable2& def, std::string* second, std::string* third, std::string* fourth,
              FieldReader& reader) {
    std::string index, coeffA, coeffB, action;
    // The chain stops at the first missing field, so the numbers are converted only when all nine
    // are there. The texts may be empty, but the ninth field may not when it ends the line.
    if (!(reader.next(index) && reader.next(*second) && reader.next(*third) && reader.next(*fourth) &&
          reader.next(def.m_name) && reader.next(def.m_unit) && reader.next(coeffA) && reader.next(coeffB) &&
          reader.next(action)))
        return false;
    def.m_index = toLong(index);
    // The driver entry holds the index in 32 bits: a wider one would stand for another variable.
    if (!IsNumberInRangeOf<int>(def.m_index))
        return false;
    def.m_coeffA = toGain(coeffA);
    def.m_coeffB = toDouble(coeffB);
    def.m_action = static_cast<int>(toLong(action));
    return true;
}

void parseLayerLine(const LineContext& context, const std::string& line, bool kaco,
                    std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    auto def = std::make_shared<Modbus::DefVariable2>();
    FieldReader reader(line);
    // KACO lines carry the second and third fields the other way round. A line starting "7;40;3;"
    // gives m_info1 = 40 and m_info2 = 3 in the layer's form, but m_info2 = 40 and m_info1 = 3 in
    // KACO's.
    bool read = kaco ? readNine(*def, &def->m_info2, &def->m_info1, &def->m_info3, reader)
                     : readNine(*def, &def->m_info1, &def->m_info2, &def->m_info3, reader);
    if (!read) {
        logUnreadable(context, line);
        return;
    }
    ts_DefVariable2 record;
    // The type can be asked only once the definition is filled, because the record merely points
    // into its texts; `def` owns them and outlives the driver's call.
    CopyDefVariableToStruct(*def, &record);
    def->m_variableType = getModbusType(askType(context, &record));
    logAdded(context, *def);
    list.push_back(def);
}

void parseDeltaLine(const LineContext& context, const std::string& line,
                    std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    U_LogDebug(context.logModule, "DeltaHal::parseTolm1Line: %s\n", line.c_str());
    auto def = std::make_shared<Modbus::DefVariable2>();
    FieldReader reader(line);
    // The second field goes to m_info2, the third to m_info4 and the fourth to m_info1.
    // fillTolm1Var relies on this placing when it takes the Delta entry number from m_info2 and
    // the texts from m_info1 and m_info4.
    if (!readNine(*def, &def->m_info2, &def->m_info4, &def->m_info1, reader)) {
        logUnreadable(context, line);
        return;
    }
    std::string tag;
    if (reader.next(tag))
        def->m_tag = tag;
    ts_DefVariable2 record;
    CopyDefVariableToStruct(*def, &record);
    // The Delta driver reads the value size, which its lines carry in "info4", where the record
    // holds "info2".
    record.info2 = def->m_info4.c_str();
    def->m_variableType = getDeltaModbusType(askType(context, &record));
    logAdded(context, *def);
    list.push_back(def);
}

void parseSolarmaxLine(const LineContext& context, const std::string& line,
                       std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    // parseLayerLine returns nothing, so the growth of the list tells whether the line was read.
    // Without this test list.back() would give the tag to the previous line's variable, or be
    // undefined on an empty list.
    size_t before = list.size();
    parseLayerLine(context, line, false, list);
    if (list.size() == before)
        return;
    size_t last = line.rfind(';');
    std::string tag = last == std::string::npos ? line : line.substr(last + 1);
    auto& def = list.back();
    U_ASSERT(tag.empty() || tag == "cmdPwrPercent");
    U_ASSERT(def->m_tag.empty());
    def->m_tag = tag;
}

// Writes the part that the forms share; the caller chooses the number and the texts. Callers pass
// the result of entryNumber as an argument, so a bad number throws before this function writes a
// byte of the entry.
void fillLayerEntry(ts_VarList2* entry, Modbus::SiVariableHeaderModbus& header, const Modbus::DefVariable2& def,
                    int32_t number, const std::string& text1, const std::string& text2, bool checkIndex) {
    long long index = header.getDataIndex();
    if (checkIndex)
        U_ASSERT(IsNumberInRangeOf<int>(index));
    entry->VarDescription.Champ1 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(index)));
    entry->VarDescription.Champ2 = number;
    copyBounded(entry->text1, sizeof(entry->text1), text1);
    copyBounded(entry->text2, sizeof(entry->text2), text2);
    entry->action = def.m_action;
    memset(entry->name, 0, sizeof(entry->name));
    std::string name = header.getName();
    // At most 30 of the 31 bytes are copied into the zeroed field, which leaves a closing 0 even
    // for a longer name.
    memcpy(entry->name, name.data(), name.size() < sizeof(entry->name) - 1 ? name.size() : sizeof(entry->name) - 1);
    entry->type = getTolm1Type(def.m_variableType);
}

const char* smaTypeText(Common::VariableType2 type) {
    switch (type) {
    case Common::VAR2_UINT8:
        return "100";
    case Common::VAR2_UINT16:
        return "101";
    case Common::VAR2_FLOAT32:
        return "104";
    case Common::VAR2_FLOAT64:
        return "105";
    case Common::VAR2_STRING:
        return "200";
    default:
        return "102";
    }
}

} // namespace

// This is not the exact inverse of getModbusType: the codes 6, 7 and 9 are all read as
// VAR2_UINT32, which goes back out as 9.
uint8_t getTolm1Type(Common::VariableType2 type) {
    switch (type) {
    case Common::VAR2_UINT8:
        return 3;
    case Common::VAR2_UINT32:
        return 9;
    case Common::VAR2_UINT64:
        return 14;
    case Common::VAR2_FLOAT32:
        return 10;
    case Common::VAR2_FLOAT64:
        return 12;
    case Common::VAR2_STRING:
        return 11;
    default:
        return 5;
    }
}

Common::VariableType2 getModbusType(unsigned char code) {
    switch (code) {
    case 2:
        return Common::VAR2_INT8;
    case 3:
        return Common::VAR2_UINT8;
    case 4:
        return Common::VAR2_INT16;
    case 5:
        return Common::VAR2_UINT16;
    case 6:
    case 7:
    case 9:
        return Common::VAR2_UINT32;
    case 8:
        return Common::VAR2_INT32;
    case 10:
        return Common::VAR2_FLOAT32;
    case 11:
        return Common::VAR2_STRING;
    case 12:
        return Common::VAR2_FLOAT64;
    case 13:
        return Common::VAR2_INT64;
    case 14:
        return Common::VAR2_UINT64;
    default:
        return Common::VAR2_UINT16;
    }
}

// The codes let through mean the same as in the general table. Code 8, a signed 32-bit value
// there, falls to VAR2_UINT16 here.
Common::VariableType2 getDeltaModbusType(unsigned char code) {
    // These makers' files use only part of the codes; the others read as 16-bit words. Code 4
    // is a signed word (temperatures below zero).
    switch (code) {
    case 3:
    case 4:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
        return getModbusType(code);
    default:
        return Common::VAR2_UINT16;
    }
}

void CopyDefVariableToStruct(const Modbus::DefVariable2& variable, ts_DefVariable2* stVariable) {
    memset(stVariable, 0, sizeof(*stVariable));
    stVariable->index = variable.m_index;
    stVariable->registerType = static_cast<uint32_t>(variable.m_registerType);
    stVariable->info1 = variable.m_info1.c_str();
    stVariable->info2 = variable.m_info2.c_str();
    stVariable->info3 = variable.m_info3.c_str();
    // The ranges are asserted first because low32 would silently turn 4294967296 into 0.
    U_ASSERT(IsNumberInRangeOf<uint32_t>(variable.m_address));
    U_ASSERT(IsNumberInRangeOf<uint32_t>(variable.m_numberOfBits));
    U_ASSERT(IsNumberInRangeOf<uint32_t>(variable.m_size));
    U_ASSERT(IsNumberInRangeOf<uint32_t>(variable.m_startBit));
    stVariable->address = low32(variable.m_address);
    stVariable->numberOfBits = low32(variable.m_numberOfBits);
    stVariable->size = low32(variable.m_size);
    stVariable->startBit = low32(variable.m_startBit);
    stVariable->variableType = static_cast<uint32_t>(variable.m_variableType);
    stVariable->swapBytes = variable.m_swapBytes ? 1 : 0;
}

void parseTolm1Line(LineForm form, const LineContext& context, const std::string& line,
                    std::vector<std::shared_ptr<Modbus::DefVariable2>>& list) {
    switch (form) {
    case LineForm::Layer:
        parseLayerLine(context, line, false, list);
        return;
    case LineForm::Kaco:
        parseLayerLine(context, line, true, list);
        return;
    case LineForm::Delta:
        parseDeltaLine(context, line, list);
        return;
    case LineForm::Solarmax:
        parseSolarmaxLine(context, line, list);
        return;
    }
}

int32_t entryNumber(const std::string& text) {
    const char* p = text.c_str();
    // strtol alone would accept leading blanks and stop quietly at the first foreign character, so
    // the digits are checked by hand. "+7" gives 7, while an empty text, "-", " 7" and "7a" are
    // refused.
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (*digits == '\0')
        throw std::invalid_argument("stoi");
    for (const char* c = digits; *c; ++c)
        if (*c < '0' || *c > '9')
            throw std::invalid_argument("stoi");
    if (text.size() != strlen(p))
        throw std::invalid_argument("stoi"); // a NUL inside the text
    errno = 0;
    long value = strtol(p, nullptr, 10);
    // Where long has 64 bits, 2147483648 converts without ERANGE and the comparison with INT_MAX
    // refuses it; where long has 32 bits, ERANGE does.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw std::out_of_range("stoi");
    return static_cast<int32_t>(value);
}

uint8_t fillTolm1Var(EntryForm form, ts_VarList2* entry,
                     const std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
    U_ASSERT(entry && header && header->getDefVariable());
    if (!entry || !header || !header->getDefVariable())
        throw std::invalid_argument("no variable");
    const Modbus::DefVariable2& def = *header->getDefVariable();
    switch (form) {
    case EntryForm::Layer:
        fillLayerEntry(entry, *header, def, entryNumber(def.m_info1), def.m_info3, def.m_info2, true);
        break;
    case EntryForm::Sma: {
        fillLayerEntry(entry, *header, def, entryNumber(def.m_info1), def.m_info3, def.m_info2, true);
        // The SMA driver reads the device's format from the first text: a text format says its
        // own length, which no variable type can. Only a variable without a format gets the
        // format of its type.
        if (strtoul(def.m_info3.c_str(), nullptr, 16) == 0) {
            memset(entry->text1, 0, sizeof(entry->text1));
            memcpy(entry->text1, smaTypeText(def.m_variableType), 4);
        }
        break;
    }
    case EntryForm::Delta:
        fillLayerEntry(entry, *header, def, entryNumber(def.m_info2), def.m_info1, def.m_info4, false);
        break;
    case EntryForm::Kaco:
        fillLayerEntry(entry, *header, def, entryNumber(def.m_info2), def.m_info1, def.m_info3, false);
        break;
    case EntryForm::Solarmax: {
        fillLayerEntry(entry, *header, def, entryNumber(def.m_info1), def.m_info3, def.m_info2, true);
        // The two texts change places through a buffer of 10 bytes, the full size of each field,
        // so their closing zeros travel along. Afterwards text1 holds m_info2 and text2 holds
        // m_info3.
        char tmp[10];
        memcpy(tmp, entry->text1, sizeof(tmp));
        memcpy(entry->text1, entry->text2, sizeof(tmp));
        memcpy(entry->text2, tmp, sizeof(tmp));
        break;
    }
    }
    return entry->type;
}

std::vector<size_t> fillEntries(const EntryFiller& fill,
                                const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers,
                                std::vector<ts_VarList2>& entries, const std::string& protocolName,
                                unsigned logModule) {
    entries.assign(headers.size(), ts_VarList2{});
    std::vector<size_t> positions;
    positions.reserve(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        // Entries are packed: the slot is the number of headers accepted so far, not the header's
        // own index. With three headers of which the second is refused, entries 0 and 1 belong to
        // headers 0 and 2, and the answer is {0, 2}.
        ts_VarList2& entry = entries[positions.size()];
        try {
            std::shared_ptr<Modbus::SiVariableHeaderModbus> header = headers[i];
            fill(&entry, header);
            positions.push_back(i);
        } catch (const std::logic_error& e) {
            // A definition the driver cannot address is left out; the others are still polled.
            const auto& def = headers[i] ? headers[i]->getDefVariable() : nullptr;
            U_LogWarning(logModule, "[%s] Variable %s skipped: invalid number (%s)\n", protocolName.c_str(),
                         def ? def->m_name.c_str() : "", e.what());
            // The refused header may have left bytes in this slot, and the next header is written
            // into the same one.
            entry = ts_VarList2{};
        }
    }
    entries.resize(positions.size());
    return positions;
}

std::vector<size_t> fillEntries(EntryForm form,
                                const std::vector<std::shared_ptr<Modbus::SiVariableHeaderModbus>>& headers,
                                std::vector<ts_VarList2>& entries, const std::string& protocolName,
                                unsigned logModule) {
    return fillEntries(
        [form](ts_VarList2* entry, std::shared_ptr<Modbus::SiVariableHeaderModbus>& header) {
            return fillTolm1Var(form, entry, header);
        },
        headers, entries, protocolName, logModule);
}

} // namespace inv
