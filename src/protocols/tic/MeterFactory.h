// Making meters: by type name, and from the labels a learning meter collected on the line.
#pragma once

#include "protocols/tic/TicMeter.h"

#include <map>
#include <memory>
#include <string>

namespace tic {

// A new meter of the type ("CBEMM", "CBEMM-ICC", "CBEMT", "CJE", "ICE2Q", "ICE4Q", "PME-PMI",
// "SAPHIR", "LINKY", exactly): its own table with empty values, speed 0. std::runtime_error
// "Unknown meter type" for any other name.
std::shared_ptr<TicMeter> Create(const std::string& typeName);

// The type whose labels were seen (only presence counts, "ADCO" deciding first), with the values
// collected carried over into its table (not cut: the next group of a label is); labels the
// type does not know are dropped. Writes the type name on the standard output. std::runtime_error
// "Meter detection failed" when no type fits, an empty collection included.
std::shared_ptr<TicMeter> MeterFactory(const std::map<std::string, TicData>& labels);

// The type name the labels seen point to; empty when none.
std::string IdentifyMeterType(const std::map<std::string, TicData>& labels);

} // namespace tic
