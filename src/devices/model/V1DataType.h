// The kind of data of a V1 dataset, transfer file or application log, written in decimal in the
// second line of those files. Values are fixed by the file format the servers read.
#pragma once

enum V1DataType : int {
    V1_DATA_MODBUS = 0,
    V1_DATA_IO = 1,
    V1_DATA_TIC = 2,
    V1_DATA_SCRIPT_LOG = 3,
    V1_DATA_SUNSPEC_LOG = 4,
    V1_DATA_DEVICE_COMMS = 5, // communication trace of an interface
};
