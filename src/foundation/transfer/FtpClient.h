// The procedural FTP and SFTP client.
//
// One client record serves one server, addressed by a base URL beginning with "ftp://" or
// "sftp://". The record keeps a libcurl easy handle, so successive operations reuse the control
// connection or the SSH connection. Downloads go through a temporary local file and are moved
// into place only when complete; uploads go to "<remote>.tmp" and are renamed on the server in
// the same session after a complete transfer, unless the client is told to skip the temporary
// name.
//
// Remote paths are in URL form: percent-encoded elements joined by "/". Transfers and property
// requests join them to the base URL; protocol commands (delete, rename, directories) take them
// decoded, relative to the session's current directory. A path that holds a carriage return,
// a line feed or (decoded) a NUL is refused with EWINVAL: it would smuggle a command to the server.
//
// SFTP checks the server's host key against a known-hosts file of its own per server,
// "<knownHostsDir>/<host>_<port>": the first connection records the key, a changed key is
// refused (63060) and logged with the server's name. The folder defaults to the relative
// "./data/known_hosts" and is set with U_FtpClientSetKnownHostsDir.
//
// The record knows whether its session (the FTP control connection, the SSH connection) is open:
// it counts the sockets libcurl opens and closes for it. An operation that ends with a cancel, a
// time-out or a transport failure leaves libcurl closing the session, one that the server
// answered (a missing file, a refused command) leaves it open. Connect
// opens the session that the following operations use; Disconnect ends an open FTP session with
// "QUIT" under a short limit, and returns at once when there is none: it never logs in again
// only to say goodbye.
//
// A record is used by one thread at a time; another thread may cancel an interruptible
// operation by signalling its terminate handle (the operation then returns EWCANCELED).
#pragma once

#include <cstddef>
#include <cstdint>
#include <curl/curl.h>

// The known-hosts folder of SFTP clients unless set otherwise.
constexpr const char* U_FTP_KNOWN_HOSTS_DIR_DEFAULT = "./data/known_hosts";

struct U_FtpClientImpl {
    CURL* curl;           // owned; null when not initialised or destroyed
    int opTimeoutSec;     // operation time-out in seconds, 600 after initialisation
    char* url;            // owned copy of the base URL
    bool skipTmpFile;     // uploads go straight to the final name
    bool isSftp;          // the base URL begins with "sftp://"
    char* serverName;     // owned, "<host>:<port>" of an SFTP server, for messages
    char* knownHostsFile; // owned, the SFTP server's known-hosts file
    unsigned openSockets; // sockets libcurl holds for the record: none between two operations
                          // means that no session is open
};

[[nodiscard]] int U_FtpClientLibInit();
[[nodiscard]] int U_FtpClientLibUnInit();

// Prepares the record for a base URL ("ftp://" or "sftp://", else EWINVAL); port 0 keeps the
// URL's port or the scheme's default; user and password may be null. EWINVAL too for a CR or LF
// in the URL, the user or the password. EWNOMEM out of memory.
[[nodiscard]] int U_FtpClientInitEx(U_FtpClientImpl* client, const char* url, const char* user, const char* password,
                                    uint16_t port);
[[nodiscard]] int U_FtpClientInit(U_FtpClientImpl* client, const char* url, const char* user, const char* password);
// Closes the handle and frees the texts; EWINVAL when there is no handle.
[[nodiscard]] int U_FtpClientDestroy(U_FtpClientImpl* client);

// Opens the connection and logs in (FTP: also "PWD"), leaving the session open for the
// operations that follow.
[[nodiscard]] int U_FtpClientConnect(U_FtpClientImpl* client);
[[nodiscard]] int U_FtpClientConnectInterruptible(U_FtpClientImpl* client, int terminate);
[[nodiscard]] int U_FtpClientSetConnectionTimeout(U_FtpClientImpl* client, long seconds);
[[nodiscard]] int U_FtpClientSetOpTimeout(U_FtpClientImpl* client, int seconds);
[[nodiscard]] int U_FtpClientSetVerbose(U_FtpClientImpl* client, int verbose);
[[nodiscard]] int U_FtpClientSetSkipTmpFile(U_FtpClientImpl* client, bool skip);
// The folder of the SFTP known-hosts files (non-empty); takes effect for the next connection.
[[nodiscard]] int U_FtpClientSetKnownHostsDir(U_FtpClientImpl* client, const char* dir);
// FTP: "QUIT" on the open session, reply 221 expected, within U_FTP_QUIT_TIMEOUT_SEC; 0 at once
// without an open session. SFTP: nothing is sent. The session counts as closed afterwards.
[[nodiscard]] int U_FtpClientDisconnect(U_FtpClientImpl* client);
// The same, cancelled with EWCANCELED when terminate (not U_WAITHANDLE_INVALID, else EWINVAL) is
// signalled.
[[nodiscard]] int U_FtpClientDisconnectInterruptible(U_FtpClientImpl* client, int terminate);

// The longest wait for the server's goodbye: a server that no longer answers must not hold up
// the end of a run (or of the process) for the operation time-out.
constexpr int U_FTP_QUIT_TIMEOUT_SEC = 5;

// Download into localPath through a temporary file; EWEXISTS when it exists and replace is false.
// With maxBytes not 0 a remote file that is larger is refused: EWRANGE when the size the server
// announces exceeds it (nothing is fetched), else the transfer stops once it passes it (EWRANGE;
// nothing is written in place). terminate may be U_WAITHANDLE_INVALID (not cancellable).
[[nodiscard]] int U_FtpClientGet(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool replace);
[[nodiscard]] int U_FtpClientGetInterruptible(U_FtpClientImpl* client, const char* remotePath, const char* localPath,
                                              bool replace, int terminate);
[[nodiscard]] int U_FtpClientGetBounded(U_FtpClientImpl* client, const char* remotePath, const char* localPath,
                                        bool replace, uint64_t maxBytes, int terminate);
// Resumes a download by appending to the local file: the local length is the offset when it is
// below the remote size, otherwise the local file is started over. *fileSize gets the local
// length after the transfer.
[[nodiscard]] int U_FtpClientGetResume(U_FtpClientImpl* client, const char* remotePath, const char* localPath,
                                       uint32_t* fileSize);
// Upload through "<remote>.tmp" and a rename (unless skipTmpFile); EWNOFILE when the local file is missing.
[[nodiscard]] int U_FtpClientPut(U_FtpClientImpl* client, const char* localPath, const char* remotePath);
[[nodiscard]] int U_FtpClientPutInterruptible(U_FtpClientImpl* client, const char* localPath, const char* remotePath,
                                              int terminate);

// Modification time in seconds since 1970; 63078 when the file is absent.
[[nodiscard]] int U_FtpClientGetLastChangeDate(U_FtpClientImpl* client, const char* path, int32_t* date);
[[nodiscard]] int U_FtpClientGetFileSize(U_FtpClientImpl* client, const char* path, uint32_t* size);
// *exists false and 0 for a file the server says is absent (63078) or will not show (63009).
[[nodiscard]] int U_FtpClientFileExists(U_FtpClientImpl* client, const char* path, bool* exists);

[[nodiscard]] int U_FtpClientRemoveFile(U_FtpClientImpl* client, char* path);
[[nodiscard]] int U_FtpClientRemoveDir(U_FtpClientImpl* client, char* path);
[[nodiscard]] int U_FtpClientCreateDir(U_FtpClientImpl* client, char* path);
// FTP only ("CWD", "PWD"); SFTP gives EWNOTIMPL.
[[nodiscard]] int U_FtpClientChangeWorkingDir(U_FtpClientImpl* client, char* path);
[[nodiscard]] int U_FtpClientGetWorkingDir(U_FtpClientImpl* client, char* buf, size_t bufSz);
[[nodiscard]] int U_FtpClientRename(U_FtpClientImpl* client, char* from, char* to);

// Listing into memory, NUL-terminated; EWBUF2SHORT when it did not fit (a terminated prefix stays).
[[nodiscard]] int U_FtpClientList(U_FtpClientImpl* client, const char* remotePath, char* buf, size_t bufSz,
                                  bool namesOnly);
// Listing into a local file through a temporary file.
[[nodiscard]] int U_FtpClientListToFile(U_FtpClientImpl* client, const char* remotePath, const char* localPath,
                                        bool namesOnly, bool replace);

// Forgets the host key recorded for the SFTP server of `url` (port 0: the URL's or the scheme's)
// in the known-hosts folder `dir`, so that the next connection records the key it is shown.
// 0 also when none was recorded; EWINVAL for an empty folder or a URL that is not "sftp://";
// the errno of the removal.
[[nodiscard]] int U_FtpClientForgetHostKey(const char* dir, const char* url, uint16_t port);

// libcurl's text for a code from 63000 to 63099.
const char* U_FtpClientStrError(int code);
