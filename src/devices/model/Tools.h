// Small text rules shared by several layers: web indexes of names, names cleaned for use in
// file names, unique V1 file names and the two date texts.
//
// Static operations with no state; any thread may call them. Texts are worked on byte by byte
// (no character-set conversion); "letters" and "digits" are the ASCII ones. Nothing throws.
// Note: isValidName accepts every non-empty name; a path is never built on its answer, but on
// the plain-name check of the base library.
#pragma once

#include <ctime>
#include <string>

class Tools {
public:
    Tools() = default;
    virtual ~Tools() = default;

    // True for every text; no character is examined.
    static bool isASCII(std::string& text);
    // False for the empty name, else isASCII.
    static bool isValidName(std::string& name);
    // Trims, folds the lower-case accented letters à â é è ê ô ù to a, e, o, u, and puts "_" for
    // "*" and for every byte outside "!".."z".
    static void removeInvalidChars(std::string& name);
    // Trims and puts "-" for every byte outside "!".."z" and for the characters unsafe in a file name.
    static void fixFileName(std::string& name);
    // The part after the first "/" of a key that begins with "#" and holds one; else the key.
    static std::string getDefaultI18Text(const std::string& key);
    // "_" then the lower-cased letters and the digits of the trimmed name, "_" for every other
    // byte. The argument itself is trimmed.
    static std::string stringToIndex(std::string& name);
    // Concentrator identifier + text + "yymmdd_hhmmss" in local time, now.
    static std::string v1CompatibleMakeUniqueFileName(const std::string& text);
    // The same at the given time (seconds since the epoch).
    static std::string v1CompatibleMakeUniqueFileName(const std::string& text, std::time_t now);
    // "dd/mm/yy-hh:mm:ss[.mmm]" in local time.
    static std::string timeStampToEuroDate(long long timeStampMs, bool withMilliseconds);
    // "yy/mm/dd-hh:mm:ss[.mmm]" in local time.
    static std::string timeStampToDate(long long timeStampMs, bool withMilliseconds);
};
