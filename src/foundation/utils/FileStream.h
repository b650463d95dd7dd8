// Buffered streams held by shared pointers, appending files to one another, and reading a whole
// text file with a size limit.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Closes a stream: 0 for a null stream or when closing succeeds, else the errno of the failed
// close.
[[nodiscard]] int U_fCloseSafely(FILE* stream);

namespace UtilsCpp {

// Opens the file with U_fOpen (flags of foundation/base/FileStream.h), which sets err (may be
// null): 0 or the failure's status. The stream is closed with U_fCloseSafely when the last copy
// of the pointer goes; after a failure the pointer holds no stream. The path must be followed by
// a NUL (asserted; another view is copied first).
std::shared_ptr<FILE> fOpen(std::string_view filepath, unsigned flags, int* err);

// Appends the content of every source, in order, to the destination, which is created when
// missing. An empty destination or list throws InvalidArgumentException; a file that cannot be
// opened OpenFileException ("Error opening file", its path as detail); a failed copy IOException
// (the source as detail); a failed close of the destination IOException. What was appended before
// a failure stays.
void ConcatFiles(const std::string& dst, const std::vector<std::string>& srcs);

// The whole content of a text file up to its first NUL byte; an empty file gives an empty text. A
// missing file throws FileNotFoundException, a file beyond maxSize bytes InvalidStateException
// (its path as message, nothing read), other failures SystemException.
std::string TextFileReadAll(std::string_view filepath, unsigned maxSize);

} // namespace UtilsCpp
