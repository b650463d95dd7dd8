// Files and directories: existence and type, size and modification time, creation of files,
// directories and named pipes, temporary entities, copying and moving (also across file
// systems), emptying a directory, comparing two files, mounting.
//
// Paths are used as the caller gives them. Functions that resolve a path internally use buffers
// of U_FILE_PATH_MAX bytes; a longer real path is cut (EWBUF2SHORT) and fails there. A type-and-mode
// word is the st_mode of stat: the file-type bits and the permission bits. Modes given for new
// entries are reduced by the process's file-creation mask.
//
// Whatever a copy or a move writes is on the storage before the call reports success: file
// contents and the directories that received new names are synced, a copied file appears under
// its name only once complete, and a move across file systems removes its source only after
// that. Nothing here replaces an existing destination. The existence tests and the actions that
// follow them are separate system calls; none of these functions locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

constexpr size_t U_FILE_PATH_MAX = 2048;

constexpr mode_t U_FILE_DEFAULT_MODE = 0666;
constexpr mode_t U_DIR_DEFAULT_MODE = 0777;
constexpr mode_t U_PIPE_DEFAULT_MODE = 0600;

// ---- existence and properties ---------------------------------------------------------------
// A null or empty path counts as absent, or gives EWINVAL where a status is returned.

// True when stat succeeds (links followed); any failure counts as absent.
bool U_FileExists(const char* path);
// As U_FileExists; with followLinks clear the path itself is examined (a link is seen as a link).
// Stores the type-and-mode word in `mode` (may be null) when the entry exists.
bool U_FileExistsEx(const char* path, mode_t* mode, bool followLinks);
// True for an existing regular file (links followed).
bool U_RegFileExists(const char* path);
// True for an existing directory (links followed).
bool U_DirExists(const char* path);

// The size of a regular file (links followed); -1 on failure with err (may be null): EWISDIR for a
// directory, EWNOTREG for any other non-regular entry, errno when stat fails, EWINVAL for a null or
// empty path.
int64_t U_FileGetSize(const char* path, int* err);
// The modification time (seconds since the epoch) of a regular file; -1 on the same failures.
time_t U_FileGetModificationDate(const char* path, int* err);

// Reads the target of a symbolic link into the buffer, terminated. 0; EWBUF2SHORT when the target
// fills the whole buffer (then cut to bufSz - 1 characters); errno when the path is not a link or
// cannot be read (the buffer then holds an empty text); EWINVAL for a null or empty path, a null
// buffer or a zero size.
[[nodiscard]] int U_FileDerefLink(const char* path, char* buf, size_t bufSz);
// The absolute canonical path (links, "." and ".." resolved); EWBUF2SHORT when cut. A path that does
// not exist (ENOENT) is copied unchanged and that copy's status returned; other failures give
// errno with an empty buffer; EWINVAL for bad arguments.
[[nodiscard]] int U_FileGetRealPath(const char* path, char* buf, size_t bufSz);

// ---- creation and removal -------------------------------------------------------------------

// Creates an empty file exclusively (close-on-exec) and closes it: 0; EEXIST when anything exists
// at the path; errno otherwise.
[[nodiscard]] int U_FileCreateEx(const char* path, mode_t mode);
[[nodiscard]] int U_FileCreate(const char* path); // mode 0666
// Creates the directory and every missing parent, top down, with the same mode. 0; EWEXISTS when
// something already exists at the path; the errno of the first level that could not be made.
[[nodiscard]] int U_DirCreateEx(const char* path, mode_t mode);
[[nodiscard]] int U_DirCreate(const char* path); // mode 0777
// Creates a named pipe.
[[nodiscard]] int U_PipeCreateEx(const char* path, mode_t mode);
[[nodiscard]] int U_PipeCreate(const char* path); // mode 0600
// Changes the permission bits (chmod).
[[nodiscard]] int U_FileSetMode(const char* path, mode_t mode);
// Removes a file, a link or an empty directory; with `resolveRealPath` the entry that the path
// resolves to (the target of a link) instead. errno on failure (ENOTEMPTY for a directory that
// is not empty).
[[nodiscard]] int U_FileRemoveEx(const char* path, bool resolveRealPath);
// Removes everything inside the directory and keeps the directory. Links inside are removed,
// never followed. The first failure ends the walk and is returned; EWINVAL for a null or empty
// path.
[[nodiscard]] int U_DirCleanAll(const char* path);

// mount(2); `data` may be null (empty). EWINVAL for a null or empty source, target or type.
[[nodiscard]] int U_Mount(const char* source, const char* target, const char* fsType, unsigned long flags,
                          const char* data);
// umount2(2). EWINVAL for a null or empty target.
[[nodiscard]] int U_UMount(const char* target, int flags);

// ---- temporary entities ---------------------------------------------------------------------
// Each fills the caller's buffer with the path of the entry it created, or empties it on
// failure. Names are drawn at random in the board's temporary directory ("/tmp" under the board
// root) and created exclusively, so that no other process can slip its own entry in. A suffix
// ("tmp" or ".tmp") becomes the name's suffix; one holding "/" is refused with EWINVAL.

// Creates an entity of a fresh name with `CreateFunction` (which must create exclusively and
// report an existing entry with EWEXISTS or EEXIST; a new name is then drawn, up to 4 attempts in
// all). The creation's status; EWBUF2SHORT when the name does not fit; EWINVAL for a null buffer, a zero
// size or a null function (asserted).
using U_EntityCreateFunc = int (*)(const char* path);
[[nodiscard]] int U_EntityTmpCreate(char* path, size_t pathSz, const char* suffix, U_EntityCreateFunc CreateFunction);
// A new empty file (mode 0600, made by mkostemps, close-on-exec).
[[nodiscard]] int U_FileTmpCreate(char* path, size_t pathSz, const char* suffix);
// A new named pipe (mode 0600).
[[nodiscard]] int U_PipeTmpCreate(char* path, size_t pathSz, const char* suffix);
// A new empty file in the directory given (created there directly, so it can be renamed within
// that file system); the buffer gets the directory, "/" and the name. EWINVAL for a null or empty
// directory.
[[nodiscard]] int U_FileTmpCreateInDir(char* path, size_t pathSz, const char* dir, const char* suffix);
// A new temporary file holding the data (an empty one for a zero size). On any failure after the
// creation the file is removed. EWINVAL for null data with a non-zero size.
[[nodiscard]] int U_FileTmpCreateWithContent(char* path, size_t pathSz, const char* suffix, const void* data,
                                             size_t size);
// The same with the rest of an open stream. EWINVAL for a null stream.
[[nodiscard]] int U_FileTmpCreateWithContent2(char* path, size_t pathSz, const char* suffix, FILE* src);

// ---- copying, moving and comparing ----------------------------------------------------------

// Copies a file, link or whole directory tree. EWEXISTS when the destination exists (examined
// without following links); EWNOFILE when the source does not exist. With followLinks a link source
// is copied as what it points to, otherwise as a link; links inside a tree are always copied as
// links. A regular file keeps its permission bits. A device, pipe or socket gives EWSTATE. The
// first failure ends the copy and is returned; of a tree, what was copied stays.
[[nodiscard]] int U_FileCopyEx(const char* src, const char* dst, bool followLinks);
// Moves a file, link or directory tree. EWEXISTS when the destination exists; EWNOFILE when the source
// does not. With followLinks and a link as source, the link's target is moved instead. Across
// file systems the source is copied, then removed; when the copy fails the partial destination
// is removed and the source stays as it was.
[[nodiscard]] int U_FileMoveEx(const char* src, const char* dst, bool followLinks);
// U_FileCopyEx / U_FileMoveEx to the directory joined with the source's last element. EWINVAL for
// a null or empty source or directory, or a source ending in "/".
[[nodiscard]] int U_FileCopyToDirEx(const char* src, const char* dir, bool followLinks);
[[nodiscard]] int U_FileMoveToDirEx(const char* src, const char* dir, bool followLinks);

// ---- replacing a file that must survive a power cut -----------------------------------------
// The new content goes to a temporary file in the target's own directory, which is flushed and
// synced, renamed over the target (no remove first) and the directory synced. On any failure the
// temporary file is removed, the old target stays whole and the status is returned.

// Replaces (or creates) the file with the data. An existing file keeps its permissions (and its
// owner, where allowed); a new one gets `mode` reduced by the creation mask; a link is followed to
// the file it names. The temporary file stays readable by the owner only until it is whole. EWINVAL for a null or empty
// path, or null data with a non-zero size.
[[nodiscard]] int U_FileReplaceAtomic(const char* path, const void* data, size_t size, mode_t mode);
// The same with content that a function writes into the temporary file's descriptor, piece by
// piece, so that it need not be held whole in memory: it answers 0, or the status that ends the
// replacement (the target then stays as it was). EWINVAL for a null or empty path or a null
// function.
using U_FileContentWriter = int (*)(int fd, void* context);
[[nodiscard]] int U_FileReplaceAtomicWith(const char* path, mode_t mode, U_FileContentWriter writeContent,
                                          void* context);
// Puts a complete temporary file in place of the target: syncs it, renames it over the target
// and syncs the target's directory. Both must be on one file system (make the temporary file
// with U_FileTmpCreateInDir in the target's directory). The temporary file is removed when the
// rename fails.
[[nodiscard]] int U_FileCommitTmp(const char* tmpPath, const char* path);
// Whether a plain name (no folder) is one that U_FileReplaceAtomic gives its temporary file: a
// leftover of a replacement that a stop cut short, holding a copy of some file of its folder.
bool U_FileIsReplaceTmpName(const char* name);
// Syncs a directory, so that the entries it gained or lost survive a power cut. 0, or errno.
[[nodiscard]] int U_DirSync(const char* dir);

// Compares the contents of two files: 0 with the offset of the first differing byte in
// `diffOffset`, or -1 when the contents are equal (a file that is a prefix of the other differs
// at its length). EWINVAL for a null or empty path or a null offset; the open or read status
// otherwise.
[[nodiscard]] int U_FileCompareNG(const char* path1, const char* path2, int64_t* diffOffset);
