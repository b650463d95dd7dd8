/*
 * Carries out FTP and SFTP operations for a client record through the one easy handle that the
 * record owns. Initialisation builds the handle, its time-outs and its socket callbacks, and for
 * SFTP the host-key check; the operations then test their arguments and remote paths before they
 * use the network. Transfers pass the remote path on in its URL form, while protocol commands are
 * built from the percent-decoded form. Plain FTP commands are judged by the server's reply code,
 * SFTP commands by libcurl's result alone. The socket callbacks keep a count in the record, from
 * which disconnecting learns whether there is a session to say goodbye to.
 */
#include "foundation/transfer/FtpClient.h"

#include "foundation/base/Event.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Internal.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Strings.h"
#include "foundation/base/UrlEncode.h"
#include "foundation/transfer/Curl.h"
#include "foundation/transfer/CurlCall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace base_internal;
using namespace transfer_internal;

namespace {

// As an FTP time-out this gives the server 600 seconds for a reply and the whole operation 605;
// over SFTP the whole operation gets 600.
constexpr int kDefaultOpTimeoutSec = 600;
// A long, because SetOpt hands the value on with its own type and libcurl reads this variadic
// option as a long.
constexpr long kDefaultConnectTimeoutSec = 90;

// The length test keeps an empty path from reading the byte before its start.
bool EndsWithSlash(const char* path) {
    size_t len = strlen(path);
    return len > 0 && path[len - 1] == '/';
}

// A remote path must not carry a line break into a protocol command, neither as it is nor once
// decoded (a decoded NUL is refused by the decoding itself).
bool HasLineBreak(const char* text) {
    return strpbrk(text, "\r\n") != nullptr;
}

// Returns an allocated string that the caller frees, or null with the reason in status. Decoding
// can only shorten a text ("a%20b" goes from 5 characters to 3), so a buffer of the input's size
// is enough.
char* MakeUrlDecoding(const char* text, int* status) {
    size_t size = strlen(text) + 1;
    char* decoded = static_cast<char*>(malloc(size));
    if (decoded == nullptr) {
        *status = EWNOMEM;
        return nullptr;
    }
    *status = U_UrlDecoding(text, size - 1 > 0 ? size - 1 : 1, decoded, size);
    // Tested again after decoding, because "a%0D%0Ab" holds no line break as written but becomes
    // two lines once decoded.
    if (*status == 0 && HasLineBreak(decoded))
        *status = EWINVAL;
    if (*status != 0) {
        free(decoded);
        return nullptr;
    }
    return decoded;
}

// 0 when the remote path may be used: present, and free of line breaks once decoded.
int CheckRemotePath(const char* path) {
    if (IsEmpty(path) || HasLineBreak(path))
        return EWINVAL;
    // Without a "%" the decoded form is the path itself, which has just been tested, so nothing
    // needs allocating.
    if (strchr(path, '%') == nullptr)
        return 0;
    int status = 0;
    // Decoded for its status only; on failure the result is null, which free accepts.
    free(MakeUrlDecoding(path, &status));
    return status;
}

// The plain form of a remote path for a command: decoded when it holds a "%", else a copy.
char* CommandPath(const char* path, int* status) {
    // Libcurl decodes the path of a URL by itself but sends commands as they are, so "a%20b" has
    // to reach a command as "a b". Null is returned exactly when status is not 0; otherwise the
    // caller frees the string.
    if (strchr(path, '%') != nullptr)
        return MakeUrlDecoding(path, status);
    char* copy = strdup(path);
    *status = copy != nullptr ? 0 : EWNOMEM;
    return copy;
}

// SFTP arguments are read up to the next blank unless quoted; a quoted one takes "\" as its
// escape. An argument with white space, or one that would read as quoted, is therefore written
// between double quotes with '"' and '\' escaped.
bool NeedsSftpQuotes(const char* arg) {
    return strpbrk(arg, " \t") != nullptr || arg[0] == '"' || arg[0] == '\'';
}

// Writes at *pos and moves it on, without a bounds check and without a terminating NUL: MakeCmdNG
// sizes the buffer for the worst case and ends the text.
void AppendArg(char* out, size_t* pos, const char* arg, bool quote) {
    if (!quote || !NeedsSftpQuotes(arg)) {
        size_t len = strlen(arg);
        memcpy(out + *pos, arg, len);
        *pos += len;
        return;
    }
    out[(*pos)++] = '"';
    // The argument a "b" of 5 characters comes out as "a \"b\"", 9 characters with the outer
    // quotes and the two escapes.
    for (const char* c = arg; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            out[(*pos)++] = '\\';
        out[(*pos)++] = *c;
    }
    out[(*pos)++] = '"';
}

// "<command> <arg1>[ <arg2>]", SFTP arguments quoted where needed. Null when out of memory.
char* MakeCmdNG(const char* command, const char* arg1, const char* arg2, bool quote) {
    // An empty second argument counts as none, so no trailing blank is sent.
    bool second = arg2 != nullptr && *arg2 != '\0';
    // Escaping at most doubles an argument. The 8 extra bytes cover the two blanks, the four outer
    // quotes and the NUL, 7 in all. Anything added to the format must be added here too.
    size_t size = strlen(command) + 2 * strlen(arg1) + (second ? 2 * strlen(arg2) : 0) + 8;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr)
        return nullptr;
    size_t pos = strlen(command);
    memcpy(text, command, pos);
    text[pos++] = ' ';
    AppendArg(text, &pos, arg1, quote);
    if (second) {
        text[pos++] = ' ';
        AppendArg(text, &pos, arg2, quote);
    }
    text[pos] = '\0';
    return text;
}

// Compares with exactly one code, so another success code counts as a failure as well. With 250
// expected, a reply of 550 gives 63550; no reply at all leaves code at 0 and gives 63000, which is
// still not 0.
int CheckFtpResponseStatus(CURL* curl, long expected) {
    long code = 0;
    int status = ResponseCode(curl, &code);
    if (status != 0)
        return status;
    if (code == expected)
        return 0;
    return ReplyStatus(code);
}

// The list stays the caller's. No body is expected from a command, so any that comes is reported
// under the name given as write data; the cast is there because that parameter is not const.
int SendCommandList(U_FtpClientImpl* client, curl_slist* list) {
    return U_CurlClientSendCommands(client->curl, list, U_CurlThrowAwayCallback2,
                                    const_cast<char*>("_SendSimpleCmdDefault"));
}

// One protocol command with one or two paths.
int SendSimpleCmdDefault(U_FtpClientImpl* client, const char* command, const char* path1, const char* path2,
                         bool quote) {
    int status = 0;
    char* plain1 = CommandPath(path1, &status);
    // A null path here means that decoding or allocation failed, and status already says which.
    if (plain1 == nullptr)
        return status;
    char* plain2 = nullptr;
    if (path2 != nullptr) {
        plain2 = CommandPath(path2, &status);
        if (plain2 == nullptr) {
            free(plain1);
            return status;
        }
    }
    char* text = MakeCmdNG(command, plain1, plain2, quote);
    // The list holds its own copy of the text, so the two are freed independently. The clean-up
    // below runs on every outcome, since both free functions accept null.
    curl_slist* list = text != nullptr ? curl_slist_append(nullptr, text) : nullptr;
    status = list != nullptr ? SendCommandList(client, list) : EWNOMEM;
    curl_slist_free_all(list);
    free(text);
    free(plain2);
    free(plain1);
    return status;
}

// A command operation: SFTP returns the send's status, FTP checks the server's reply.
int RunCommand(U_FtpClientImpl* client, const char* ftpCommand, const char* sftpCommand, long expected,
               const char* path1, const char* path2) {
    // Only SFTP arguments are quoted: an FTP server takes the rest of the line as the path and
    // would read quotes as part of the name.
    int status = SendSimpleCmdDefault(client, client->isSftp ? sftpCommand : ftpCommand, path1, path2, client->isSftp);
    // SFTP has no three-digit reply to compare with the expected code.
    if (client->isSftp)
        return status;
    // A quote error means that the server answered and refused, and its reply says more than
    // 63021: a DELE answered with 550 becomes 63550. Other failures, such as a time-out, keep
    // their own status, because the last recorded reply need not belong to this command.
    if (status == 0 || status == CurlStatus(CURLE_QUOTE_ERROR))
        return CheckFtpResponseStatus(client->curl, expected);
    return status;
}

// Changes the handle only. The record's opTimeoutSec is left to the caller, so SendQuit can
// shorten the limit and still find the value to restore.
int DoSetTimeout(U_FtpClientImpl* client, int seconds) {
    return U_CurlClientSetOpTimeout(client->curl, seconds, client->isSftp ? 0 : 1);
}

// ---- SFTP host keys ------------------------------------------------------------------------

// Creates the folder and its parents (mode 0700 for those it creates).
int MakeDirs(const char* dir) {
    // Works on a copy, because the loop cuts the path at each "/" in turn. The folder name must
    // not be empty, since the loop starts at the second character.
    size_t size = strlen(dir) + 1;
    char* path = static_cast<char*>(malloc(size));
    if (path == nullptr)
        return EWNOMEM;
    memcpy(path, dir, size);
    int err = 0;
    // Starting after the first character keeps a leading "/" from being cut to an empty name. For
    // "/a/b" the calls are mkdir "/a" and then mkdir "/a/b".
    for (char* p = path + 1;; ++p) {
        if (*p != '/' && *p != '\0')
            continue;
        char saved = *p;
        *p = '\0';
        // A folder that is already there is the normal case for the upper levels, so EEXIST does
        // not stop the loop.
        if (mkdir(path, 0700) != 0 && errno != EEXIST) {
            err = errno;
            break;
        }
        *p = saved;
        if (saved == '\0')
            break;
    }
    free(path);
    return err;
}

// Called by libcurl during the SSH handshake, with the record as clientp. The return value decides
// whether the connection goes on, so every case that is neither a match nor a recordable first key
// ends in a rejection.
int HostKeyCallback(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* clientp) {
    const U_FtpClientImpl* client = static_cast<const U_FtpClientImpl*>(clientp);
    const char* server = client->serverName;
    const char* file = client->knownHostsFile;
    switch (match) {
    case CURLKHMATCH_OK:
        return CURLKHSTAT_FINE;
    // Libcurl writes the key file but does not create its folder, so the folder is made first. If
    // that fails the connection is refused: with no key recorded, each later connection would look
    // like a first one and a changed key would go unnoticed.
    case CURLKHMATCH_MISSING: {
        size_t size = strlen(file) + 1;
        char* dir = static_cast<char*>(malloc(size));
        int err = EWNOMEM;
        if (dir != nullptr) {
            memcpy(dir, file, size);
            U_PathTruncToDir(dir);
            // A file name without a folder part needs nothing created, and MakeDirs must not be
            // given an empty name.
            err = dir[0] != '\0' ? MakeDirs(dir) : 0;
            free(dir);
        }
        if (err != 0) {
            U_LogEx(0, U_LOG_ERR, U_LOG_FLAG_NEWLINE,
                    "SFTP server %s: cannot record its host key in %s (%d); connection refused", server, file, err);
            return CURLKHSTAT_REJECT;
        }
        U_LogEx(0, U_LOG_NOTICE, U_LOG_FLAG_NEWLINE, "SFTP server %s: first connection, its host key is recorded in %s",
                server, file);
        // Accepts the key and has libcurl add it to the known-hosts file, so the next connection
        // comes back as a match or a mismatch.
        return CURLKHSTAT_FINE_ADD_TO_FILE;
    }
    case CURLKHMATCH_MISMATCH:
        U_LogEx(0, U_LOG_ERR, U_LOG_FLAG_NEWLINE,
                "SFTP server %s: host key differs from the one recorded in %s; connection refused. If the server "
                "was reinstalled, save its address again (REST, the web page or the \"sftp\" command): the "
                "recorded key is then forgotten and the next connection records the new one",
                server, file);
        return CURLKHSTAT_REJECT;
    default:
        U_LogEx(0, U_LOG_ERR, U_LOG_FLAG_NEWLINE, "SFTP server %s: host key cannot be checked; connection refused",
                server);
        return CURLKHSTAT_REJECT;
    }
}

// "<dir>/<server name with every character but letters, digits, '.' and '-' made '_'>";
// allocated (null without memory).
char* KnownHostsPath(const char* dir, const char* serverName) {
    // The 2 extra bytes are for the separator and the NUL.
    size_t size = strlen(dir) + strlen(serverName) + 2;
    char* file = static_cast<char*>(malloc(size));
    if (file == nullptr)
        return nullptr;
    // The buffer is sized for the whole name above, so neither bounded copy can cut.
    (void)U_StrCopy(file, size, dir);
    // Replacing starts behind the folder, whose own characters must stay as they are. "/" is let
    // through because the separator lies in the part that is scanned. "nas.local:22" becomes
    // "nas.local_22", so each host and port pair gets a file of its own.
    size_t start = strlen(file);
    (void)U_PathConcat(file, size, serverName);
    for (char* c = file + start; *c != '\0'; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-' || *c == '/'))
            *c = '_';
    return file;
}

// Needs serverName to be set. The record takes the new file name only after libcurl has accepted
// the option, so a failure leaves the old file in use both in the handle and in the log messages
// of HostKeyCallback.
int ApplyKnownHostsDir(U_FtpClientImpl* client, const char* dir) {
    char* file = KnownHostsPath(dir, client->serverName);
    if (file == nullptr)
        return EWNOMEM;
    int status = SetOpt(client->curl, CURLOPT_SSH_KNOWNHOSTS, file);
    if (status != 0) {
        free(file);
        return status;
    }
    free(client->knownHostsFile);
    client->knownHostsFile = file;
    return 0;
}

// The server's "<host>:<port>" from the URL (the given port when not 0).
int MakeServerName(U_FtpClientImpl* client, const char* url, uint16_t port) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return EWNOMEM;
    char* host = nullptr;
    char* urlPort = nullptr;
    int status = EWINVAL;
    // The calls stop at the first failure, which leaves EWINVAL in status and the pointers not
    // reached null. CURLU_DEFAULT_PORT makes libcurl supply the scheme's port when the URL names
    // none, 22 for sftp.
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &urlPort, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        // The 8 extra bytes hold the ":", a port of up to five digits and the NUL.
        size_t size = strlen(host) + 8;
        // The string belongs to the record from here on: FreeRecord releases it, or the caller
        // itself when the record is only a temporary one.
        client->serverName = static_cast<char*>(malloc(size));
        status = EWNOMEM;
        if (client->serverName != nullptr) {
            if (port != 0)
                snprintf(client->serverName, size, "%s:%u", host, static_cast<unsigned>(port));
            else
                snprintf(client->serverName, size, "%s:%s", host, urlPort);
            status = 0;
        }
    }
    curl_free(host);
    curl_free(urlPort);
    curl_url_cleanup(parsed);
    return status;
}

// The order matters: the known-hosts file is named after the server, and HostKeyCallback reads
// both names from the record.
int SetUpHostKeyCheck(U_FtpClientImpl* client, const char* url, uint16_t port) {
    int status = MakeServerName(client, url, port);
    if (status == 0)
        status = ApplyKnownHostsDir(client, U_FTP_KNOWN_HOSTS_DIR_DEFAULT);
    if (status == 0)
        status = SetOpt(client->curl, CURLOPT_SSH_KEYFUNCTION, HostKeyCallback);
    if (status == 0)
        status = SetOpt(client->curl, CURLOPT_SSH_KEYDATA, static_cast<void*>(client));
    return status;
}

// ---- the record's sockets ---------------------------------------------------------------------

// Every socket of the record's connections is opened and closed here, so that the record knows
// whether libcurl keeps a session for it. Close-on-exec: no outside program inherits a session.
curl_socket_t OpenSocketCallback(void* clientp, curlsocktype, curl_sockaddr* address) {
    int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // A failed socket is not counted, since libcurl has nothing to close for it later.
    if (fd < 0)
        return CURL_SOCKET_BAD;
    ++static_cast<U_FtpClientImpl*>(clientp)->openSockets;
    return fd;
}

int CloseSocketCallback(void* clientp, curl_socket_t fd) {
    U_FtpClientImpl* client = static_cast<U_FtpClientImpl*>(clientp);
    // The count stops at zero, so DoDisconnect cannot take a negative count for an open session.
    if (client->openSockets > 0)
        --client->openSockets;
    return close(fd);
}

// The handle keeps the record's address for both callbacks, so the record must stay where it is
// for as long as the handle lives. All four options are attempted and the first failure is
// returned.
int CountSockets(U_FtpClientImpl* client) {
    int status = SetOpt(client->curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
    Keep(status, SetOpt(client->curl, CURLOPT_OPENSOCKETDATA, static_cast<void*>(client)));
    Keep(status, SetOpt(client->curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback));
    Keep(status, SetOpt(client->curl, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(client)));
    return status;
}

// The handle goes first: closing its connections calls CloseSocketCallback, which still uses the
// record. Clearing the pointers makes Usable false afterwards, so a later call on the record gives
// EWINVAL instead of touching freed memory.
void FreeRecord(U_FtpClientImpl* client) {
    if (client->curl != nullptr)
        FreeEasyHandle(client->curl);
    free(client->url);
    free(client->serverName);
    free(client->knownHostsFile);
    client->curl = nullptr;
    client->url = nullptr;
    client->serverName = nullptr;
    client->knownHostsFile = nullptr;
}

// Uploads to a temporary name and has the server rename it after a complete transfer, in the same
// request. The final name therefore does not show a half-written file, and a transfer that breaks
// off does not touch what was there.
int DoPut(U_FtpClientImpl* client, const char* localPath, const char* remotePath, int terminate) {
    if (!Usable(client) || IsEmpty(localPath) || IsEmpty(remotePath) || EndsWithSlash(remotePath))
        return EWINVAL;
    int status = CheckRemotePath(remotePath);
    if (status != 0)
        return status;
    // Without the temporary file the body goes straight to the final name, where an interrupted
    // upload can leave a part of the file.
    if (client->skipTmpFile)
        return U_CurlClientUploadFile(client->curl, localPath, client->url, remotePath, nullptr,
                                      U_CurlThrowAwayCallback2, const_cast<char*>("_DoPut"), terminate);
    // This is still the URL form that the upload needs: "d/a%20b" gives "d/a%20b.tmp". The rename
    // commands below need the plain forms "d/a b.tmp" and "d/a b".
    char* tmpPath = U_CurlMakePath(nullptr, remotePath, 1);
    if (tmpPath == nullptr)
        return EWNOMEM;
    char* plainTmp = CommandPath(tmpPath, &status);
    // Skipped when the first path failed, because a second call would overwrite its status.
    char* plainFinal = plainTmp != nullptr ? CommandPath(remotePath, &status) : nullptr;
    curl_slist* list = nullptr;
    if (plainFinal != nullptr) {
        // SFTP renames with one command. FTP needs two, RNFR with the old name and then directly
        // RNTO with the new one.
        char* first = client->isSftp ? MakeCmdNG("rename", plainTmp, plainFinal, true)
                                     : MakeCmdNG("RNFR", plainTmp, nullptr, false);
        char* second = client->isSftp ? nullptr : MakeCmdNG("RNTO", plainFinal, nullptr, false);
        status = EWNOMEM;
        if (first != nullptr && (client->isSftp || second != nullptr)) {
            list = curl_slist_append(nullptr, first);
            if (list != nullptr && second != nullptr) {
                // When appending fails the existing list is still ours to free. It is dropped
                // whole, so that RNFR is never sent without its RNTO.
                curl_slist* grown = curl_slist_append(list, second);
                if (grown == nullptr) {
                    curl_slist_free_all(list);
                    list = nullptr;
                }
            }
            if (list != nullptr)
                status = 0;
        }
        free(first);
        free(second);
    }
    // Nothing is uploaded unless the complete rename could be prepared.
    if (status == 0)
        status = U_CurlClientUploadFile(client->curl, localPath, client->url, tmpPath, list, U_CurlThrowAwayCallback2,
                                        const_cast<char*>("_DoPut"), terminate);
    // Freed only now, because libcurl uses the caller's list during the transfer and makes no copy
    // of it.
    curl_slist_free_all(list);
    free(plainFinal);
    free(plainTmp);
    free(tmpPath);
    return status;
}

int DoGet(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool replace, uint64_t maxBytes,
          int terminate) {
    // A path ending in "/" names a directory, which libcurl would list instead of download.
    if (!Usable(client) || IsEmpty(remotePath) || IsEmpty(localPath) || EndsWithSlash(remotePath))
        return EWINVAL;
    int status = CheckRemotePath(remotePath);
    if (status != 0)
        return status;
    return U_CurlClientGetToFileBounded(client->curl, client->url, remotePath, GET_TYPE_FILE, localPath, replace,
                                        maxBytes, terminate);
}

// Keeps the latest reply line of the control connection: a fresh connection first brings the
// greeting and the login replies, which must not crowd out the reply that is asked for.
struct LastReply {
    // Borrowed from the caller, and must outlive the request that fills it.
    char* buf;
    size_t size; // bytes of buf, NUL included
    bool cut;    // the latest line did not fit
};

// Libcurl hands over one header line per call, without a NUL, and each call overwrites the line
// before. The size must be at least 1, or the subtraction below would wrap.
size_t KeepLastReplyCallback(char* ptr, size_t size, size_t count, void* userData) {
    LastReply* reply = static_cast<LastReply*>(userData);
    size_t len = size * count;
    size_t kept = len < reply->size - 1 ? len : reply->size - 1;
    memcpy(reply->buf, ptr, kept);
    reply->buf[kept] = '\0';
    reply->cut = kept < len;
    // The full length is returned even when the line was cut, because a smaller number would make
    // libcurl abort the transfer.
    return len;
}

// The quoted directory of a "257" reply; a doubled quote inside stands for one quote.
int ExtractPwd(const char* reply, char* buf, size_t bufSz) {
    // Takes what stands between the first quote and the next single one: 257 "/a""b" is current
    // gives /a"b. bufSz must be at least 1 for the NUL.
    const char* open = strchr(reply, '"');
    if (open == nullptr)
        return EWMALFORMED;
    size_t pos = 0;
    int status = 0;
    for (const char* c = open + 1;; ++c) {
        // The line ended before the closing quote. buf is not terminated in this case, so it may
        // be read only after a status of 0 or EWBUF2SHORT.
        if (*c == '\0' || *c == '\r' || *c == '\n')
            return EWMALFORMED;
        if (*c == '"') {
            if (c[1] != '"')
                break;
            ++c;
        }
        // A full buffer does not end the scan, so a malformed reply is still reported as such.
        // With bufSz 4, "/abcd" leaves "/ab" in the buffer and returns EWBUF2SHORT.
        if (pos + 1 < bufSz)
            buf[pos++] = *c;
        else
            status = EWBUF2SHORT;
    }
    buf[pos] = '\0';
    return status;
}

// "QUIT" on the open FTP session, within its short limit; the operation time-outs come back after.
// The goodbye is libcurl's own: a request that reuses the session and forbids its reuse makes
// libcurl close it with "QUIT" and one wait for the reply, which it reads into the header
// callback. Whatever the outcome, the connection is gone afterwards: a goodbye that timed out
// leaves no wedged session for a later operation.
int SendQuit(U_FtpClientImpl* client, int terminate) {
    // Starts empty, so that a request that brings no reply line reads as code 0 below.
    char text[128] = "";
    LastReply reply{text, sizeof text, false};
    // For FTP this call also sets a whole-operation limit 5 seconds longer, which the next option
    // replaces; the two must stay in this order.
    int status = U_CurlClientSetOpTimeout(client->curl, U_FTP_QUIT_TIMEOUT_SEC, 1);
    // The whole request, a new connection included should libcurl find the session dead.
    Keep(status, SetOpt(client->curl, CURLOPT_TIMEOUT, static_cast<long>(U_FTP_QUIT_TIMEOUT_SEC)));
    Keep(status, SetOpt(client->curl, CURLOPT_FORBID_REUSE, 1L));
    if (status == 0)
        status = U_CurlClientSendCommandsInterruptible(client->curl, nullptr, U_CurlThrowAwayCallback2,
                                                       const_cast<char*>("U_FtpClientDisconnect"),
                                                       KeepLastReplyCallback, &reply, terminate);
    // Undone whatever happened before, or each later transfer would close its connection too. Keep
    // then restores the time-outs without hiding an earlier failure.
    SetOpt(client->curl, CURLOPT_FORBID_REUSE, 0L);
    Keep(status, DoSetTimeout(client, client->opTimeoutSec));
    if (status != 0)
        return status;
    // libcurl does not report the goodbye's outcome: the reply tells, or the cancel, or the limit.
    const long code = strtol(text, nullptr, 10);
    // 221 is the server's reply to QUIT, so the goodbye was completed.
    if (code == 221)
        return 0;
    // Asked with a zero wait, so it only looks. It comes before the time-out result because a
    // cancelled goodbye leaves no 221 reply either.
    if (terminate != U_WAITHANDLE_INVALID && U_WaitNG(terminate, 0, nullptr))
        return EWCANCELED;
    // No reply line means that the limit ran out; another reply keeps its code, so 421 gives
    // 63421.
    return code == 0 ? EWTIMEDOUT : ReplyStatus(code);
}

int DoDisconnect(U_FtpClientImpl* client, int terminate) {
    if (!Usable(client))
        return EWINVAL;
    // No session: the last operation was cancelled, timed out or lost its connection, or none
    // was made. Saying goodbye would mean logging in again.
    if (client->isSftp || client->openSockets == 0)
        return 0;
    return SendQuit(client, terminate);
}

} // namespace

// Uses are counted, so each successful call needs one U_FtpClientLibUnInit to match it.
int U_FtpClientLibInit() {
    return U_CurlLibInit();
}

int U_FtpClientLibUnInit() {
    return U_CurlLibUnInit();
}

// On success the record owns the handle and its strings until U_FtpClientDestroy. On failure
// everything is released again and the record is not usable. The callbacks hold the record's
// address, so it must not be copied or moved after this call.
int U_FtpClientInitEx(U_FtpClientImpl* client, const char* url, const char* user, const char* password, uint16_t port) {
    if (client == nullptr || url == nullptr)
        return EWINVAL;
    bool sftp = StartsWith(url, "sftp://");
    if (!sftp && !StartsWith(url, "ftp://"))
        return EWINVAL;
    // A line break in the login or the password would end USER or PASS on the control channel
    // and start a command of its own; libcurl sends them as they are.
    if (HasLineBreak(url) || (user != nullptr && HasLineBreak(user)) || (password != nullptr && HasLineBreak(password)))
        return EWINVAL;
    // Clears the record without freeing anything, so a record in use must be destroyed first. The
    // null pointers also let FreeRecord clean up after a failure at any later step.
    memset(client, 0, sizeof *client);
    client->curl = NewEasyHandle();
    if (client->curl == nullptr)
        return EWNOMEM;
    client->opTimeoutSec = kDefaultOpTimeoutSec;
    client->skipTmpFile = false;
    client->isSftp = sftp;
    client->url = strdup(url);
    int status = client->url != nullptr ? 0 : EWNOMEM;
    if (status == 0)
        status = U_CurlClientInit(client->curl, url, user, password, port);
    if (status == 0)
        status = U_CurlClientSetVerbose(client->curl, 0);
    if (status == 0)
        status = SetOpt(client->curl, CURLOPT_CONNECTTIMEOUT, kDefaultConnectTimeoutSec);
    if (status == 0)
        status = DoSetTimeout(client, kDefaultOpTimeoutSec);
    // Libcurl then names the full path in each command instead of changing directory first, so
    // transfers do not move the session's working directory.
    if (status == 0 && !sftp)
        status = SetOpt(client->curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // Done before any connection is made, so the count starts from a true zero.
    if (status == 0)
        status = CountSockets(client);
    if (status == 0 && sftp)
        status = SetUpHostKeyCheck(client, url, port);
    if (status != 0)
        FreeRecord(client);
    return status;
}

int U_FtpClientInit(U_FtpClientImpl* client, const char* url, const char* user, const char* password) {
    return U_FtpClientInitEx(client, url, user, password, 0);
}

// A second call gives EWINVAL, because the first one cleared the handle.
int U_FtpClientDestroy(U_FtpClientImpl* client) {
    if (!Usable(client))
        return EWINVAL;
    FreeRecord(client);
    return 0;
}

int U_FtpClientConnect(U_FtpClientImpl* client) {
    if (!Usable(client))
        return EWINVAL;
    return U_CurlCientConnect(client->curl, U_WAITHANDLE_INVALID);
}

int U_FtpClientConnectInterruptible(U_FtpClientImpl* client, int terminate) {
    if (!Usable(client) || terminate == U_WAITHANDLE_INVALID)
        return EWINVAL;
    return U_CurlCientConnect(client->curl, terminate);
}

int U_FtpClientSetConnectionTimeout(U_FtpClientImpl* client, long seconds) {
    if (!Usable(client))
        return EWINVAL;
    return SetOpt(client->curl, CURLOPT_CONNECTTIMEOUT, seconds);
}

// The value is recorded only once the handle has taken it, since SendQuit restores the time-outs
// from the record.
int U_FtpClientSetOpTimeout(U_FtpClientImpl* client, int seconds) {
    if (!Usable(client))
        return EWINVAL;
    int status = DoSetTimeout(client, seconds);
    if (status == 0)
        client->opTimeoutSec = seconds;
    return status;
}

int U_FtpClientSetVerbose(U_FtpClientImpl* client, int verbose) {
    if (!Usable(client))
        return EWINVAL;
    return U_CurlClientSetVerbose(client->curl, verbose);
}

int U_FtpClientSetSkipTmpFile(U_FtpClientImpl* client, bool skip) {
    if (!Usable(client))
        return EWINVAL;
    client->skipTmpFile = skip;
    return 0;
}

// Replaces the default folder chosen at initialisation. The key is checked during the SSH
// handshake, so a session already open is not checked again. For FTP the call succeeds without
// effect.
int U_FtpClientSetKnownHostsDir(U_FtpClientImpl* client, const char* dir) {
    if (!Usable(client) || IsEmpty(dir))
        return EWINVAL;
    if (!client->isSftp)
        return 0;
    return ApplyKnownHostsDir(client, dir);
}

int U_FtpClientDisconnect(U_FtpClientImpl* client) {
    return DoDisconnect(client, U_WAITHANDLE_INVALID);
}

int U_FtpClientDisconnectInterruptible(U_FtpClientImpl* client, int terminate) {
    // Refused rather than run as a call that could not be cancelled.
    if (terminate == U_WAITHANDLE_INVALID)
        return EWINVAL;
    return DoDisconnect(client, terminate);
}

int U_FtpClientGet(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool replace) {
    return DoGet(client, remotePath, localPath, replace, 0, U_WAITHANDLE_INVALID);
}

int U_FtpClientGetInterruptible(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                                int terminate) {
    if (terminate == U_WAITHANDLE_INVALID)
        return EWINVAL;
    return DoGet(client, remotePath, localPath, replace, 0, terminate);
}

// Unlike the interruptible variant this one accepts U_WAITHANDLE_INVALID, and a maxBytes of 0 sets
// no limit.
int U_FtpClientGetBounded(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool replace,
                          uint64_t maxBytes, int terminate) {
    return DoGet(client, remotePath, localPath, replace, maxBytes, terminate);
}

// Writes straight into the local file, not through a temporary one, so that what a broken transfer
// has brought remains for the next call to continue from.
int U_FtpClientGetResume(U_FtpClientImpl* client, const char* remotePath, const char* localPath, uint32_t* fileSize) {
    if (!Usable(client) || IsEmpty(remotePath) || IsEmpty(localPath) || fileSize == nullptr)
        return EWINVAL;
    if (EndsWithSlash(remotePath)) {
        SetOpt(client->curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        return EWINVAL;
    }
    int status = CheckRemotePath(remotePath);
    if (status != 0)
        return status;
    // The local part is only a beginning of the remote file when it is shorter; otherwise the
    // remote file changed (or is complete) and the download starts over.
    uint32_t remoteSize = 0;
    status = U_FtpClientGetFileSize(client, remotePath, &remoteSize);
    // EWRANGE, an unknown size or one of 4 GiB and more, goes on with a fresh download. Only SFTP
    // gets here with it, because U_FtpClientGetFileSize turns it into "not found" for FTP.
    if (status != 0 && status != EWRANGE)
        return status;
    bool sizeKnown = status == 0;
    // Append mode creates a missing file and puts every write at its end, which is right both
    // after a kept part and after the cut to zero below.
    FILE* file = fopen(localPath, "abe");
    if (file == nullptr)
        return errno;
    struct stat st {};
    curl_off_t offset = fstat(fileno(file), &st) == 0 ? static_cast<curl_off_t>(st.st_size) : 0;
    // With 300 local bytes of a remote 1000 the download goes on at 300. With 1000 or more local
    // bytes, or an unknown remote size, the file is emptied and fetched from 0.
    if (!sizeKnown || offset >= static_cast<curl_off_t>(remoteSize)) {
        if (offset != 0 && ftruncate(fileno(file), 0) != 0) {
            status = errno;
            fclose(file);
            return status;
        }
        offset = 0;
    }
    FileBodyBuffers buffers(client->curl, file, client->isSftp); // the file is closed below, before it goes
    status = SetOpt(client->curl, CURLOPT_RESUME_FROM_LARGE, offset);
    if (status == 0)
        status = U_CurlClientGet(client->curl, client->url, remotePath, GET_TYPE_FILE, U_CurlWriteInFileCallback, file,
                                 U_WAITHANDLE_INVALID);
    // Reset on success and failure alike, or the next transfer on this handle would start at the
    // old offset.
    SetOpt(client->curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    // Bytes still in the stream's buffer, up to 128 KB, would be missing from the size read next.
    // That size is stored for failed transfers too, as 4294967295 when it cannot be read or does
    // not fit.
    fflush(file);
    *fileSize = fstat(fileno(file), &st) == 0 && st.st_size <= static_cast<off_t>(UINT32_MAX)
                    ? static_cast<uint32_t>(st.st_size)
                    : UINT32_MAX;
    // Closing can bring a write error to light; it is reported only if the transfer itself
    // succeeded.
    if (fclose(file) != 0 && status == 0)
        status = errno;
    return status;
}

int U_FtpClientPut(U_FtpClientImpl* client, const char* localPath, const char* remotePath) {
    return DoPut(client, localPath, remotePath, U_WAITHANDLE_INVALID);
}

int U_FtpClientPutInterruptible(U_FtpClientImpl* client, const char* localPath, const char* remotePath, int terminate) {
    if (terminate == U_WAITHANDLE_INVALID)
        return EWINVAL;
    return DoPut(client, localPath, remotePath, terminate);
}

int U_FtpClientGetLastChangeDate(U_FtpClientImpl* client, const char* path, int32_t* date) {
    if (!Usable(client) || date == nullptr)
        return EWINVAL;
    int status = CheckRemotePath(path);
    if (status != 0)
        return status;
    status = U_CurlClientGetLastChangeDate(client->curl, client->url, path, date);
    // Both protocols are to report a missing path alike, so FTP's 63019 becomes 63078, which
    // U_FtpClientFileExists looks for.
    if (!client->isSftp && status == CurlStatus(CURLE_FTP_COULDNT_RETR_FILE))
        return CurlStatus(CURLE_REMOTE_FILE_NOT_FOUND);
    // For a directory path over SFTP, a missing date is taken to mean that the directory is not
    // there.
    if (client->isSftp && status == EWRANGE && EndsWithSlash(path))
        return CurlStatus(CURLE_REMOTE_FILE_NOT_FOUND);
    return status;
}

int U_FtpClientGetFileSize(U_FtpClientImpl* client, const char* path, uint32_t* size) {
    if (!Usable(client) || size == nullptr)
        return EWINVAL;
    int status = CheckRemotePath(path);
    if (status != 0)
        return status;
    if (EndsWithSlash(path))
        return EWINVAL;
    status = U_CurlClientGetFileSize(client->curl, client->url, path, size);
    // An FTP server that gives no size is treated as not having the file, in line with the status
    // for a missing date.
    if (!client->isSftp && status == EWRANGE)
        return CurlStatus(CURLE_REMOTE_FILE_NOT_FOUND);
    return status;
}

// A path that is missing or may not be accessed is an answer, false with status 0. After any other
// failure *exists is false as well, so the status must be looked at first.
int U_FtpClientFileExists(U_FtpClientImpl* client, const char* path, bool* exists) {
    if (exists == nullptr)
        return EWINVAL;
    int32_t date = 0;
    int status = U_FtpClientGetLastChangeDate(client, path, &date);
    *exists = status == 0;
    if (status == CurlStatus(CURLE_REMOTE_ACCESS_DENIED) || status == CurlStatus(CURLE_REMOTE_FILE_NOT_FOUND))
        return 0;
    return status;
}

int U_FtpClientRemoveFile(U_FtpClientImpl* client, char* path) {
    if (!Usable(client))
        return EWINVAL;
    int status = CheckRemotePath(path);
    if (status != 0)
        return status;
    // A directory path is refused here; U_FtpClientRemoveDir accepts one.
    if (EndsWithSlash(path))
        return EWINVAL;
    return RunCommand(client, "DELE", "rm", 250, path, nullptr);
}

int U_FtpClientRemoveDir(U_FtpClientImpl* client, char* path) {
    if (!Usable(client))
        return EWINVAL;
    int status = CheckRemotePath(path);
    return status != 0 ? status : RunCommand(client, "RMD", "rmdir", 250, path, nullptr);
}

int U_FtpClientCreateDir(U_FtpClientImpl* client, char* path) {
    if (!Usable(client))
        return EWINVAL;
    int status = CheckRemotePath(path);
    // 257 is the FTP success reply for a created directory, where the removals expect 250.
    return status != 0 ? status : RunCommand(client, "MKD", "mkdir", 257, path, nullptr);
}

int U_FtpClientChangeWorkingDir(U_FtpClientImpl* client, char* path) {
    if (!Usable(client))
        return EWINVAL;
    if (client->isSftp)
        return EWNOTIMPL;
    int status = CheckRemotePath(path);
    // The SFTP command can be null because SFTP has already returned above.
    return status != 0 ? status : RunCommand(client, "CWD", nullptr, 250, path, nullptr);
}

int U_FtpClientGetWorkingDir(U_FtpClientImpl* client, char* buf, size_t bufSz) {
    if (!Usable(client) || buf == nullptr || bufSz == 0)
        return EWINVAL;
    if (client->isSftp)
        return EWNOTIMPL;
    // The reply line also carries its code, the quotes and text after the path. The 64 extra bytes
    // make room for these: a bufSz of 64 keeps lines of up to 127 characters.
    size_t replySz = bufSz + 64;
    char* text = static_cast<char*>(malloc(replySz));
    if (text == nullptr)
        return EWNOMEM;
    text[0] = '\0';
    LastReply reply{text, replySz, false};
    curl_slist* list = curl_slist_append(nullptr, "PWD");
    int status = EWNOMEM;
    if (list != nullptr)
        status =
            U_CurlClientSendCommands2(client->curl, list, U_CurlThrowAwayCallback2,
                                      const_cast<char*>("U_FtpClientGetWorkingDir"), KeepLastReplyCallback, &reply);
    curl_slist_free_all(list);
    if (status == 0 || status == CurlStatus(CURLE_QUOTE_ERROR))
        status = CheckFtpResponseStatus(client->curl, 257);
    // Tested before the directory is extracted, because a cut line may have lost its closing quote
    // and would then pass for a malformed reply.
    if (status == 0 && reply.cut)
        status = EWBUF2SHORT;
    if (status == 0)
        status = ExtractPwd(text, buf, bufSz);
    free(text);
    return status;
}

// SFTP renames with a single command and returns its status. FTP sends RNFR and RNTO as one list
// and judges the pair by the last reply.
int U_FtpClientRename(U_FtpClientImpl* client, char* from, char* to) {
    if (!Usable(client))
        return EWINVAL;
    int status = CheckRemotePath(from);
    if (status == 0)
        status = CheckRemotePath(to);
    if (status != 0)
        return status;
    if (client->isSftp)
        return SendSimpleCmdDefault(client, "rename", from, to, true);
    // Each step runs only if the one before succeeded, so one null runs through to the end and
    // every pointer can be freed without further tests.
    char* plainFrom = CommandPath(from, &status);
    char* plainTo = plainFrom != nullptr ? CommandPath(to, &status) : nullptr;
    char* rnfr = plainTo != nullptr ? MakeCmdNG("RNFR", plainFrom, nullptr, false) : nullptr;
    char* rnto = rnfr != nullptr ? MakeCmdNG("RNTO", plainTo, nullptr, false) : nullptr;
    curl_slist* list = rnto != nullptr ? curl_slist_append(nullptr, rnfr) : nullptr;
    curl_slist* full = list != nullptr ? curl_slist_append(list, rnto) : nullptr;
    // If plainTo is null, status already holds the reason and must not be replaced with EWNOMEM.
    if (plainTo != nullptr)
        status = full != nullptr ? SendCommandList(client, full) : EWNOMEM;
    // Appending to an existing list returns the same head, so list and full are one list after
    // success and must be freed once. When the append failed, only the first entry is left to
    // free.
    if (full == nullptr)
        curl_slist_free_all(list);
    else
        curl_slist_free_all(full);
    free(rnto);
    free(rnfr);
    free(plainTo);
    free(plainFrom);
    // A refused RNFR stops the list there: its reply is the last one recorded.
    if (status == 0 || status == CurlStatus(CURLE_QUOTE_ERROR))
        status = CheckFtpResponseStatus(client->curl, 250);
    return status;
}

int U_FtpClientList(U_FtpClientImpl* client, const char* remotePath, char* buf, size_t bufSz, bool namesOnly) {
    // Two bytes are the least that hold one character and the NUL.
    if (!Usable(client) || buf == nullptr || bufSz < 2)
        return EWINVAL;
    int status = CheckRemotePath(remotePath);
    if (status != 0)
        return status;
    // The end lies one byte before the buffer's own, which keeps room for the NUL written after
    // the transfer, also after a failed one.
    U_CurlOutBuf out{buf, buf, buf + bufSz - 1};
    status = U_CurlClientGet(client->curl, client->url, remotePath, namesOnly ? GET_TYPE_DIR_NAMES : GET_TYPE_DIR_LIST,
                             U_CurlWriteInBufCallback, &out, U_WAITHANDLE_INVALID);
    *out.current = '\0';
    // A full buffer alone is no error. With bufSz 100 a listing of 99 bytes succeeds; one of 100
    // bytes stops the transfer and gives EWBUF2SHORT, with the first 99 bytes in buf.
    if (status != 0 && out.current >= out.end)
        return EWBUF2SHORT;
    return status;
}

int U_FtpClientListToFile(U_FtpClientImpl* client, const char* remotePath, const char* localPath, bool namesOnly,
                          bool replace) {
    if (!Usable(client) || IsEmpty(localPath))
        return EWINVAL;
    int status = CheckRemotePath(remotePath);
    if (status != 0)
        return status;
    return U_CurlClientGetToFile(client->curl, client->url, remotePath,
                                 namesOnly ? GET_TYPE_DIR_NAMES : GET_TYPE_DIR_LIST, localPath, replace,
                                 U_WAITHANDLE_INVALID);
}

// Covers libcurl's own results only: a status made from a server reply, such as 63550, gives
// "Unknown error".
const char* U_FtpClientStrError(int code) {
    return CurlStrError(code);
}

// Needs no client. The folder, URL and port must be those used for connecting, because the file
// name is derived from them again.
int U_FtpClientForgetHostKey(const char* dir, const char* url, uint16_t port) {
    if (IsEmpty(dir) || url == nullptr || !StartsWith(url, "sftp://"))
        return EWINVAL;
    // Only carries the server name out of MakeServerName, so that string is all there is to free
    // afterwards.
    U_FtpClientImpl names{};
    int status = MakeServerName(&names, url, port);
    if (status != 0)
        return status;
    char* file = KnownHostsPath(dir, names.serverName);
    free(names.serverName);
    if (file == nullptr)
        return EWNOMEM;
    const bool removed = unlink(file) == 0;
    // A key that was never recorded counts as forgotten. errno is read right after unlink, before
    // another call can change it.
    status = removed || errno == ENOENT ? 0 : errno;
    if (removed)
        U_LogEx(0, U_LOG_NOTICE, U_LOG_FLAG_NEWLINE, "SFTP server settings saved: recorded host key %s forgotten",
                file);
    free(file);
    return status;
}
