// Strict conversion of a text into a number of a given width.
//
// A text is accepted only when it holds exactly one number, with white space before it and,
// after it, the end of the text or a white-space character (what follows that is not looked
// at). The number has the syntax of strtoul/strtol/strtod in the given radix (0, or 2 to 36).
// Everything else is a status in the optional out argument `err`, never a silently taken prefix:
//   EWINVAL a null or empty text, no digit, another character after the number, a negative radix;
//   EWRANGE out of the type's range, or a "-" before an unsigned number;
//   errno of the system conversion otherwise (EINVAL for a radix it refuses; ERANGE for the
//   floating-point functions).
// On failure the value is all ones for the unsigned types, -1 for the signed ones and +infinity
// for the floating-point ones (0.0 for a null or empty text).
//
// The "Easy" functions choose the radix themselves: a text that begins, after white space, with
// "0x" (lower-case x) is hexadecimal, every other one decimal (a leading zero is not octal).
#pragma once

#include <cstdint>

uint8_t U_StrToUInt8Radix(const char* text, int radix, int* err = nullptr);
uint16_t U_StrToUInt16Radix(const char* text, int radix, int* err = nullptr);
uint32_t U_StrToUInt32Radix(const char* text, int radix, int* err = nullptr);
uint64_t U_StrToUInt64Radix(const char* text, int radix, int* err = nullptr);
int16_t U_StrToInt16Radix(const char* text, int radix, int* err = nullptr);
int32_t U_StrToInt32Radix(const char* text, int radix, int* err = nullptr);
int64_t U_StrToInt64Radix(const char* text, int radix, int* err = nullptr);

double U_StrToDouble(const char* text, int* err = nullptr);
float U_StrToFloat(const char* text, int* err = nullptr);

uint8_t U_StrToUInt8Easy(const char* text, int* err = nullptr);
uint16_t U_StrToUInt16Easy(const char* text, int* err = nullptr);
uint32_t U_StrToUInt32Easy(const char* text, int* err = nullptr);
uint64_t U_StrToUInt64Easy(const char* text, int* err = nullptr);
int16_t U_StrToInt16Easy(const char* text, int* err = nullptr);
int32_t U_StrToInt32Easy(const char* text, int* err = nullptr);
int64_t U_StrToInt64Easy(const char* text, int* err = nullptr);
