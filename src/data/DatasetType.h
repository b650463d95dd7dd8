// The kinds of dataset file a data device keeps for each enabled server.
#pragma once

namespace sidata {

enum DatasetType {
    STANDARD = 0,         // one line per acquisition second ("/dataset_")
    FOR_PARAMETERS = 1,   // one line per completed parameter collect ("/dataset_P_")
    FOR_VARIABLES_67 = 2, // one line per completed variables 6-7 collect ("/dataset_I_")
    EOL = 3               // end marker; no dataset has this type
};

} // namespace sidata
