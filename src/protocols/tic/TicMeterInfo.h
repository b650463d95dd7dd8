// Finding the TIC meter on the line, and reading it once found.
//
// Autodetect tries the five speeds from the fastest down: at each it reads the line, leaves the
// speed at once when more than a tenth of the first bytes are not TIC characters, and otherwise
// parses groups into a learning meter until one whole frame came; the labels seen then name the
// meter type (MeterFactory). TicMeterInfo bundles what the TIC layer holds for its one meter: the
// port, the input ring, the parser and the current meter, untyped until a detection succeeds.
//
// Everything runs on the TIC thread. Another thread stops a detection only through the port's
// RequestStop, which makes the read or speed change in progress, or the next one, fail: an abort
// ends the search within a second (the longest pause between two reads).
#pragma once

#include "foundation/utils/Exceptions.h"
#include "protocols/tic/FrameParser.h"
#include "protocols/tic/TicMeter.h"
#include "protocols/tic/TicSerial.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tic {

// A read found the line silent for a second: nothing is connected, or the meter stopped.
class NoMeterDetectedException : public UtilsCpp::RuntimeException {
public:
    static constexpr int kCode = 30022;
    NoMeterDetectedException() : RuntimeException("no data on serial port", kCode, "[NoMeterDetectedException]") {}
};

using ProgressCallback = std::function<void(const std::string&)>;

// The decimal text of a TIC speed ("1200" ... "19200"); empty for any other value.
std::string Baudrate(int baudrate);

// Whether a byte may appear on a TIC line: STX, ETX, EOT, HT, LF, CR and 0x20 to 0x7D.
bool IsTicCharacter(uint8_t byte);

// The meter on the open port, typed, with the values seen and the speed it was found at; the port
// is left at that speed. The callback (may be empty) gets "Try with baudrate <speed>" per speed and
// "label: value" per valid group. TicSerialError "Serial port not opened" when the port is not open
// (nothing is opened in its place) or was stopped; NoMeterDetectedException after a second of
// silence, whatever the speed; std::runtime_error "No meter detected" when no speed gave a whole
// frame, "Meter detection failed" when its labels fit no type, "input buffer full" on overflow.
std::shared_ptr<TicMeter> Autodetect(TicSerial& serial, const ProgressCallback& callback);

class TicMeterInfo {
public:
    // The ring's capacity.
    static constexpr uint32_t kBufferSize = 5000;

    // A closed port (with that attribute setter, tcsetattr when empty) and an untyped meter.
    explicit TicMeterInfo(TicSerial::AttributeSetter setAttributes = {});
    virtual ~TicMeterInfo();
    TicMeterInfo(const TicMeterInfo&) = delete;
    TicMeterInfo& operator=(const TicMeterInfo&) = delete;

    // One read of up to 512 bytes (a second at most) parsed into the current meter: a typed one
    // keeps its own labels, the learning one every label. Errors of the port and of the ring pass
    // through.
    void Read();
    // The meter becomes the one Autodetect finds on the port; a failure leaves it and passes through.
    void Detect(const ProgressCallback& callback);
    // Closes the port and clears the ring and the parser; the result of the close.
    int ClosePort();
    // Empties the ring and puts the parser back to waiting for a frame.
    void Clear();
    // The port to that speed (its exceptions pass through, nothing changed then), recorded as the
    // meter's, then Clear.
    void SetBaudrate(int baudrate);

    CircularBuffer m_buffer; // kBufferSize bytes, owned
    std::shared_ptr<TicMeter> m_meter;
    TicSerial m_serial;
    FrameParser m_parser;
};

} // namespace tic
