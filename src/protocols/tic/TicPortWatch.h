// The board directories where the TIC port can appear, watched with inotify, so that the TIC layer
// with no port sleeps until one may have come instead of looking for it on a timer.
//
// Each directory is a board path with the names in it that may change the port ("/dev": "tic0",
// "ttyUSB0" ...). A directory that does not exist yet is watched through its deepest existing
// parent, for the one name on the way to it; when that name comes, or a watched directory goes,
// the watches are set again. A directory whose parent is renamed is followed by the kernel to its
// new place and says nothing: that change waits for the layer's long idle bound.
//
// When the directories cannot be watched (no inotify instance or watch left), `watching` is false
// and the layer must look for its port on a timer; the watches are tried again after
// kRetryMs. The failure is logged when it starts and the return when it ends.
//
// The layer's thread alone uses the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct inotify_event;

namespace tic {

class TicPortWatch {
public:
    struct Directory {
        std::string boardPath;
        std::vector<std::string> names;
    };
    // How long after a failure to watch the directories they are tried again.
    static constexpr uint64_t kRetryMs = 60000;

    TicPortWatch(int logModule, std::vector<Directory> directories);
    ~TicPortWatch();
    TicPortWatch(const TicPortWatch&) = delete;
    TicPortWatch& operator=(const TicPortWatch&) = delete;

    // Reads the pending events and sets the watches (again) when there are none yet or an event
    // asked for it. Called before the port is looked for: a change after this call is an event of
    // handle().
    void refresh();
    // Readable when an event is pending; -1 when nothing is watched.
    int handle() const { return m_fd; }
    // True when every directory is watched, itself or through a parent.
    bool watching() const { return m_watching; }
    // Reads the pending events. True when one of them may change the port: a name that matters came
    // or went, a watched directory came or went, or the kernel lost events.
    bool consume();

private:
    struct Watch {
        int wd;
        // Whether it watches the directory itself (else a parent, for the one name on the way).
        bool itself;
        // The directory of m_directories it stands for.
        size_t directory;
        // For a parent: the name on the way to the directory.
        std::string wayName;
    };
    // Starts a new inotify instance and watches every directory; failures are logged.
    void arm();
    // Adds the watch of m_directories[index] or of its deepest existing parent. False, with why in
    // `failure`, when neither can be watched.
    bool watch(size_t index, std::string& failure);
    void close();
    // Whether the event may change the port; notes when the watches must be set again.
    bool seen(const struct inotify_event& event);

    const unsigned m_logModule;
    const std::vector<Directory> m_directories;
    int m_fd = -1;
    std::vector<Watch> m_watches;
    bool m_watching = false;
    bool m_rearm = true;
    // Why the last attempt failed ("" after a success) and when (U_GetTickCount64) to try again.
    std::string m_failure;
    uint64_t m_nextAttemptTick = 0;
};

} // namespace tic
