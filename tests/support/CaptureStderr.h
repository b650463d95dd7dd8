// What a body wrote on standard error or output (the descriptor, so libcurl's trace is caught too).
#pragma once

#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tolmtest {

// What a body wrote on the descriptor `fd` (its stdio stream `stream` flushed around it).
template <typename F> std::string CaptureDescriptor(int fd, FILE* stream, F body) {
    TempDir dir;
    std::string path = dir.file("captured.txt");
    fflush(stream);
    int saved = dup(fd);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
    body();
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    return TempDir::read(path);
}

template <typename F> std::string CaptureStderr(F body) {
    return CaptureDescriptor(STDERR_FILENO, stderr, body);
}

template <typename F> std::string CaptureStdout(F body) {
    return CaptureDescriptor(STDOUT_FILENO, stdout, body);
}

} // namespace tolmtest
