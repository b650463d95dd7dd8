// The Delta definition rows by variant group. Every group lists its commands in the order 96-64,
// 96-0 (the rack group only), 96-1, 96-2 and last the power limitation 13-136; within a command the
// offsets follow from the sizes, so the rows carry sizes only. The units and names are the ones the
// stored templates of these inverters carry, slips included.
#include "protocols/inverter/drivers/Delta.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds one value of a command's data, from which DELTA_DefinitionLines builds one text line. The
// variant number picks a letter in DELTA_Group, groupRows copies the table of that letter into a
// vector, edited for C, E and I, and the loop in DELTA_DefinitionLines numbers the rows and adds
// up the offsets. The tables are const and each call works on its own copy, so nothing is kept
// between calls. Row order is data here: moving, adding or dropping a row changes the number and
// usually the offset of the rows after it.
struct Row {
    // Rows of one command must stand next to each other. The offset goes back to 0 whenever this
    // text differs from the row before, so a command split in two by another one would start again
    // at 0 in its second part.
    const char* command;
    // Printed as the label and also used as the search key by named(), so renaming a row that
    // groupC or groupI looks up needs the same change there. Names need not be unique: group A has
    // "Inverter runtime" twice, once in minutes and once in hours. A semicolon in a name would add
    // a field to the printed line.
    const char* name;
    // Printed with its sign, as in the -2 of the temperature rows. For the offset of the next row
    // the value first goes through DELTA_SizeBytes, so a negative size is never added to the
    // offset directly.
    int size;
    // May be empty, which leaves two semicolons side by side in the line. It is passed to snprintf
    // as an argument and not as part of the format, so the "%" unit in group F comes out
    // unchanged.
    const char* unit;
    // Kept as text so that it is printed exactly as written, for example "0.01" or "10", with no
    // rounding or number formatting in between.
    const char* coeffA;
    // The tables use 0, 1, 4 and 8. The power limitation row has 0, setpoints and most
    // identification rows have 1, measured values have 4, and 8 marks the status and error rows
    // that groupE turns back into 4.
    int action;
};

// Also the base of group C, which finds five of these rows by name; they must keep their names or
// groupC has to change with them. The identification rows of 96-1 take 11 + 18 + 4 + 2 bytes and
// the four revisions 2 each, so the first measured value, the solar current, starts at 43. Here
// the current comes before the voltage, unlike in groups B and D, so blocks can't be copied from
// one table to another without checking the order.
const Row kGroupA[] = {
    {"96-64", "Software version", 2, "", "1", 1},
    {"96-1", "SAP part number", 11, "", "1", 1},
    {"96-1", "SAP serial number", 18, "", "1", 1},
    {"96-1", "SAP date code", 4, "", "1", 1},
    {"96-1", "SAP revision", 2, "", "1", 1},
    {"96-1", "Software revision ac control", 2, "", "1", 1},
    {"96-1", "Software revision dc control", 2, "", "1", 1},
    {"96-1", "Software revision display", 2, "", "1", 1},
    {"96-1", "Software revision ens control", 2, "", "1", 1},
    {"96-1", "Solar current at input 1", 2, "A", "0.1", 4},
    {"96-1", "Solar voltage at input 1", 2, "V", "1", 4},
    {"96-1", "Solar isolation resistance at input 1", 2, "kOhm", "1", 4},
    {"96-1", "AC current", 2, "A", "0.1", 4},
    {"96-1", "AC voltage", 2, "V", "1", 4},
    {"96-1", "AC power", 2, "W", "1", 4},
    {"96-1", "AC frequency", 2, "Hz", "0.01", 4},
    {"96-1", "Supplied ac energy", 2, "Wh", "1", 4},
    {"96-1", "Inverter runtime", 2, "min", "1", 4},
    {"96-1", "Calculated temperature at ntc (DC side)", -2, "C", "1", 4},
    {"96-1", "Solar input MOV resistance", 2, "kOhm", "1", 4},
    {"96-1", "Calculated temperature at ntc (AC side)", -2, "C", "1", 4},
    {"96-1", "AC voltage (AC control)", 2, "V", "0.1", 4},
    {"96-1", "AC frequency (AC control)", 2, "Hz", "0.01", 4},
    {"96-1", "DC injection current (AC control)", 2, "A", "0.001", 4},
    {"96-1", "AC voltage (ENS control)", 2, "V", "0.1", 4},
    {"96-1", "AC frequency (ENS control)", 2, "Hz", "0.01", 4},
    {"96-1", "DC injection current (ENS control)", 2, "A", "0.001", 4},
    {"96-1", "Maximum solar 1 input current", 2, "A", "0.1", 4},
    {"96-1", "Maximum solar 1 input voltage", 2, "V", "1", 4},
    {"96-1", "Maximum solar 1 input power", 2, "W", "1", 4},
    {"96-1", "Minimum isolation resistance solar 1", 2, "KOhm", "1", 4},
    {"96-1", "Maximum isolation resistance solar 1", 2, "KOhm", "1", 4},
    {"96-1", "Maximum ac current of today", 2, "A", "0.1", 4},
    {"96-1", "Minimum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac power of today", 2, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Supplied ac energy 2", 4, "kWh", "0.1", 4},
    {"96-1", "Inverter runtime", 4, "H", "1", 4},
    {"96-1", "Global alarm status", 1, "", "1", 8},
    {"96-1", "Status DC input", 1, "", "1", 8},
    {"96-1", "Limits DC input", 1, "", "1", 4},
    {"96-1", "Status AC output", 1, "", "1", 8},
    {"96-1", "Limits AC output", 1, "", "1", 4},
    {"96-1", "Isolation warning status", 1, "", "1", 8},
    {"96-1", "DC hardware failure", 1, "", "1", 8},
    {"96-1", "AC hardware failure", 1, "", "1", 8},
    {"96-1", "ENS hardware failure", 1, "", "1", 8},
    {"96-1", "Internal Bulk failure", 1, "", "1", 8},
    {"96-1", "Internal communications failure", 1, "", "1", 8},
    {"96-1", "AC hardware disturbance", 1, "", "1", 8},
    {"96-2", "Grid overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid high frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid synchronization time", 2, "s", "0.01", 1},
    {"96-2", "Grid restart time", 2, "s", "0.01", 1},
    {"96-2", "Grid dc current injection setpoint", 2, "A", "0.001", 1},
    {"96-2", "DC injection monitor", 1, "", "1", 1},
    {"96-2", "Isolation error setpoint", 2, "kOhm", "1", 1},
    {"96-2", "Varistor fuse monitor setpoint", 2, "kOhm", "1", 1},
    {"96-2", "Isolation error setpoint at startup", 2, "kOhm", "1", 1},
    {"96-2", "Isolation and GND monitor configuration", 1, "", "1", 1},
    {"96-2", "MOV error enable", 1, "", "1", 1},
    {"96-2", "Store setup to EEPROM", 1, "", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};
// Has a fifth software revision, one each for the ENS master and slave, so the measured values
// start at 35 + 5 * 2 = 45 and not at 43 as in group A. The software version is the only one with
// size -2; the sign reaches the printed line. Some coefficients differ from group A for rows with
// the same name, such as 0.01 and not 0.001 for the dc current injection setpoint.
const Row kGroupB[] = {
    {"96-64", "Software version", -2, "", "1", 1},
    {"96-1", "SAP part number", 11, "", "1", 4},
    {"96-1", "SAP serial number", 18, "", "1", 1},
    {"96-1", "SAP date code", 4, "", "1", 1},
    {"96-1", "SAP revision", 2, "", "1", 1},
    {"96-1", "Software revision ac control", 2, "", "1", 1},
    {"96-1", "Software revision dc control", 2, "", "1", 1},
    {"96-1", "Software revision display", 2, "", "1", 1},
    {"96-1", "Software revision ens control master", 2, "", "1", 1},
    {"96-1", "Software revision ens control slave", 2, "", "1", 4},
    {"96-1", "Solar voltage at input 1", 2, "V", "1", 4},
    {"96-1", "Solar current at input 1", 2, "A", "0.1", 4},
    {"96-1", "Solar isolation resistance at input 1", 2, "kOhm", "1", 4},
    {"96-1", "Calculated temperature at ntc (DC side)", -2, "C", "1", 4},
    {"96-1", "Solar input MOV resistance", 2, "kOhm", "1", 4},
    {"96-1", "AC current", 2, "A", "0.1", 4},
    {"96-1", "AC voltage", 2, "V", "1", 4},
    {"96-1", "AC power", 2, "W", "1", 4},
    {"96-1", "AC frequency", 2, "Hz", "0.01", 4},
    {"96-1", "Calculated temperature at ntc (AC side)", -2, "C", "1", 4},
    {"96-1", "AC voltage (AC control)", 2, "V", "0.1", 4},
    {"96-1", "AC frequency (AC control)", 2, "Hz", "0.01", 4},
    {"96-1", "ENS master Grid voltage", 2, "V", "0.01", 4},
    {"96-1", "ENS master Grid ens frequency", 2, "Hz", "0.01", 4},
    {"96-1", "ENS master Grid DC injection current", 2, "A", "0.01", 4},
    {"96-1", "ENS slave Grid voltage", 2, "V", "0.01", 4},
    {"96-1", "ENS slave Grid frequency", 2, "Hz", "0.01", 4},
    {"96-1", "ENS slave Grid DC injection current", 2, "A", "0.01", 4},
    {"96-1", "Supplied ac energy", 2, "Wh", "1", 4},
    {"96-1", "Inverter runtime", 2, "min", "1", 4},
    {"96-1", "Maximum ac current of today", 2, "A", "0.1", 4},
    {"96-1", "Minimum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac power of today", 2, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Supplied ac energy 2", 4, "kWh", "0.1", 4},
    {"96-1", "Inverter runtime", 4, "H", "1", 4},
    {"96-1", "Maximum solar 1 input current", 2, "A", "0.1", 4},
    {"96-1", "Maximum solar 1 input voltage", 2, "V", "1", 4},
    {"96-1", "Maximum solar 1 input power", 2, "W", "1", 4},
    {"96-1", "Minimum isolation resistance solar 1", 2, "KOhm", "1", 4},
    {"96-1", "Maximum isolation resistance solar 1", 2, "KOhm", "1", 4},
    {"96-1", "Global alarm status", 1, "", "1", 8},
    {"96-1", "Status DC input", 1, "", "1", 8},
    {"96-1", "Limits DC input", 1, "", "1", 4},
    {"96-1", "Status AC output", 1, "", "1", 8},
    {"96-1", "Limits AC output", 1, "", "1", 4},
    {"96-1", "warning status", 1, "", "1", 8},
    {"96-1", "DC hardware failure", 1, "", "1", 8},
    {"96-1", "AC hardware failure", 1, "", "1", 8},
    {"96-1", "ENS hardware failure", 1, "", "1", 8},
    {"96-1", "Internal Bulk failure", 1, "", "1", 8},
    {"96-1", "Internal communications failure", 1, "", "1", 8},
    {"96-1", "AC hardware disturbance", 1, "", "1", 8},
    {"96-2", "Grid overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid high frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid synchronization time", 2, "s", "0.01", 1},
    {"96-2", "Grid restart time", 2, "s", "0.01", 1},
    {"96-2", "Grid dc current injection setpoint", 2, "A", "0.01", 1},
    {"96-2", "Isolation error setpoint in running condition", 2, "kOhm", "0.001", 1},
    {"96-2", "Varistor monitor setpoint", 2, "kOhm", "1", 1},
    {"96-2", "Isolation error setpoint at startup", 2, "kOhm", "1", 1},
    {"96-2", "Isolation and GND monitor configuration", 1, "", "1", 1},
    {"96-2", "Varistor warning enable", 1, "", "1", 1},
    {"96-2", "Store setup to EEPROM", 1, "", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};
// The four software revisions take 3 bytes each, so the measured values start at 35 + 4 * 3 = 47.
// No row has action 8, so the status and error rows are treated like the measured ones. The 96-2
// block has no grid restart time: the dc current injection setpoint follows the synchronization
// time at offset 14, where groups A and B have it at 16.
const Row kGroupD[] = {
    {"96-64", "Software version", 2, "", "1", 1},
    {"96-1", "SAP part number", 11, "", "1", 1},
    {"96-1", "SAP serial number", 18, "", "1", 1},
    {"96-1", "SAP date code", 4, "", "1", 1},
    {"96-1", "SAP revision", 2, "", "1", 1},
    {"96-1", "Software revision ac control", 3, "", "1", 1},
    {"96-1", "Software revision dc control", 3, "", "1", 1},
    {"96-1", "Software revision display", 3, "", "1", 1},
    {"96-1", "Software revision sc control", 3, "", "1", 1},
    {"96-1", "Solar voltage at input 1", 2, "V", "1", 4},
    {"96-1", "Solar current at input 1", 2, "A", "0.1", 4},
    {"96-1", "Solar isolation resistance at input 1", 2, "kOhm", "1", 4},
    {"96-1", "Calculated temperature at ntc (DC side)", -2, "C", "1", 4},
    {"96-1", "Solar input MOV resistance", 2, "kOhm", "1", 4},
    {"96-1", "AC current", 2, "A", "0.1", 4},
    {"96-1", "AC voltage", 2, "V", "1", 4},
    {"96-1", "AC power", 2, "W", "1", 4},
    {"96-1", "AC frequency", 2, "Hz", "0.01", 4},
    {"96-1", "Calculated temperature at ntc (AC side)", -2, "C", "1", 4},
    {"96-1", "SC Grid voltage", 2, "V", "0.01", 4},
    {"96-1", "SC Grid ens frequency", 2, "Hz", "0.01", 4},
    {"96-1", "SC Grid DC injection current", 2, "A", "0.01", 4},
    {"96-1", "AC Grid voltage", 2, "V", "0.01", 4},
    {"96-1", "AC Grid frequency", 2, "Hz", "0.01", 4},
    {"96-1", "AC Grid DC injection current", 2, "V", "0.01", 4},
    {"96-1", "Day Supplied ac energy", 2, "Wh", "10", 4},
    {"96-1", "Inverter runtime", 2, "min", "1", 4},
    {"96-1", "Maximum ac current of today", 2, "A", "0.1", 4},
    {"96-1", "Minimum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac voltage of today", 2, "V", "1", 4},
    {"96-1", "Maximum ac power of today", 2, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today", 2, "Hz", "0.01", 4},
    {"96-1", "Supplied ac energy", 4, "kWh", "0.1", 4},
    {"96-1", "Inverter runtime", 4, "H", "1", 4},
    {"96-1", "Maximum solar 1 input current", 2, "A", "0.1", 4},
    {"96-1", "Maximum solar 1 input voltage", 2, "V", "1", 4},
    {"96-1", "Maximum solar 1 input power", 2, "W", "1", 4},
    {"96-1", "Minimum isolation resistance solar 1", 2, "kOhm", "1", 4},
    {"96-1", "Maximum isolation resistance solar 1", 2, "kOhm", "1", 4},
    {"96-1", "Alarm status", 1, "", "1", 4},
    {"96-1", "Status DC input", 1, "", "1", 4},
    {"96-1", "Limits DC input", 1, "", "1", 4},
    {"96-1", "Status AC output", 1, "", "1", 4},
    {"96-1", "Limits AC output", 1, "", "1", 4},
    {"96-1", "Warning status", 1, "", "1", 4},
    {"96-1", "DC hardware failure", 1, "", "1", 4},
    {"96-1", "AC hardware failure", 1, "", "1", 4},
    {"96-1", "SC hardware failure", 1, "", "1", 4},
    {"96-1", "Internal Bulk failure", 1, "", "1", 4},
    {"96-1", "Internal communications failure", 1, "", "1", 4},
    {"96-1", "AC hardware disturbance", 1, "", "1", 4},
    {"96-1", "DC HW stage error", 1, "", "1", 4},
    {"96-1", "Calibration Status", 1, "", "1", 4},
    {"96-1", "Neutral Error", 1, "", "1", 4},
    {"96-2", "Grid overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "History Grid critical overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid high frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid synchronization time", 2, "s", "0.01", 1},
    {"96-2", "Grid dc current injection setpoint", 2, "A", "0.01", 1},
    {"96-2", "Isolation error setpoint in running condition", 2, "kOhm", "1", 1},
    {"96-2", "Varistor monitor setpoint", 2, "kOhm", "1", 1},
    {"96-2", "Isolation error setpoint at startup", 2, "kOhm", "1", 1},
    {"96-2", "Earth fault monitor", 1, "", "1", 1},
    {"96-2", "Store setup to EEPROM", 1, "", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};
// Thirteen revisions of 3 bytes follow the 35 bytes of identification, so the first solar power
// value starts at 35 + 39 = 74. The row named "reserved" is one of the thirteen and has to stay
// even though its content says little: without it every later 96-1 offset would be 3 too low. The
// supplied energy rows are 8 bytes wide, the widest measured values in these tables, and the eight
// status rows are 4 bytes each with action 8.
const Row kGroupF[] = {
    {"96-64", "Software version", 2, "", "1", 1},
    {"96-1", "SAP part number", 11, "", "1", 1},
    {"96-1", "SAP serial number", 18, "", "1", 1},
    {"96-1", "SAP date code", 4, "", "1", 1},
    {"96-1", "SAP revision", 2, "", "1", 1},
    {"96-1", "Software revision system controller", 3, "", "1", 1},
    {"96-1", "Software revision power controller", 3, "", "1", 1},
    {"96-1", "Software revision ENS controller", 3, "", "1", 1},
    {"96-1", "Software revision Watch dog controller", 3, "", "1", 1},
    {"96-1", "Software revision dc controller", 3, "", "1", 1},
    {"96-1", "Software revision DC 1", 3, "", "1", 1},
    {"96-1", "Software revision DC 2", 3, "", "1", 1},
    {"96-1", "Software revision DC 3", 3, "", "1", 1},
    {"96-1", "Software revision AC", 3, "", "1", 1},
    {"96-1", "Software revision AC 1", 3, "", "1", 1},
    {"96-1", "Software revision AC 2", 3, "", "1", 1},
    {"96-1", "Software revision AC 3", 3, "", "1", 1},
    {"96-1", "Software revision reserved", 3, "", "1", 1},
    {"96-1", "Solar power at input 1", 2, "W", "1", 4},
    {"96-1", "Solar voltage at input 1", 2, "V", "1", 4},
    {"96-1", "Solar current at input 1", 2, "A", "0.1", 4},
    {"96-1", "Solar power at input 2", 2, "W", "1", 4},
    {"96-1", "Solar voltage at input 2", 2, "V", "1", 4},
    {"96-1", "Solar current at input 2", 2, "A", "0.1", 4},
    {"96-1", "Solar power at input 3", 2, "W", "1", 4},
    {"96-1", "Solar voltage at input 3", 2, "V", "1", 4},
    {"96-1", "Solar current at input 3", 2, "A", "0.1", 4},
    {"96-1", "AC current L1", 2, "A", "0.1", 4},
    {"96-1", "AC voltage L1", 2, "V", "1", 4},
    {"96-1", "AC frequency L1", 2, "Hz", "0.01", 4},
    {"96-1", "AC active power L1", 2, "W", "1", 4},
    {"96-1", "AC reactive power L1", -2, "VAR", "1", 4},
    {"96-1", "AC current L2", 2, "A", "0.1", 4},
    {"96-1", "AC voltage L2", 2, "V", "1", 4},
    {"96-1", "AC frequency L2", 2, "Hz", "0.01", 4},
    {"96-1", "AC active power L2", 2, "W", "1", 4},
    {"96-1", "AC reactive power L2", -2, "VAR", "1", 4},
    {"96-1", "AC current L3", 2, "A", "0.1", 4},
    {"96-1", "AC voltage L3", 2, "V", "1", 4},
    {"96-1", "AC frequency L3", 2, "Hz", "0.01", 4},
    {"96-1", "AC active power L3", 2, "W", "1", 4},
    {"96-1", "AC reactive power L3", -2, "VAR", "1", 4},
    {"96-1", "solar isolation plus", 2, "kOhm", "1", 4},
    {"96-1", "solar isolation minus", 2, "kOhm", "1", 4},
    {"96-1", "Temperature amb", -2, "C", "1", 4},
    {"96-1", "Temperature heatsink", -2, "C", "1", 4},
    {"96-1", "Supplied ac energy total", 8, "Wh", "1", 4},
    {"96-1", "Inverter runtime total", 4, "min", "1", 4},
    {"96-1", "Status 1", 4, "", "1", 8},
    {"96-1", "Status 2", 4, "", "1", 8},
    {"96-1", "Status 3", 4, "", "1", 8},
    {"96-1", "Status 4", 4, "", "1", 8},
    {"96-1", "Internal Status 1", 4, "", "1", 8},
    {"96-1", "Internal Status 2", 4, "", "1", 8},
    {"96-1", "Internal Status 3", 4, "", "1", 8},
    {"96-1", "Internal Status 4", 4, "", "1", 8},
    {"96-1", "Supplied ac energy day", 8, "Wh", "1", 4},
    {"96-1", "Inverter runtime day", 4, "min", "1", 4},
    {"96-2", "Grid overvoltage setpoint", 1, "", "1", 1},
    {"96-2", "Adjustable maximal allow output power", 1, "Pn", "0.01", 1},
    {"96-2", "Recover frequency level", 2, "Hz", "0.01", 1},
    {"96-2", "Fix power factor", 2, "", "0.01", 1},
    {"96-2", "Power factor point 1 of power factor curve(PF1)", 2, "Hz", "0.01", 1},
    {"96-2", "Power factor point 2 of power factor curve(PF2)", 2, "Hz", "0.01", 1},
    {"96-2", "Power factor point 3 of power factor curve(PF3)", 2, "s", "0.01", 1},
    {"96-2", "Power factor point 4 of power factor curve(PF4)", 2, "s", "0.01", 1},
    {"96-2", "Active power point 2 of power factor curve(AP2)", 1, "Pn", "0.01", 1},
    {"96-2", "Active power point 3 of power factor curve(AP3)", 1, "Pn", "1", 1},
    {"96-2", "Fix reactive power", 2, "Pn", "0.01", 1},
    {"96-2", "Q(u) maximal reactive power (cap) (Q/Pn)", 2, "Pn", "0.01", 1},
    {"96-2", "Q(u) minimal reactive power (ind) (Q/Pn)", 2, "0.0Pn", "1", 1},
    {"96-2", "Q(u) Voltage to maximal reactive power", 2, "V", "1", 1},
    {"96-2", "Q(u) Voltage to minimal reactive power", 2, "V", "1", 1},
    {"96-2", "The width of hysteresis band", 2, "", "1", 1},
    {"96-2", "Delay time", 2, "ms", "10", 1},
    {"96-2", "K factor", 1, "", "1", 1},
    {"96-2", "Power limit until power off where reactive power must be set to 0", 1, "Pn", "0.01", 1},
    {"96-2", "Upper voltage limit of the dead band", 2, "V", "1", 1},
    {"96-2", "Under voltage limit of the dead band", 2, "V", "1", 1},
    {"96-2", "FRT active time after voltage comes back to dead band", 2, "ms", "10", 1},
    {"96-2", "FRT_IBLimitSymetricFail", 1, "%", "1", 1},
    {"96-2", "FRT_IBLimitASymetricFail", 1, "%", "1", 1},
    {"96-2", "Frequency level to start reduction active power", 2, "Hz", "0.01", 1},
    {"96-2", "Frequency level to stop reduction active power", 2, "Hz", "0.01", 1},
    {"96-2", "Power reduction gradient depend on frequency", 1, "%", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};
// Also the base of groups E and I. groupE addresses rows 2 to 15 by position and not by name, so a
// row added, removed or moved among the first fifteen needs a matching change there. groupI looks
// up the serial number by name. Twelve rows carry action 8; the four limit rows between and after
// them have 4.
const Row kGroupG[] = {
    {"96-64", "Software version", 2, "", "1", 1},
    {"96-1", "SAP part number", 11, "", "1", 4},
    {"96-1", "SAP serial number", 18, "", "1", 4},
    {"96-1", "SAP date code", 4, "", "1", 4},
    {"96-1", "SAP revision", 2, "", "1", 4},
    {"96-1", "DSP FW Rev", 2, "", "1", 4},
    {"96-1", "DSP FW Date", 2, "", "1", 4},
    {"96-1", "Redundant MCU FW Rev", 2, "", "1", 4},
    {"96-1", "Redundant MCU FW Date", 2, "", "1", 4},
    {"96-1", "Display MCU FW Rev", 2, "", "1", 4},
    {"96-1", "Display MCU FW Date", 2, "", "1", 4},
    {"96-1", "Display WebPage Ctrl FW", 2, "", "1", 4},
    {"96-1", "Display WebPage Ctrl date", 2, "", "1", 4},
    {"96-1", "Display Wifi Ctrl FW", 2, "", "1", 4},
    {"96-1", "Display Wifi Ctrl date", 2, "", "1", 4},
    {"96-1", "AC voltage (phase 1)", 2, "V", "0.1", 4},
    {"96-1", "AC current (phase 1)", 2, "A", "0.01", 4},
    {"96-1", "AC power (phase 1)", 2, "W", "1", 4},
    {"96-1", "AC frequency (phase 1)", 2, "Hz", "0.01", 4},
    {"96-1", "Redundant AC voltage (phase 1)", 2, "V", "0.1", 4},
    {"96-1", "Redundant AC frequency (phase 1)", 2, "Hz", "0.01", 4},
    {"96-1", "AC voltage (phase 2)", 2, "V", "0.1", 4},
    {"96-1", "AC current (phase 2)", 2, "A", "0.01", 4},
    {"96-1", "AC power (phase 2)", 2, "W", "1", 4},
    {"96-1", "AC frequency (phase 2)", 2, "Hz", "0.01", 4},
    {"96-1", "Redundant AC voltage (phase 2)", 2, "V", "0.1", 4},
    {"96-1", "Redundant AC frequency (phase 2)", 2, "Hz", "0.01", 4},
    {"96-1", "AC voltage (phase 3)", 2, "V", "0.1", 4},
    {"96-1", "AC current (phase 3)", 2, "A", "0.01", 4},
    {"96-1", "AC power (phase 3)", 2, "W", "1", 4},
    {"96-1", "AC frequency (phase 3)", 2, "Hz", "0.01", 4},
    {"96-1", "Redundant AC voltage (phase 3)", 2, "V", "0.1", 4},
    {"96-1", "Redundant AC frequency (phase 3)", 2, "Hz", "0.01", 4},
    {"96-1", "Solar voltage at input 1", 2, "V", "0.1", 4},
    {"96-1", "Solar current at input 1", 2, "A", "0.01", 4},
    {"96-1", "Solar power at input 1", 2, "W", "1", 4},
    {"96-1", "Solar voltage at input 2", 2, "V", "0.1", 4},
    {"96-1", "Solar current at input 2", 2, "A", "0.01", 4},
    {"96-1", "Solar power at input 2", 2, "W", "1", 4},
    {"96-1", "AC power", 2, "W", "1", 4},
    {"96-1", "(+)Bus Voltage", 2, "V", "1", 4},
    {"96-1", "(-)Bus Voltage", 2, "V", "1", 4},
    {"96-1", "Supplied ac energy today", 4, "Wh", "1", 4},
    {"96-1", "Inverter runtime today", 4, "s", "1", 4},
    {"96-1", "Supplied ac energy(total)", 4, "kWh", "1", 4},
    {"96-1", "Inverter runtime(total)", 4, "s", "1", 4},
    {"96-1", "Calculated temperature inside rack", -2, "C", "1", 4},
    {"96-1", "Status AC output 1", 1, "", "1", 8},
    {"96-1", "Status AC output 2", 1, "", "1", 8},
    {"96-1", "Status AC output 3", 1, "", "1", 8},
    {"96-1", "Status AC output 4", 1, "", "1", 8},
    {"96-1", "Status DC input 1", 1, "", "1", 8},
    {"96-1", "Status DC input 2", 1, "", "1", 8},
    {"96-1", "Error Status", 1, "", "1", 8},
    {"96-1", "Error Status AC 1", 1, "", "1", 8},
    {"96-1", "Global Error 1", 1, "", "1", 8},
    {"96-1", "CPU Error", 1, "", "1", 8},
    {"96-1", "Global Error 2", 1, "", "1", 8},
    {"96-1", "Limits AC output 1", 1, "", "1", 4},
    {"96-1", "Limits AC output 2", 1, "", "1", 4},
    {"96-1", "Global Error 3", 1, "", "1", 8},
    {"96-1", "Limits DC 1", 1, "", "1", 4},
    {"96-1", "Limits DC 2", 1, "", "1", 4},
    {"96-2", "Grid overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid overvoltage trip time", 2, "s", "0.01", 1},
    {"96-2", "Grid overvoltage recovery setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage trip time", 2, "s", "0.01", 1},
    {"96-2", "Grid undervoltage recovery setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid overvoltage setpoint slow", 2, "V", "0.1", 1},
    {"96-2", "Grid overvoltage trip time slow", 2, "s", "0.01", 1},
    {"96-2", "Grid overvoltage recovery setpoint slow", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint slow", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage trip time slow", 2, "s", "0.01", 1},
    {"96-2", "Grid undervoltage recovery setpoint slow", 2, "V", "0.1", 1},
    {"96-2", "Grid high frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid high frequency trip time", 2, "s", "0.01", 1},
    {"96-2", "Grid high frequency recovery setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency trip time", 2, "s", "0.01", 1},
    {"96-2", "Grid low frequency recovery setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "DC Injection current", 2, "A", "0.01", 1},
    {"96-2", "DC Injection Time", 2, "s", "0.1", 1},
    {"96-2", "Active islanding gain", 2, "", "1", 1},
    {"96-2", "Short Restart Time (grid fault < 3 sec)", 2, "s", "0.1", 1},
    {"96-2", "Insulation R Setpoint", 2, "K", "1", 1},
    {"96-2", "restart time", 2, "s", "0.1", 1},
    {"96-2", "Grid synchronization time", 2, "s", "0.1", 1},
    {"96-2", "Ground Current", 2, "A", "0.1", 1},
    {"96-2", "Ground Current Time", 2, "s", "0.1", 1},
    {"96-2", "Max Power", 2, "W", "1", 1},
    {"96-2", "Country_Configuration_Reg", 2, "", "1", 1},
    {"96-2", "Store setup to EEPROM", 1, "", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};
// The only table with a 96-0 block. Its first seven rows take 52 bytes, then each module takes 18
// + 3 + 1 = 22, so module n starts at 52 + 22 * (n - 1): module 2 at 74, module 9 at 228, and the
// block ends at 250. In 96-1 the module errors are eight one-byte rows per module, so those of
// module n start 8 * (n - 1) bytes after those of module 1. All nine modules are listed, as
// leaving one out would shift the rest.
const Row kGroupH[] = {
    {"96-64", "Software version", 3, "", "1", 1},
    {"96-0", "Rack SAP serial number", 18, "", "1", 1},
    {"96-0", "System Controller Serial Number", 8, "", "1", 1},
    {"96-0", "Software revision System Controller", 3, "", "1", 1},
    {"96-0", "Hw revision System Controller", 1, "", "1", 1},
    {"96-0", "Back Plane Controller SAP serial number", 18, "", "1", 1},
    {"96-0", "Software revision Backplane Controller", 3, "", "1", 1},
    {"96-0", "Hardware revision Backplane Controller", 1, "", "1", 1},
    {"96-0", "Module 1 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 1 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 1 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 2 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 2 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 2 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 3 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 3 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 3 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 4 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 4 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 4 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 5 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 5 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 5 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 6 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 6 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 6 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 7 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 7 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 7 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 8 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 8 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 8 Hardware revision", 1, "", "1", 1},
    {"96-0", "Module 9 SAP serial number", 18, "", "1", 1},
    {"96-0", "Module 9 AC Controller sw version", 3, "", "1", 1},
    {"96-0", "Module 9 Hardware revision", 1, "", "1", 1},
    {"96-1", "Solar current at input 1", 4, "A", "0.01", 4},
    {"96-1", "Solar voltage at input 1", 2, "V", "1", 4},
    {"96-1", "Solar isolation resistance at input 1", 2, "MOhm", "0.01", 4},
    {"96-1", "Solar current at input 2", 4, "A", "0.01", 4},
    {"96-1", "Solar voltage at input 2", 2, "V", "1", 4},
    {"96-1", "Solar isolation resistance at input 2", 2, "MOhm", "0.01", 4},
    {"96-1", "AC current (phase 1)", 4, "A", "0.01", 4},
    {"96-1", "AC voltage (phase 1)", 2, "V", "1", 4},
    {"96-1", "AC frequency (phase 1)", 2, "Hz", "0.01", 4},
    {"96-1", "AC power (phase 1)", 4, "W", "1", 4},
    {"96-1", "AC current (phase 2)", 4, "A", "0.01", 4},
    {"96-1", "AC voltage (phase 2)", 2, "V", "1", 4},
    {"96-1", "AC frequency (phase 2)", 2, "Hz", "0.01", 4},
    {"96-1", "AC power (phase 2)", 4, "W", "1", 4},
    {"96-1", "AC current (phase 3)", 4, "A", "0.01", 4},
    {"96-1", "AC voltage (phase 3)", 2, "V", "1", 4},
    {"96-1", "AC frequency (phase 3)", 2, "Hz", "0.01", 4},
    {"96-1", "AC power (phase 3)", 4, "W", "1", 4},
    {"96-1", "AC power total", 4, "W", "1", 4},
    {"96-1", "Supplied ac energy today", 4, "Wh", "1", 4},
    {"96-1", "Inverter runtime today", 2, "min", "1", 4},
    {"96-1", "Calculated temperature inside rack", -2, "C", "1", 4},
    {"96-1", "DC injection current (AC control)", 2, "A", "0.001", 4},
    {"96-1", "Maximum solar 1 input current", 4, "A", "0.01", 4},
    {"96-1", "Maximum solar 1 input voltage", 2, "V", "1", 4},
    {"96-1", "Maximum solar 1 input power", 4, "W", "1", 4},
    {"96-1", "Minimum isolation resistance solar 1", 2, "kOhm", "1", 4},
    {"96-1", "Maximum isolation resistance solar 1", 2, "kOhm", "1", 4},
    {"96-1", "Maximum solar 2 input current", 4, "A", "0.01", 4},
    {"96-1", "Maximum solar 2 input voltage", 2, "V", "1", 4},
    {"96-1", "Maximum solar 2 input power", 4, "W", "1", 4},
    {"96-1", "Minimum isolation resistance solar 2", 2, "kOhm", "1", 4},
    {"96-1", "Maximum isolation resistance solar 2", 2, "kOhm", "1", 4},
    {"96-1", "Maximum ac current of today (Phase1)", 4, "A", "0.01", 4},
    {"96-1", "Minimum ac voltage of today (Phase1)", 2, "W", "1", 4},
    {"96-1", "Maximum ac voltage of today (Phase1)", 2, "W", "1", 4},
    {"96-1", "Maximum ac power of today (Phase1)", 4, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today (Phase1)", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today (Phase1)", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac current of today (Phase2)", 4, "A", "0.01", 4},
    {"96-1", "Minimum ac voltage of today (Phase2)", 2, "W", "1", 4},
    {"96-1", "Maximum ac voltage of today (Phase2)", 2, "W", "1", 4},
    {"96-1", "Maximum ac power of today (Phase2)", 4, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today (Phase2)", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today (Phase2)", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac current of today (Phase3)", 4, "A", "0.01", 4},
    {"96-1", "Minimum ac voltage of today (Phase3)", 2, "W", "1", 4},
    {"96-1", "Maximum ac voltage of today (Phase3)", 2, "W", "1", 4},
    {"96-1", "Maximum ac power of today (Phase3)", 4, "W", "1", 4},
    {"96-1", "Minimum ac frequency of today (Phase3)", 2, "Hz", "0.01", 4},
    {"96-1", "Maximum ac frequency of today (Phase3)", 2, "Hz", "0.01", 4},
    {"96-1", "Supplied ac energy (total)", 4, "kWh", "0.01", 4},
    {"96-1", "Inverter runtime (total)", 4, "H", "0.01", 4},
    {"96-1", "Status Solivia CM/CS (1)", 1, "W", "1", 4},
    {"96-1", "Status Solivia CM/CS (2)", 1, "W", "1", 4},
    {"96-1", "Status Solivia CM/CS (3)", 1, "W", "1", 4},
    {"96-1", "Mod 1 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 1 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 2 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 2 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 3 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 3 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 4 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 4 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 5 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 5 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 6 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 6 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 7 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 7 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 8 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 8 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 AC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 AC Comm. Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 AC Grid Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 Calibration Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 DC Hardware Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 DC Voltage Error", 1, "W", "1", 4},
    {"96-1", "Mod 9 I/O TWI Comm. Status", 1, "W", "1", 4},
    {"96-1", "Mod 9 External Error", 1, "W", "1", 4},
    {"96-1", "Mod 1 Status", 1, "W", "1", 4},
    {"96-1", "Mod 2 Status", 1, "W", "1", 4},
    {"96-1", "Mod 3 Status", 1, "W", "1", 4},
    {"96-1", "Mod 4 Status", 1, "W", "1", 4},
    {"96-1", "Mod 5 Status", 1, "W", "1", 4},
    {"96-1", "Mod 6 Status", 1, "W", "1", 4},
    {"96-1", "Mod 7 Status", 1, "W", "1", 4},
    {"96-1", "Mod 8 Status", 1, "W", "1", 4},
    {"96-1", "Mod 9 Status", 1, "W", "1", 4},
    {"96-2", "Grid overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical overvoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid critical undervoltage setpoint", 2, "V", "0.1", 1},
    {"96-2", "Grid high frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid low frequency setpoint", 2, "Hz", "0.01", 1},
    {"96-2", "Grid synchronization time", 2, "s", "0.01", 1},
    {"96-2", "Grid restart time", 2, "s", "0.01", 1},
    {"96-2", "Grid dc current injection setpoint", 2, "A", "0.001", 1},
    {"96-2", "Isolation error setpoint at startup String 1", 2, "kOhm", "1", 1},
    {"96-2", "Isolation and GND monitor configuration String 1", 1, "", "1", 1},
    {"96-2", "Isolation error setpoint at startup String 2", 2, "kOhm", "1", 1},
    {"96-2", "Isolation and GND monitor configuration String 2", 1, "", "1", 1},
    {"13-136", "Maximum power in percentage", 1, "", "1", 0},
};

using Rows = std::vector<Row>;

// Copies a table into a vector that the caller may change. Taking the array by reference lets the
// compiler work out N, so no row count has to be kept beside the tables; a plain pointer would not
// compile here.
template <size_t N> Rows rows(const Row (&table)[N]) {
    // Only the Row structs are copied. Their text pointers still point to the string literals,
    // which live as long as the program, so the copies need no cleanup and may outlive the
    // function that made them.
    return Rows(table, table + N);
}

// Finds the first row with exactly this name, so "Isolation error setpoint" does not match
// "Isolation error setpoint at startup". The iterator points into the caller's vector and can be
// used to change, erase or insert, but it has to be fetched again once the vector has grown or
// shrunk.
Rows::iterator named(Rows& group, const char* name) {
    // A linear search is enough, as a group has fewer than 200 rows and only a handful of lookups
    // are made for each call. The conversion to std::string makes this a comparison of the text;
    // comparing the two pointers would depend on whether equal literals share storage.
    for (auto it = group.begin(); it != group.end(); ++it)
        if (std::string(it->name) == name)
            return it;
    // Reached when no row has the name. groupC and groupI use the result directly, so each name
    // they pass must exist in its base table: end() may not be dereferenced or erased.
    return group.end();
}

// Group A with a second solar input.
Rows groupC() {
    // Starts with the 69 rows of group A and ends with 76: two are erased, then five, one and
    // three are inserted. The new rows all go into the 96-1 block, so the block stays in one piece
    // and its offsets keep counting.
    Rows g = rows(kGroupA);
    // The offsets are worked out later from the rows that are left, so erasing is all it takes to
    // close the gap. This 2-byte row moves the startup isolation setpoint from 23 to 21.
    g.erase(named(g, "Varistor fuse monitor setpoint"));
    // One byte less again, so "Store setup to EEPROM", the last 96-2 row, ends up at offset 24
    // where group A has it at 27.
    g.erase(named(g, "MOV error enable"));
    // The changes to 96-1 are made from the back to the front, and each position is searched only
    // after the change before it. An insert may move the whole vector to new memory, so an
    // iterator taken earlier could no longer be used.
    auto maxIsolation = named(g, "Maximum isolation resistance solar 1");
    // Inserting at the position after the found row puts the whole list behind it in the order
    // written, which gives the same five values for input 2 right after those for input 1. They
    // add 10 bytes to the offsets of the 96-1 rows that follow. The outer braces hold a list of
    // rows, the inner ones a single row.
    g.insert(maxIsolation + 1, {{"96-1", "Maximum solar 2 input current", 2, "A", "0.1", 4},
                                {"96-1", "Maximum solar 2 input voltage", 2, "V", "1", 4},
                                {"96-1", "Maximum solar 2 input power", 2, "W", "1", 4},
                                {"96-1", "Minimum isolation resistance solar 2", 2, "KOhm", "1", 4},
                                {"96-1", "Maximum isolation resistance solar 2", 2, "KOhm", "1", 4}});
    // With two inputs the old name would be unclear, so the row is overwritten under a name with
    // the input number. This has to come before the insert below, which makes the iterator
    // invalid. Size, unit, coefficient and action stay as in group A.
    auto mov = named(g, "Solar input MOV resistance");
    *mov = {"96-1", "Solar input 1 MOV resistance", 2, "kOhm", "1", 4};
    // One pair of braces here, as a single row is inserted. In the finished group the two MOV rows
    // are numbers 23 and 24.
    g.insert(mov + 1, {"96-1", "Solar input 2 MOV resistance", 2, "kOhm", "1", 4});
    // This row is still number 12, as all changes so far were made behind it. Rows in front of it
    // are never touched, so the identification part has the same numbers and offsets as in group
    // A.
    auto isolation = named(g, "Solar isolation resistance at input 1");
    // Current, voltage and isolation resistance of input 2, in the same order as for input 1,
    // become rows 13 to 15. With the first new row at offset 49, the AC current moves from 49 to
    // 55.
    g.insert(isolation + 1, {{"96-1", "Solar current at input 2", 2, "A", "0.1", 4},
                             {"96-1", "Solar voltage at input 2", 2, "V", "1", 4},
                             {"96-1", "Solar isolation resistance at input 2", 2, "kOhm", "1", 4}});
    // In the end the 96-1 rows behind the last insert lie 6 + 2 + 10 = 18 bytes further on than in
    // group A. The power limitation is still the last row, as DELTA_DefinitionLines needs it to
    // be.
    return g;
}

// Group G with fewer identification rows and no change alarms.
Rows groupE() {
    // A copy of the 94 rows, of which 90 are left in the end. The loop after it starts at index 1
    // because index 0 is the 96-64 software version, which already has action 1.
    Rows g = rows(kGroupG);
    // Rows 2 to 15 of group G: the first ten stay, as settings.
    for (size_t i = 1; i <= 10; ++i)
        g[i].action = 1;
    // Indexes 11 to 14 are the firmware and date rows of the web page and wifi controllers; the
    // end of the range is not erased, so index 15, the AC voltage of phase 1, stays. It becomes
    // row 12 in place of 16, and its offset drops by four rows of 2 bytes, from 55 to 47. The
    // erase comes after the loop over indexes 1 to 10, though it would not move those rows.
    g.erase(g.begin() + 11, g.begin() + 15);
    // The reference is needed, as a copy of each row would leave the vector unchanged. Twelve rows
    // go from 8 to 4; the others, among them the ten just set to 1, keep their action.
    for (Row& r : g)
        if (r.action == 8)
            r.action = 4;
    // Sizes, units and coefficients of the rows that stay are those of group G, so a correction in
    // kGroupG reaches this group as well.
    return g;
}

// Group G with a 13-byte serial number.
Rows groupI() {
    // Takes over all 94 rows with their actions, including the 8 of the status rows that groupE
    // changes.
    Rows g = rows(kGroupG);
    // Only the size is written here, and the offsets follow when the lines are made. The serial
    // number still starts at 11, but the date code after it moves from 11 + 18 = 29 to 11 + 13 =
    // 24, and every later 96-1 row lies 5 bytes lower than in group G. The other commands don't
    // change, as their offsets start at 0 again.
    named(g, "SAP serial number")->size = 13;
    return g;
}

// Both ends belong to the range, so in(v, 43, 44) accepts 43 and 44. If first were greater than
// last, no value would match.
bool in(int v, int first, int last) {
    return v >= first && v <= last;
}

// Returns a new vector on each call, built by copying for A, B, D, F, G and H and by copying and
// editing for C, E and I. A new group needs a case here and its variants in DELTA_Group; a letter
// with no case gives no rows and no error.
Rows groupRows(char group) {
    switch (group) {
    case 'A':
        return rows(kGroupA);
    case 'B':
        return rows(kGroupB);
    // No table of its own: the rows come from kGroupA, so a change there also changes this group.
    case 'C':
        return groupC();
    case 'D':
        return rows(kGroupD);
    case 'E':
        return groupE();
    case 'F':
        return rows(kGroupF);
    case 'G':
        return rows(kGroupG);
    case 'H':
        return rows(kGroupH);
    case 'I':
        return groupI();
    // Also takes the 0 that DELTA_Group returns for a variant without a group. The empty vector
    // then leads to an empty text.
    default:
        return {};
    }
}

} // namespace

// Maps a variant number to its group letter, or to 0 if it has none. No number appears in two
// conditions, so their order has no effect; a variant added later should be put into one of them
// only, since the first match wins.
char DELTA_Group(int v) {
    // The one variant for which the letter does not settle everything: DELTA_DefinitionLines also
    // looks at the inverter type and may return no lines for it.
    if (v == 1)
        return 'A';
    if (v == 3)
        return 'B';
    if (v == 4 || v == 14 || v == 63)
        return 'C';
    // The ranges leave gaps on purpose of the numbering: 37 lies between 34 to 36 and 38 to 39 and
    // gets no group, as do 16, 17, 56 and 57. Merging neighbouring ranges would give such numbers
    // a group D definition.
    if (v == 15 || in(v, 18, 20) || v == 31 || in(v, 34, 36) || in(v, 38, 39) || v == 55 || in(v, 58, 60))
        return 'D';
    // The numbers from 200 to 221 are split without a gap over three groups: 200 to 206 here, 207
    // to 211 in G and 212 to 221 in I. All three build on kGroupG but differ in offsets, so moving
    // one of these limits changes where values are read for the variants concerned.
    if (in(v, 27, 28) || in(v, 43, 44) || in(v, 89, 91) || v == 93 || v == 95 || in(v, 200, 206))
        return 'E';
    // 104, 108 and 112 are left out between the ranges and end up with 0, as do 115 to 119.
    if (v == 53 || v == 73 || in(v, 102, 103) || in(v, 105, 107) || in(v, 109, 111) || in(v, 113, 114) ||
        in(v, 120, 125))
        return 'F';
    if (v == 85 || v == 88 || in(v, 207, 211))
        return 'G';
    // The rack group, the only one whose lines include the 96-0 command.
    if (v == 99 || v == 100)
        return 'H';
    // The upper limit is also the highest variant with a group; from 222 on the result is 0.
    if (in(v, 212, 221))
        return 'I';
    // The character with the value 0 and not the digit '0', so a caller can test the result as
    // false. Negative numbers end here too.
    return 0;
}

// Builds one line per row: number, offset, size, command, name, unit, coefficient, a constant 0
// and the action, separated by semicolons. An empty string means that there is no definition,
// either because the variant has no group or because of the exception for variant 1. Example for
// variant 1 with type 1: the first line is "1;0;2;96-64;Software version;;1;0;1".
std::string DELTA_DefinitionLines(int variant, int inverterType) {
    // Both conditions must hold. Variant 1 with another type gets the 69 lines of group A, and
    // type 2 makes no difference for other variants.
    if (variant == 1 && inverterType == 2)
        return {};
    // Kept in a local variable for the whole loop, as the row reference taken there points into
    // this vector.
    const Rows group = groupRows(DELTA_Group(variant));
    std::string text;
    // Starts empty, so the first row always counts as a new command and begins at offset 0.
    std::string command;
    uint32_t offset = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        // A reference, so no row is copied; the vector isn't changed while the loop runs.
        const Row& r = group[i];
        // Compares the text, as one side is a std::string. In group A this is true at rows 1, 2,
        // 53 and 69, where 96-64, 96-1, 96-2 and 13-136 begin. Only the offset starts again; the
        // line number runs on over all commands.
        if (command != r.command) {
            command = r.command;
            offset = 0;
        }
        // Goes by position, not by command. In every group the last row is the power limitation
        // 13-136, and that is the line to get the extra field; a row added behind it in a table
        // would take the field over. Written as i + 1 so that nothing is subtracted from an
        // unsigned size.
        const bool last = i + 1 == group.size();
        char line[256];
        // The offset printed is where this row starts, and the size keeps its sign. snprintf cuts
        // a line that is too long for the buffer, and the newline would be lost with the end,
        // joining the line to the next one. The present rows fit well within 256 bytes; a much
        // longer name would need a larger buffer. For the last row of group A this gives
        // "69;0;1;13-136;Maximum power in percentage;;1;0;0;cmdPwrWatt".
        snprintf(line, sizeof(line), "%zu;%u;%d;%s;%s;%s;%s;0;%d%s\n", i + 1, offset, r.size, r.command, r.name,
                 r.unit, r.coeffA, r.action, last ? ";cmdPwrWatt" : "");
        text += line;
        // Done after printing, so the row's own size counts only for the rows behind it. In group
        // A the second 96-1 row starts at 11, the third at 11 + 18 = 29 and the fourth at 33. Any
        // change to DELTA_SizeBytes therefore moves the offsets in all groups.
        offset += DELTA_SizeBytes(r.size);
    }
    // Each line, the last one included, ends with a newline.
    return text;
}
