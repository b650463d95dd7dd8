// The same text written to one or two log files that a sender takes away piece by piece.
//
// Each file is kept open between writes and every write is flushed, so that a sender that copies
// a file sees every text written before. The sender measures or copies the current content
// (GetCurrentFileSize, CopyCurrentFile), sends it, then calls Restart with the number of bytes it
// sent: exactly those bytes disappear, anything written meanwhile stays. A file deleted from
// outside is created afresh by the next write; every file the tee creates afresh first passes
// through _PostCreateEmptyFile, where a derived class writes its header.
//
// A restart builds the new file (header, then the kept tail) in "<path>.tmp.restart" beside the
// log file and renames it over the log file only when complete: a restart that fails leaves the
// log file whole.
//
// Every text can also go to the standard output and to a log module. Any thread may call any
// operation: a recursive timed mutex serialises them, taken within 2000 ms or LockException.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

class LogFileTee {
public:
    // One file, or two. An empty path throws InvalidArgumentException. Nothing is created yet.
    explicit LogFileTee(std::string filePath);
    LogFileTee(std::string filePath1, std::string filePath2);
    // Closes the streams; the files stay.
    virtual ~LogFileTee();
    LogFileTee(const LogFileTee&) = delete;
    LogFileTee& operator=(const LogFileTee&) = delete;

    // Whether writes go to that file (all do after construction). Set under the lock, so any
    // thread may change the flags while others write: a write already under way keeps the flags it
    // started with. LockException when the lock is not taken in time.
    void SetFileStreamEnabled(unsigned fsIndex, bool enabled);
    void InitFileStreamEnabled();
    // Copy every text to the standard output ("*** " before it).
    void SetOptionalOutput(bool stdoutCopy);
    // Log every text once on the module at the level; a negative module: none.
    void SetOptionalOutput(int logModule, int logLevel);

    // Writes the text unchanged to every enabled file, then to the optional outputs. A file that
    // cannot be written is reported through the assertion hook; the others are still served.
    // Returns the number of enabled files that did not get the text (0 when all did).
    unsigned LogRaw(const char* str, unsigned strSz);
    unsigned LogRaw(std::string_view str);

    // The file's size; 0 when it does not exist or cannot be examined.
    unsigned GetCurrentFileSize(unsigned fsIndex) const;
    // Copies the file to a new file (FileSystemException when the destination exists), or
    // appends it to the stream; the bytes copied, 0 for a missing or empty file.
    unsigned CopyCurrentFile(unsigned fsIndex, std::string_view destFilePath) const;
    unsigned CopyCurrentFile(unsigned fsIndex, FILE* fDest) const;
    // Removes the first `sent` bytes of the file (sent > 0), keeping the rest after a fresh
    // header; a file of `sent` bytes or fewer is removed.
    void Restart(unsigned fsIndex, unsigned sent);
    // Closes every stream and removes every file.
    void DeleteAll();

protected:
    // Called right after the tee created an empty file that becomes the log file of that index;
    // in a restart `filePath` is the temporary file that replaces it (LogRaw from here writes
    // into that one too). The lock is held.
    virtual void _PostCreateEmptyFile(unsigned fsIndex, const std::string& filePath) const;

private:
    unsigned CopyCurrentFile(unsigned fsIndex, const char* destFilePath, FILE* fDest) const;
    // False when the text may not have reached the file (its flush failed, asserted); throws on
    // the other failures.
    bool WriteOne(unsigned fsIndex, const char* str, unsigned strSz);

    std::vector<std::string> m_filePaths;
    std::vector<std::shared_ptr<FILE>> m_fileStreams;
    std::vector<bool> m_fileStreamEnabled;
    mutable std::recursive_timed_mutex m_mutex;
    bool m_stdoutCopy = false;
    int m_logModule = -1;
    int m_logLevel = 0;
};

} // namespace UtilsCpp
