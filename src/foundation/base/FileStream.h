// The system library's buffered streams, opened and used with statuses.
//
// A stream is a FILE handle that the caller closes with fclose. Reads give EWEOF at the
// end of the file and EWREAD when the stream's error flag is set, each only when nothing
// was read; writes give EWWRITE when not everything was written. A stream is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/base/Log.h"

// Open flags. Valid are READ alone, or READ | WRITE with any of APPEND, TRUNCATE and CREATE.
constexpr unsigned U_FOPEN_READ = 0x01;
constexpr unsigned U_FOPEN_WRITE = 0x02;
constexpr unsigned U_FOPEN_APPEND = 0x10;
constexpr unsigned U_FOPEN_TRUNCATE = 0x20;
constexpr unsigned U_FOPEN_CREATE = 0x40;

// Opens the file, close-on-exec. Read alone opens an existing file for reading; read and write
// opens it for both, creating it (mode 0666 less the creation mask) and emptying it only when
// asked, appending every write when asked. The stream, or null with the status in err (may be
// null): EWINVAL for a null or empty path or flags outside the valid combinations, errno otherwise.
FILE* U_fOpen(const char* path, unsigned flags, int* err);

// Reads the next word (white space skipped, then at most bufSz - 1 non-blank characters; the
// rest of a longer word comes with the next call). 0; EWEOF or EWREAD when no word could be read;
// EWINVAL for a null argument or a size below 2. The buffer is emptied first.
[[nodiscard]] int U_fReadNextSubstring(FILE* stream, char* buf, size_t bufSz);

// Skips the rest of the current line when it holds at least one character before its line feed,
// then the line feed and all white space after it. An empty current line is not skipped. The
// fscanf result (1 never: the skipped text is not stored; EOF at the end); 0 for a null stream.
int U_fSkipLine(FILE* stream);

// Reads one line with its line feed, or its first bufSz - 1 characters when it is longer (the
// rest comes with the next call). 0; EWEOF at the end with nothing read; EWREAD on a read error;
// EWINVAL for a null argument or a size below 2. The buffer is emptied first.
[[nodiscard]] int U_fReadNextLine(FILE* stream, char* buf, size_t bufSz);

// Reads one whole line of any length, with its line feed (a last line without one is a line
// too), into text allocated here. 0; EWEOF at the end with nothing read; EWREAD on a read error;
// ENOMEM when the text cannot be grown; EWINVAL for a null argument. After a failure *line holds
// what was read so far, or null when nothing was; the caller frees a non-null *line with free
// whatever the status.
[[nodiscard]] int U_fReadNextLine2(FILE* stream, char** line);

// Reads up to `count` bytes. 0 when something was read; EWEOF or EWREAD when nothing was; EWINVAL
// for a null argument or a zero count.
[[nodiscard]] int U_fRead(FILE* stream, void* buf, size_t count, size_t* read);

// Reads up to bufSz - 1 bytes and terminates them. 0 when something was read; EWEOF or EWREAD when
// nothing was (the buffer then holds an empty text); EWINVAL for a null stream or buffer or a size
// below 2. `read` may be null.
[[nodiscard]] int U_fReadStr(FILE* stream, char* buf, size_t bufSz, size_t* read);

// Writes the data. 0 when everything was written, EWWRITE otherwise; EWINVAL for a null stream or
// data or a zero size. `written` may be null.
[[nodiscard]] int U_fWrite(FILE* stream, const void* data, size_t size, size_t* written);

// Appends the data to a stream opened for appending and flushes it, whole or not at all: when any
// part cannot be written (a full disk, a file-size limit), what the stream still buffers is
// discarded and the file is cut back to its size before the call, so that no half text stays and
// the next text never starts glued to one. 0; EWWRITE when not all was written (the file is then as
// before); errno when the file's size cannot be read; EWINVAL for a null stream or data or a zero size.
[[nodiscard]] int U_fAppendWhole(FILE* stream, const void* data, size_t size);

// 0; EWWRITE when the formatting or the write fails; EWINVAL for a null stream or format.
[[nodiscard]] int U_fPrintf(FILE* stream, const char* format, ...) U_PRINTF_LIKE(2, 3);

// Copies the rest of the source into the destination in blocks of 1024 bytes. 0 at the source's
// end; the first read or write failure otherwise; EWINVAL for a null stream.
[[nodiscard]] int U_fCopy(FILE* src, FILE* dst);

// The size of the regular file behind the stream, as the file system has it (bytes still in the
// stream's buffer are not counted). -1 on failure with err: EWISDIR for a directory, EWNOTREG for
// another type, errno when its status cannot be read, EWINVAL for a null stream. err must not be
// null (asserted).
int64_t U_fGetSize(FILE* stream, int* err);

// The stream's descriptor, or -1 for a null stream.
int U_fGetIOHandle(FILE* stream);
