// What a body wrote on standard error (the descriptor, so libcurl's trace is caught too).
#pragma once

#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tolmtest {

template <typename F> std::string CaptureStderr(F body) {
    TempDir dir;
    std::string path = dir.file("stderr.txt");
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return TempDir::read(path);
}

} // namespace tolmtest
