// Replies and checks that several endpoints of this folder share: a file sent from an open
// descriptor, the plain 404 "Document was not found", the plain "OK" built without cookie, and
// the plain-name check of a file name from a body.
//
// Threads: no state; called on the server's pool threads.
#pragma once

#include <string>

namespace http {

class iRequest;

// Opens the regular file at `path` read-only without following a symbolic link and answers its
// whole content from the descriptor, with "Content-Type" guessed from `typeName`. False (nothing
// answered, nothing left open) when it cannot be opened, is no regular file or no response can
// be made.
bool answerFile(iRequest& request, const std::string& path, const std::string& typeName);
// 404 with the plain text "Document was not found", no cookie.
void answerDocumentNotFound(iRequest& request);
// 200 with the plain text "OK", no cookie.
void answerPlainOk(iRequest& request);
// A name from outside that becomes a file name must be plain (U_FileNameIsPlain): otherwise
// UtilsCpp::RestException 400 "Invalid file name" naming the member.
void requirePlainFileName(const std::string& name, const char* member);

} // namespace http
