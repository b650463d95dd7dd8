#include "foundation/base/ThreadCpu.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// One line at most: a name, two 20-digit numbers, two tabs and the end of line.
constexpr size_t kLineMax = U_THREAD_NAME_MAX + 2 * 20 + 3;

struct Table {
    std::mutex mutex;
    U_ThreadEndedCpu entries[U_THREAD_CPU_NAMES + 1] = {};
    size_t used = 0;
    char file[PATH_MAX] = {}; // host path; "" writes none
};

// Never destroyed: threads keep ending while the process exits.
Table& TheTable() {
    static auto* s_table = new Table;
    return *s_table;
}

uint64_t OwnCpuNs() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The entry of the name, made when new; the last slot takes the names past the table's bound.
// Under the table's lock.
U_ThreadEndedCpu& EntryOf(Table& table, const char* name) {
    for (size_t i = 0; i < table.used; ++i)
        if (strncmp(table.entries[i].name, name, U_THREAD_NAME_MAX) == 0)
            return table.entries[i];
    if (table.used == U_THREAD_CPU_NAMES)
        name = kThreadCpuOtherNames;
    U_ThreadEndedCpu& entry = table.entries[table.used < U_THREAD_CPU_NAMES ? table.used++ : U_THREAD_CPU_NAMES];
    if (entry.name[0] == '\0')
        snprintf(entry.name, sizeof entry.name, "%s", name);
    return entry;
}

// The entries in use, the names past the bound last when there were any.
size_t CountOf(const Table& table) {
    return table.used + (table.entries[U_THREAD_CPU_NAMES].threads != 0 ? 1 : 0);
}

const U_ThreadEndedCpu& At(const Table& table, size_t i) {
    return table.entries[i < table.used ? i : U_THREAD_CPU_NAMES];
}

bool WriteAll(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file with the whole table, through a temporary beside it: a reader sees the old
// table or the new one. Under the table's lock, without allocating (a thread is ending). A
// failure loses this version only; the next end writes the table again.
void WriteTable(const Table& table) {
    if (table.file[0] == '\0')
        return;
    char text[(U_THREAD_CPU_NAMES + 1) * kLineMax + 1];
    size_t size = 0;
    for (size_t i = 0; i < CountOf(table); ++i) {
        const U_ThreadEndedCpu& entry = At(table, i);
        const int n =
            snprintf(text + size, sizeof text - size, "%s\t%llu\t%llu\n", entry.name,
                     static_cast<unsigned long long>(entry.threads), static_cast<unsigned long long>(entry.cpuNs));
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - size)
            break;
        size += static_cast<size_t>(n);
    }
    char temporary[PATH_MAX + 8];
    if (snprintf(temporary, sizeof temporary, "%s.tmp", table.file) >= static_cast<int>(sizeof temporary))
        return;
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const bool written = WriteAll(fd, text, size);
    if (close(fd) == 0 && written && rename(temporary, table.file) == 0)
        return;
    (void)unlink(temporary);
}

void CountEnd(uint64_t cpuNs) {
    char name[U_THREAD_NAME_MAX + 1] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
        snprintf(name, sizeof name, "?");
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    U_ThreadEndedCpu& entry = EntryOf(table, name);
    ++entry.threads;
    entry.cpuNs += cpuNs;
    WriteTable(table);
}

// Its destructor runs as the thread ends, after the thread's routine and its other thread-local
// objects made after it.
struct CountAtEnd {
    bool armed = false;
    ~CountAtEnd() {
        if (armed)
            CountEnd(OwnCpuNs());
    }
};

thread_local CountAtEnd t_countAtEnd;

} // namespace

void U_ThreadCountCpuAtEnd() {
    t_countAtEnd.armed = true;
}

int U_ThreadSetEndedCpuFile(const char* path) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (path == nullptr || *path == '\0') {
        table.file[0] = '\0';
        return 0;
    }
    const int ret = U_BoardPath(table.file, sizeof table.file, path);
    if (ret != 0) {
        table.file[0] = '\0';
        return ret;
    }
    // At once, so that the file left by an earlier run of the process is not read as this one's.
    WriteTable(table);
    return 0;
}

size_t U_ThreadGetEndedCpu(U_ThreadEndedCpu* out, size_t max) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const size_t count = CountOf(table);
    for (size_t i = 0; i < count && i < max && out != nullptr; ++i)
        out[i] = At(table, i);
    return count;
}
