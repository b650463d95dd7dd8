// Message digests, HMAC-SHA256 and the recovery of RSA-signed messages, computed in process with
// libcrypto.
//
// The functions may run in several threads at once. The digests fetch each algorithm once for the
// process and keep one context per thread and algorithm, reused by the thread's later digests and
// freed when the thread ends; no state is shared between threads. The RSA function empties
// libcrypto's error queue of the calling thread around each step and logs what it finds on module 0
// at debug level ("Error <reason> in <function>/<line> : <text>").
#pragma once

#include <cstddef>
#include <cstdint>

// The size of a SHA-256 digest and of an HMAC-SHA256 code.
constexpr size_t U_SHA256_SIZE = 32;
// The MD5 text: 32 lower-case hexadecimal digits, as md5sum prints them.
constexpr size_t U_MD5_HEXA_LEN = 32;

// The MD5 of a file as text into buf (bufSz above 32). 0; EWINVAL for a null or empty path or a null
// buf; EWBUF2SHORT for bufSz of 32 or less; the open and read statuses of FileStream.h (ENOENT for a
// missing file, EWREAD for a directory or a read error); -1 when the library fails.
[[nodiscard]] int U_Md5sumAsHexaStrForFile(const char* path, char* buf, size_t bufSz);
// The same for a byte buffer (null only with a zero size).
[[nodiscard]] int U_Md5sumAsHexaStr(const void* data, size_t dataSz, char* buf, size_t bufSz);

// The 32-byte SHA-256 of a file. 0; EWINVAL for a null or empty path, a null digest or digestSz below
// 32; the open and read statuses of FileStream.h (no digest then); -1 when the library fails.
[[nodiscard]] int U_Sha256sumForFile(const char* path, uint8_t* digest, size_t digestSz);
// The 32-byte SHA-256 of a buffer. 0; EWINVAL for null data, a zero dataSz, a null digest or digestSz
// below 32; -1 when the library fails.
[[nodiscard]] int U_Sha256sum(const void* data, size_t dataSz, uint8_t* digest, size_t digestSz);

// HMAC with SHA-256 (RFC 2104); *written = 32. 0; EWINVAL for a null pointer, a zero size or macSz
// below 32; -1 when the library fails.
[[nodiscard]] int U_HmacSha256(const void* key, size_t keySz, const void* data, size_t dataSz, uint8_t* mac,
                               size_t macSz, unsigned* written);

// Recovers the message of signedMsg, signed with an RSA private key (PKCS #1 v1.5 padding), with
// the public key of a PEM file (SubjectPublicKeyInfo), into buf; *written its length. 0; EWINVAL for a
// null or empty path, an empty message or a null output; EWNOFILE when the key file does not exist;
// the open's status; EWMALFORMED when the file holds no RSA public key; EWBUF2SHORT when bufSz is below the key
// size less 11 bytes (nothing recovered); EWDECODE when the message was not signed with the matching
// key, is damaged or is not exactly as long as the key; -1 when the library fails otherwise.
[[nodiscard]] int U_RsaDecryptSignedMsg(const char* pubKeyPemPath, const void* signedMsg, size_t signedMsgSz, void* buf,
                                        size_t bufSz, unsigned* written);

// Gives back what libcrypto keeps for the calling thread (its error queue among others), as the
// thread's end would: for a thread kept to run further work, so that it does not hold on to what
// its last work used, nor leave it behind should it outlive the library at the process's exit.
// Used again, the library makes it anew.
void U_CryptReleaseThreadState();
