// Runs a client program of a test (mbpoll, a pymodbus script...) to its end and gives back what it
// printed on its standard output and standard error together, and its exit status. The run is
// bounded: a program still running at the limit is killed and the call throws. A missing
// program throws std::runtime_error naming the Debian package that brings it.
#pragma once

#include <string>
#include <vector>

namespace tolmtest {

struct ClientRun {
    int exitStatus = -1;
    std::string output;
};

ClientRun RunClientProgram(const std::string& program, const std::vector<std::string>& args, const std::string& package,
                           unsigned timeoutMs);

} // namespace tolmtest
