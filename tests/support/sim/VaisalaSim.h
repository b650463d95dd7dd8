// A Vaisala weather transmitter for the driver's tests: it answers "?" with its address, the
// settings command "<address>XU" with its settings message and the data command "<address>R" with
// its composite data message, each ended by CR LF; every other text, or a command for another
// address, gets no answer.
#pragma once

#include "support/sim/InverterSim.h"

#include <string>
#include <vector>

namespace tolmsim {

class VaisalaSim : public InverterFamily {
public:
    struct Device {
        int address = 0;
        std::string settings = "0XU,A=0,M=P,T=0,C=2,I=0,B=19200,D=8,P=N,S=1,L=25,N=WXT520,V=2.14";
        std::string data = "0R0,Dn=236D,Dm=283D,Dx=031D,Sn=0.0M,Ta=23.6C,Ua=41.4P";
    };
    std::vector<Device> devices;

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
