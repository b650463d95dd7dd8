// A fake GPIO class for the foundation's inputs and relay, which are templates over the GPIO
// class: the line's files under the sandbox root ("/sys/class/gpio/gpio<N>/value" and "edge"), as
// the kernel keeps them, plus a record of every operation with its time on the monotonic clock,
// so that a test sees the pulses a relay gives and the edges a counter asks for. Header-only.
#pragma once

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

struct GpioOp {
    uint64_t tickMs; // U_GetTickCount64 when it happened
    int gpio;
    std::string op; // "make", "get", "set", "edge", "open"
    int value;      // the level got or set; for "make" the level asked; for "edge" rising*2+falling
    std::string label;
    bool input;
};

// The operations of every line made while it was the current recorder, in order; shared with the
// lines.
class GpioRecorder {
public:
    void Add(GpioOp op) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ops.push_back(std::move(op));
    }
    std::vector<GpioOp> Ops() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ops;
    }
    // The operations of one kind.
    std::vector<GpioOp> Ops(const std::string& kind) const {
        std::vector<GpioOp> out;
        for (const GpioOp& op : Ops())
            if (op.op == kind)
                out.push_back(op);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ops.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<GpioOp> m_ops;
};

class SandboxGpio {
public:
    // An output gets its level written unless its value file exists already (a line that is
    // already an output keeps its level); an input's value file is what the test puts there. The
    // line reports to the recorder current when it is made.
    SandboxGpio(int number, const std::string& label, bool input, int level)
        : m_number(number), m_label(label), m_recorder(CurrentRecorder()) {
        std::filesystem::create_directories(U_BoardPath(LineDir(number)));
        if (!input && !std::filesystem::exists(ValuePath(number)))
            WriteFile(ValuePath(number), level != 0 ? "1\n" : "0\n");
        Record("make", level, input);
    }
    SandboxGpio(const SandboxGpio&) = delete;
    SandboxGpio& operator=(const SandboxGpio&) = delete;

    int DoGetValue() {
        int value = ReadLevel(m_number);
        Record("get", value);
        return value;
    }
    void DoSetValue(int value) {
        WriteFile(ValuePath(m_number), value != 0 ? "1\n" : "0\n");
        Record("set", value);
    }
    void DoSetEdge(bool rising, bool falling) {
        WriteFile(U_BoardPath(LineDir(m_number) + "/edge"),
                  rising ? (falling ? "both" : "rising") : (falling ? "falling" : "none"));
        Record("edge", (rising ? 2 : 0) + (falling ? 1 : 0));
    }
    int DoOpenEdge() {
        Record("open", 0);
        return open(ValuePath(m_number).c_str(), O_RDONLY | O_CLOEXEC);
    }

    // The recorder of the lines made from now on; null records nothing.
    static void SetRecorder(std::shared_ptr<GpioRecorder> recorder) {
        std::lock_guard<std::mutex> lock(s_recorderMutex);
        s_recorder = std::move(recorder);
    }

    // What the kernel does when the line's level changes.
    static void SetLevel(int number, int value) {
        std::filesystem::create_directories(U_BoardPath(LineDir(number)));
        WriteFile(ValuePath(number), value != 0 ? "1\n" : "0\n");
    }
    static int ReadLevel(int number) {
        int fd = open(ValuePath(number).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        char buf[16] = {};
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        return n > 0 ? static_cast<int>(strtol(buf, nullptr, 10)) : 0;
    }
    static std::string ValuePath(int number) { return U_BoardPath(LineDir(number) + "/value"); }

private:
    static std::string LineDir(int number) { return "/sys/class/gpio/gpio" + std::to_string(number); }
    // Rewrites the file in place, as sysfs does: a descriptor opened earlier reads the new text.
    static void WriteFile(const std::string& path, const std::string& text) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ssize_t n = write(fd, text.data(), text.size());
        (void)n;
        close(fd);
    }
    static std::shared_ptr<GpioRecorder> CurrentRecorder() {
        std::lock_guard<std::mutex> lock(s_recorderMutex);
        return s_recorder;
    }
    void Record(const char* op, int value, bool input = false) {
        if (m_recorder)
            m_recorder->Add({U_GetTickCount64(), m_number, op, value, m_label, input});
    }

    int m_number;
    std::string m_label;
    std::shared_ptr<GpioRecorder> m_recorder;

    static inline std::mutex s_recorderMutex;
    static inline std::shared_ptr<GpioRecorder> s_recorder;
};

// Makes a recorder current for the lines made during its scope.
class ScopedGpioRecorder {
public:
    ScopedGpioRecorder() { SandboxGpio::SetRecorder(m_recorder); }
    ~ScopedGpioRecorder() { SandboxGpio::SetRecorder(nullptr); }
    ScopedGpioRecorder(const ScopedGpioRecorder&) = delete;
    ScopedGpioRecorder& operator=(const ScopedGpioRecorder&) = delete;

    GpioRecorder* operator->() const { return m_recorder.get(); }

private:
    std::shared_ptr<GpioRecorder> m_recorder = std::make_shared<GpioRecorder>();
};

} // namespace tolmtest
