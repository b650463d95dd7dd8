/*
 * Works on the label table `m_labels`, which holds each label's last value and greatest data
 * length. Learn and AddLabels fill it: Learn filters and bounds what comes off the line, AddLabels
 * takes its labels unchecked. MaxFrameSize and GetMaxFrame use only labels and lengths, so values
 * already received don't change their results.
 */
#include "protocols/tic/TicMeter.h"

#include "protocols/tic/FrameParser.h"

#include <algorithm>
#include <iostream>

namespace tic {

std::string TicMeter::GetSerialNumber() {
    return {};
}

char TicMeter::GetFieldSeparator() const {
    return ' ';
}

bool TicMeter::IsPrintableLabel(const std::string& label) {
    if (label.empty())
        return false;
    for (unsigned char c : label) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

bool TicMeter::Learn(const std::string& label, const std::string& value) {
    if (!IsPrintableLabel(label))
        return false;
    auto it = m_labels.find(label);
    if (it == m_labels.end()) {
        // Tested for new labels only: a full table still updates the labels it holds.
        if (m_labels.size() >= kMaxLearnedLabels)
            return false;
        it = m_labels.emplace(label, TicData{}).first;
    }
    it->second = TicData{value, kLearnedMaxLength};
    return true;
}

void TicMeter::Print() const {
    std::cout << "Metertype: " << m_typeName << "\n";
    std::cout << "Description: " << m_description << "\n";
    for (const auto& [label, data] : m_labels)
        std::cout << label << ": " << data.m_value << "\n";
    std::cout.flush();
}

int TicMeter::MaxFrameSize() const {
    // LF, two separators, the checksum character and CR around each label and its data.
    constexpr int kGroupFrame = 5;
    int size = 2; // STX and ETX
    // PAPP with length 5 adds 4 + 5 + 5 = 14 bytes, so a table holding it alone gives 16.
    for (const auto& [label, data] : m_labels)
        size += static_cast<int>(label.size()) + data.m_maxLength + kGroupFrame;
    return size;
}

std::string TicMeter::GetMaxFrame() const {
    // Virtual: a typed meter copied into a base object keeps its type name but gets the space
    // here.
    const char separator = GetFieldSeparator();
    // These types take the separator before the checksum into it.
    const bool sumWithSeparator = m_typeName == "ICE4Q" || m_typeName == "SAPHIR";
    std::string frame(1, static_cast<char>(STX));
    for (const auto& [label, data] : m_labels) {
        // The clamp matters because a negative length cast to size_t would become a huge count.
        const std::string body =
            label + separator + std::string(static_cast<size_t>(std::max(data.m_maxLength, 0)), 'Z');
        uint8_t sum = AddBytes(0, body);
        if (sumWithSeparator)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(separator));
        frame += static_cast<char>(LF) + body + separator + ChecksumChar(sum) + static_cast<char>(CR);
    }
    return frame + static_cast<char>(ETX);
}

void TicMeter::AddLabels(int maxLength, std::initializer_list<const char*> labels) {
    // Assigning the whole entry also empties a value already received.
    for (const char* label : labels)
        m_labels[label] = TicData{std::string(), maxLength};
}

} // namespace tic
