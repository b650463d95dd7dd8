// Linked into every fuzz target and its replay program: the assertion sink is installed before the
// first input, so an assertion any input reaches is a finding, whether or not the target calls
// Quieten.
#include "FuzzQuiet.h"

namespace {

[[maybe_unused]] const bool s_sinkInstalled = (tolmfuzz::InstallAssertSink(), true);

} // namespace
