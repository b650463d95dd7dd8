#include "web/rest/RestReplies.h"

#include "foundation/base/FilePath.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace http {

bool answerFile(iRequest& request, const std::string& path, const std::string& typeName) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !request.setFileResult(fd, static_cast<uint64_t>(st.st_size))) {
        close(fd);
        return false;
    }
    request.addHeader("Content-Type", guess_content_type(typeName));
    return true;
}

void answerDocumentNotFound(iRequest& request) {
    request.sendError(404, "Document was not found");
}

void answerPlainOk(iRequest& request) {
    request.sendError(200, "OK");
}

void requirePlainFileName(const std::string& name, const char* member) {
    if (!U_FileNameIsPlain(name))
        throw UtilsCpp::RestException("Invalid file name", 400, {member});
}

} // namespace http
