#include "protocols/tic/TicMeter.h"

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
        if (m_labels.size() >= kMaxLearnedLabels)
            return false;
        it = m_labels.emplace(label, TicData{}).first;
    }
    it->second = TicData{value, kLearnedMaxLength};
    return true;
}

void TicMeter::AddLabels(int maxLength, std::initializer_list<const char*> labels) {
    for (const char* label : labels)
        m_labels[label] = TicData{std::string(), maxLength};
}

} // namespace tic
