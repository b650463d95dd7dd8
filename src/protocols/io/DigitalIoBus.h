// The board's physical I/O items as the I/O layer lends them: the four analogue inputs, the three
// general inputs and the relay, each in a lender map keyed by its 0-based bus index, so that one
// user at a time drives an item (the I/O thread's reads, the class setting of a new
// configuration, the writes of other threads). Templates over the GPIO class of the drivers: the
// gateway's SharedGpio on the board, a fake in the tests.
//
// Analogue and general-input borrows do not wait: an item already lent fails at once with the
// lender map's UtilsCpp::TryAgainException. Relay borrows wait up to the limit given. A bus index
// without item fails with UtilsCpp::IndexOutOfRangeException and the bus's own text. The buses
// must outlive every handle they gave out.
#pragma once

#include "foundation/base/Time.h"
#include "foundation/utils/Adc.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/LenderMap.h"
#include "foundation/utils/Tor.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace io::internal {

// The board's general inputs (bus indexes 0 to 2).
inline constexpr unsigned GENERAL_INPUT_NB = 3;
// How long a borrower waits for the relay, and for a general input whose class it sets.
inline constexpr unsigned kRelayBorrowMs = 100;
// Settle time after a mode or class line changed.
inline constexpr uint32_t kLineSettleMs = 10;

template <class Item, class Config> class ItemBus {
public:
    using Handle = typename UtilsCpp::LenderMap<unsigned, Item>::Handle;

    virtual ~ItemBus() = default;

    // DataExistsException for a bus index already set.
    void Insert(unsigned bus, std::unique_ptr<Item> item) { m_items.Insert(bus, std::move(item)); }

protected:
    Handle Preempt(unsigned bus, unsigned timeoutMs, const std::string& owner) {
        if (!m_items.Has(bus))
            throw UtilsCpp::IndexOutOfRangeException(_GetDetailsOnItemNotFound(bus));
        return m_items.Preempt(bus, timeoutMs, owner);
    }
    // The text of a missing-bus error.
    virtual std::string _GetDetailsOnItemNotFound(unsigned bus) const = 0;

    static std::string Numbered(const char* text, unsigned bus) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", bus);
        return text + std::string(number);
    }

private:
    UtilsCpp::LenderMap<unsigned, Item> m_items;
};

template <class GpioT> class AdcBus : public ItemBus<UtilsCpp::VoltageCurrentADC<GpioT>, void> {
public:
    using Base = ItemBus<UtilsCpp::VoltageCurrentADC<GpioT>, void>;
    typename Base::Handle PreemptADC(unsigned bus, const std::string& owner) { return Base::Preempt(bus, 0, owner); }

protected:
    std::string _GetDetailsOnItemNotFound(unsigned bus) const override {
        return Base::Numbered(", ADC not found for this driver : ", bus);
    }
};

template <class GpioT> class GeneralInputBus : public ItemBus<UtilsCpp::CountingGeneralInput<GpioT>, void> {
public:
    using Base = ItemBus<UtilsCpp::CountingGeneralInput<GpioT>, void>;
    typename Base::Handle PreemptInput(unsigned bus, const std::string& owner, unsigned timeoutMs = 0) {
        return Base::Preempt(bus, timeoutMs, owner);
    }

    // Class A puts the class line at its class-A level, class B at the other; a line already
    // there is left alone, a changed one is given time to settle. Waits up to 100 ms for an input
    // the I/O thread is reading, so that a new configuration is not refused for that.
    void SetGeneralInputClass(unsigned bus, bool classA) {
        auto input = PreemptInput(bus, "GeneralInputBus::SetGeneralInputClass()", kRelayBorrowMs);
        const int wanted = classA ? input->GetClassOnLevel() : input->GetClassOffLevel();
        if (input->GetClassGpio().DoGetValue() != wanted) {
            input->GetClassGpio().DoSetValue(wanted);
            U_Sleep(kLineSettleMs);
        }
    }

protected:
    std::string _GetDetailsOnItemNotFound(unsigned bus) const override {
        return Base::Numbered(", input not found for this driver : ", bus);
    }
};

template <class GpioT> class TorOutputBus : public ItemBus<UtilsCpp::LatchingRelay<GpioT>, void> {
public:
    using Base = ItemBus<UtilsCpp::LatchingRelay<GpioT>, void>;
    typename Base::Handle PreemptOutput(unsigned bus, unsigned timeoutMs, const std::string& owner) {
        return Base::Preempt(bus, timeoutMs, owner);
    }

protected:
    std::string _GetDetailsOnItemNotFound(unsigned bus) const override {
        return Base::Numbered(", output not found for this driver : ", bus);
    }
};

template <class GpioT>
class DigitalIoBus : public AdcBus<GpioT>, public GeneralInputBus<GpioT>, public TorOutputBus<GpioT> {
public:
    AdcBus<GpioT>& adcs() { return *this; }
    GeneralInputBus<GpioT>& inputs() { return *this; }
    TorOutputBus<GpioT>& outputs() { return *this; }
};

} // namespace io::internal
