// The TIC stream comes from the meter's line, noise and all. Whatever the bytes, appending them to
// the input ring in reads of any size and parsing them must not trip the sanitizers, and must
// keep the stored labels and data within their limits: a label of at most 19 printable
// characters in the learning meter (which never passes 512 labels), a typed meter's table never
// growing nor holding data beyond a label's maximum length, and every byte counted.
//
// Input: 1 byte that chooses the meter (bit 0: typed, bits 1 to 4: the type) and the size of each
// read (bits 5 to 7), then the bytes of the line.
#include "protocols/tic/FrameParser.h"
#include "protocols/tic/MeterFactory.h"
#include "protocols/tic/TicMeter.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kTypes[] = {"CBEMM", "CBEMM-ICC", "CBEMT", "CJE", "ICE2Q", "ICE4Q", "PME-PMI", "SAPHIR", "LINKY"};
constexpr size_t kReadSizes[] = {1, 3, 17, 64, 200, 512, 1000, 4999};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool typed = (data[0] & 1) != 0;
    std::shared_ptr<tic::TicMeter> meter =
        typed ? tic::Create(kTypes[((data[0] >> 1) & 15) % 9]) : std::make_shared<tic::TicMeter>();
    const size_t tableSize = meter->m_labels.size();
    const size_t readSize = kReadSizes[data[0] >> 5];
    ++data;
    --size;

    std::vector<uint8_t> storage(5000);
    tic::CircularBuffer ring;
    ring.m_data = storage.data();
    ring.m_capacity = static_cast<uint32_t>(storage.size());
    tic::FrameParser parser([] { return uint64_t{0}; });
    size_t reported = 0;
    for (size_t at = 0; at < size; at += readSize) {
        const size_t n = size - at < readSize ? size - at : readSize;
        tic::Append(ring, data + at, n);
        parser.Process(ring, meter.get(), [&reported](const std::string&) { ++reported; });
        Check(tic::BytesHeld(ring) == 0);
    }
    Check(parser.m_byteCount == size);
    Check(parser.m_labelText.size() <= 19 && parser.m_dataText.size() <= 199);
    if (typed) {
        Check(meter->m_labels.size() == tableSize && reported == 0);
        for (const auto& [label, entry] : meter->m_labels)
            Check(entry.m_value.size() <= static_cast<size_t>(entry.m_maxLength));
    } else {
        Check(meter->m_labels.size() <= tic::TicMeter::kMaxLearnedLabels);
        for (const auto& [label, entry] : meter->m_labels)
            Check(tic::TicMeter::IsPrintableLabel(label) && label.size() <= 19 && entry.m_value.size() <= 197);
    }
    return 0;
}
