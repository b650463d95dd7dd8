// Whole text files: replacing a text inside a file, reading the first word of a one-value file
// (power-supply state, analogue input values) and converting a file to UTF-8 with the board's
// conversion script.
//
// Nothing here logs; broken preconditions are asserted and answered with EWINVAL. The functions
// touch only their arguments, the named file and uniquely named temporary files.
#pragma once

#include <cstddef>

// The board's conversion script, run with the file's path as its only argument.
constexpr const char* U_TEXTFILE_CONVERT_SCRIPT = "/APP/convertFileToUtf8.sh";

// Replaces every occurrence of `searched` (1 to 65535 characters) by `replacement` (may be
// empty), from the start, matches never overlapping; a partial match at the end stays as it is.
// The new content is written to a temporary file in the directory of the file's real path (links
// resolved), which gets the file's permission bits and is renamed over it, so the file is always
// whole: either old or new. 0; EWINVAL for a null or empty path, a searched text out of range or a
// null replacement; errno when either file cannot be opened or made; EWIO on a read or write
// error; the status of putting the new file in place. After any failure the file is untouched
// and no temporary file stays.
[[nodiscard]] int U_TextFileReplace(const char* path, const char* searched, const char* replacement);

// Reads the first word of the file (white space skipped, at most dstSz - 1 characters) into dst.
// 0; the open's status; EWEOF for a file holding no word; EWINVAL for a null argument or a size
// below 2.
[[nodiscard]] int U_TextFileReadFirstItem(const char* path, char* dst, size_t dstSz);

// Runs the conversion script on the file and waits for it (within the process layer's limit for
// board tools). 0 for exit status 0; 89000 plus the exit status otherwise; EWIO when the script
// was ended by a signal; the process status when it cannot be run (EWTIMEDOUT when it outlived the
// limit and was killed); EWINVAL for a null or empty path. A missing file is asserted, and the
// script runs all the same. A path beginning with "-" is handed over as "./-...", so that the
// script cannot take it for an option.
[[nodiscard]] int U_TextFileConvertToUtf8(const char* path);
