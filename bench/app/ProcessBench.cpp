// The whole process on a sandbox board (scripts/run-board --layout-only), its Modbus TCP devices
// served by one tolm-sim slave on loopback, each beside a bare process measured in the same run:
//
// - resident memory of tolmd with 100 devices, once every device has been read, beside a bare
//   process (/bin/sleep); and its memory sampled every 0.2 s over whole minutes once the board
//   sends its transfers to both servers (a transfer file to the FTP server and an MQTT connection
//   each minute, as make run does): the peak of its anonymous part, which every minute's transfer
//   raises for a few seconds, beside the goal of 6 MiB, with the steady figure between transfers
//   (bench/app/board-memory samples a whole hour the same way; the file-backed part is what the
//   host's page cache leaves resident, and falls as the host runs short of memory);
// - idle CPU with 100 devices at 60 s periods over a 10 s window once every device has been read,
//   beside a bare process that wakes every second and does nothing else, and one that wakes every
//   10 ms (the rest of the loops);
// - the one-second cycle with 500 devices at 1 s periods (CPU per second over a 10 s window),
//   beside a bare libmodbus poller reading the same registers of the same 500 devices each second.
//
// CPU is the process's CPU-time clock (clock_getcpuclockid): the run time the kernel accounted to
// every thread the process ran in the window, those born and ended inside it included, in
// nanoseconds; the figure of /proc/<pid>/stat (utime + stime, in clock ticks) is printed beside
// it. Memory is in MiB (1024 * 1024 bytes). Each side reports its figure as its manual time, in
// milliseconds (a MiB of memory shows as a millisecond), so that "speed vs <reference>" is the
// reference's figure over ours (more than 1: tolmd takes less).
//
// The families run one after the other, in the order they are registered here unless
// --tolm_family_order says reverse or shuffled:<seed>; a board or loop kept over a family's
// repetitions ends with the family (Ratio.h, "Families apart").
//
// Each measure is printed as soon as it is taken ("measured <benchmark>: <counters>"), before the
// tables and the speeds, which come once every repetition is done. Stopped before its end (SIGTERM,
// SIGINT, SIGHUP, its parent gone), the program ends its boards and every process it started and
// removes their folders (StopOnSignal.h); bench/app/stop-check shows it.
#include "app/StopOnSignal.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"
#include "support/TempDir.h"
#include "support/sim/ModbusSlaveSim.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using tolmtest::TempDir;

// Stopped before its end, the program ends its boards and processes and removes their folders.
const tolmbench::StopOnSignal s_stopOnSignal;

// Each family runs on its own, and what it set up (a board, a bare loop) ends with it: no figure is
// taken beside the boards and loops of another family (Ratio.h, "Families apart").
TOLM_BENCH_FAMILIES_APART();

// The goal of the process's own (anonymous) memory with 100 devices and both servers.
constexpr double kAnonGoalMiB = 6.0;
constexpr auto kCpuWindow = std::chrono::seconds(10);
constexpr auto kStartLimit = std::chrono::seconds(90);

// A folder of the benchmark's in the temporary folder, removed with everything in it at its end,
// or by the stop (StopOnSignal.h) when the program is stopped before.
class Folder : public TempDir {
public:
    Folder() : TempDir(tolmbench::FolderPrefix()) {}
};

// A child process, killed and reaped by the destructor. It is ended too when this program is
// stopped (StopOnSignal.h), and should this program end without stopping it.
class Child {
public:
    // `args[0]` run with this program's environment and `env` added, in `dir` (when not empty),
    // its output and errors to the file `out`.
    Child(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env,
          const std::string& out) {
        // Everything the child uses is made before the fork: it then runs async-signal-safe calls only.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& arg : copy)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> envCopy = env;
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            envp.push_back(*e);
        for (std::string& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The child reports a failed start through the pipe, which its program's start closes.
        int failed[2];
        if (pipe2(failed, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot start " + args[0] + ": no pipe");
        const pid_t parent = getpid();
        {
            std::lock_guard<std::mutex> gate(tolmbench::StopGate());
            m_pid = fork();
            if (m_pid == 0) {
                tolmbench::BecomeChild(parent);
                close(failed[0]);
                const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
                const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                int err = 0;
                if (in < 0 || output < 0 || dup2(in, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 ||
                    (!dir.empty() && chdir(dir.c_str()) != 0))
                    err = errno;
                else
                    execve(argv[0], argv.data(), envp.data());
                err = err != 0 ? err : errno;
                (void)!write(failed[1], &err, sizeof err);
                _exit(127);
            }
        }
        close(failed[1]);
        if (m_pid < 0) {
            close(failed[0]);
            throw std::runtime_error("cannot start " + args[0] + ": fork failed");
        }
        int err = 0;
        ssize_t got = 0;
        while ((got = read(failed[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        close(failed[0]);
        if (got > 0) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(err));
        }
    }
    // A child of our own that runs `body` and exits.
    template <class Body> explicit Child(Body body) {
        const pid_t parent = getpid();
        std::lock_guard<std::mutex> gate(tolmbench::StopGate());
        m_pid = fork();
        if (m_pid == 0) {
            tolmbench::BecomeChild(parent);
            body();
            _exit(0);
        }
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether the child has ended (it is reaped then).
    bool ended() {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }
    // Until the child ends; its status as waitpid gives it (-1 when it was not there to wait for).
    int wait() {
        int status = -1;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) != m_pid)
            status = -1;
        m_pid = -1;
        return status;
    }
    void stop() {
        std::lock_guard<std::mutex> gate(tolmbench::StopGate());
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            const pid_t reaped = waitpid(m_pid, nullptr, WNOHANG);
            if (reaped == m_pid || (reaped < 0 && errno == ECHILD)) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/<pid>/status in kB ("VmRSS", "RssAnon", "RssFile"; the kernel's kB are 1024
// bytes), in MiB (1024 * 1024 bytes).
double StatusMiB(pid_t pid, const std::string& field) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}
double RssMiB(pid_t pid) {
    return StatusMiB(pid, "VmRSS");
}

// CPU time of the whole process, in nanoseconds: every thread it has run, the threads that have
// ended included (its CPU-time clock, the figure behind utime + stime of /proc/<pid>/stat to the
// nanosecond). A sum over the threads listed in /proc/<pid>/task would miss a thread born and
// ended between two readings, and lose one that ended after the first.
double CpuNs(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        throw std::runtime_error("no CPU-time clock for process " + std::to_string(pid));
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// One thread of a process as its task list shows it.
struct ThreadReading {
    std::string name;
    double runNs = 0;
    double wakes = 0; // voluntary context switches
};

std::map<long, ThreadReading> ReadThreads(pid_t pid) {
    std::map<long, ThreadReading> threads;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadReading reading;
        reading.name = ReadFile(task.path().string() + "/comm");
        while (!reading.name.empty() && reading.name.back() == '\n')
            reading.name.pop_back();
        std::istringstream schedstat(ReadFile(task.path().string() + "/schedstat"));
        if (!(schedstat >> reading.runNs))
            continue; // ended while the list was read
        std::istringstream status(ReadFile(task.path().string() + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                reading.wakes = std::stod(line.substr(line.find(':') + 1));
        threads[std::stol(task.path().filename().string())] = reading;
    }
    return threads;
}

// Run time of each thread alive now (/proc/<pid>/task/*/schedstat), in nanoseconds, by thread id.
std::map<long, double> ThreadRunTimes(pid_t pid) {
    std::map<long, double> times;
    for (const auto& [tid, reading] : ReadThreads(pid))
        times[tid] = reading.runNs;
    return times;
}

// utime + stime of /proc/<pid>/stat, in clock ticks (fields 14 and 15, after the command's
// parenthesis, which may hold spaces).
long StatTicks(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Whether the process runs the program `name` and sleeps (state "S" of /proc/<pid>/stat).
bool Sleeping(pid_t pid, const std::string& name) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return false;
    return stat.substr(open + 1, close - open - 1) == name && stat[close + 2] == 'S';
}

// tolm-sim's Modbus TCP slave on a free loopback port (it prints the port).
class Simulator {
public:
    explicit Simulator(const TempDir& dir)
        : m_out(dir.file("sim.out")), m_child({TOLM_SIM_PROGRAM, "modbus-tcp", "--port", "0"}, "", {}, m_out) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_port == 0 && std::chrono::steady_clock::now() < end) {
            std::istringstream out(ReadFile(m_out));
            if (!(out >> m_port))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_port == 0)
            throw std::runtime_error("tolm-sim did not start");
    }
    int port() const { return m_port; }

private:
    std::string m_out;
    Child m_child;
    int m_port = 0;
};

// A board laid out by run-board with `devices` copies of its seeded device, all read from the
// simulator every `period` seconds, and tolmd running in it until the board goes. Without servers
// the dataset lines stay on the board; with them run-board runs the board as make run does, its
// FTP server and broker taking a transfer each minute.
class Board {
public:
    enum class Servers { NONE, BOTH };

    // The devices are read from tolm-sim, or from the slave at `port` when one is given.
    Board(int devices, int period, Servers servers = Servers::NONE, int port = 0)
        : m_sim(port == 0 ? std::make_unique<Simulator>(m_dir) : nullptr), m_port(port == 0 ? m_sim->port() : port),
          m_devices(devices) {
        const std::string board = m_dir.file("board");
        {
            std::vector<std::string> args{"/bin/bash",   RUN_BOARD_SCRIPT, "--board",        board,          "--tolmd",
                                          TOLMD_PROGRAM, "--sim",          TOLM_SIM_PROGRAM, "--layout-only"};
            if (servers == Servers::NONE)
                args.push_back("--no-servers");
            Child layout(args, "", {}, m_dir.file("layout.out"));
            const int status = layout.wait();
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw std::runtime_error("run-board --layout-only failed: " + ReadFile(m_dir.file("layout.out")));
        }
        std::string list;
        for (int d = 1; d <= devices; ++d) {
            list += std::string(d > 1 ? ",\n" : "") + "{\"daqId\":\"_" + std::to_string(d) + "\",\"name\":\"dev" +
                    std::to_string(d) + "\",\"acqPeriod\":" + std::to_string(period) +
                    ",\"defFileName\":\"simmeter\",\"modbusTCP\":{\"ipAddress\":\"127.0.0.1\",\"port\":" +
                    std::to_string(m_port) + ",\"slave\":1,\"respTimeout\":1000}}";
        }
        m_dir.write("board/work/data/config/devices.json",
                    "{\"cptModified\":1,\"configs\":{\"modbus\":{\"modbusSlaveEnabled\":false,\"devices\":[\n" + list +
                        "]}}}\n");
        m_acq = board + "/work/data/acq1";
        m_ftpData = board + "/ftp/DATA";
        if (servers == Servers::NONE) {
            m_tolmd = std::make_unique<Child>(std::vector<std::string>{TOLMD_PROGRAM}, board + "/work",
                                              std::vector<std::string>{"TOLM_ROOT=" + board + "/root"},
                                              m_dir.file("tolmd.out"));
            m_pid = m_tolmd->pid();
            return;
        }
        // The devices are named apart from run-board's seeded one: they stay on this simulator.
        m_runBoard =
            std::make_unique<Child>(std::vector<std::string>{"/bin/bash", RUN_BOARD_SCRIPT, "--board", board, "--tolmd",
                                                             TOLMD_PROGRAM, "--sim", TOLM_SIM_PROGRAM},
                                    "", std::vector<std::string>{}, m_dir.file("run-board.out"));
        const std::string pidFile = board + "/root/var/run/app.pid";
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (m_pid <= 0 && std::chrono::steady_clock::now() < end) {
            std::istringstream text(ReadFile(pidFile));
            if (!(text >> m_pid) || !std::filesystem::exists("/proc/" + std::to_string(m_pid)))
                m_pid = 0;
            if (m_pid <= 0 && m_runBoard->ended())
                throw std::runtime_error("run-board ended: " + ReadFile(m_dir.file("run-board.out")));
            if (m_pid <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_pid <= 0)
            throw std::runtime_error("tolmd did not start within the start limit");
    }
    // run-board waits for tolmd, which a terminal's Ctrl-C would stop: here it is told.
    ~Board() {
        if (m_runBoard && !m_runBoard->ended())
            kill(m_pid, SIGTERM);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }

    // Until every device has a dataset file: each has been read once.
    void waitAllRead() const {
        waitFiles(m_acq, m_devices, kStartLimit, "not every device was read within the start limit");
    }

    // Until `count` transfer files have reached the FTP server (one a minute).
    void waitTransfers(int count) const {
        waitFiles(m_ftpData, count, std::chrono::minutes(count + 2),
                  "the transfers did not reach the FTP server in time");
    }

    // The transfer files that have reached the FTP server so far.
    int transfers() const { return CountFiles(m_ftpData); }

private:
    static int CountFiles(const std::string& dir) {
        int files = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir, ec))
            ++files;
        return files;
    }

    void waitFiles(const std::string& dir, int count, std::chrono::seconds limit, const char* late) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (CountFiles(dir) >= count)
                return;
            // tolmd is this process's child only without servers; run-board's otherwise.
            const bool ended = m_tolmd ? waitpid(m_pid, nullptr, WNOHANG) == m_pid
                                       : !std::filesystem::exists("/proc/" + std::to_string(m_pid));
            if (ended)
                throw std::runtime_error("tolmd ended: " +
                                         ReadFile(m_dir.file(m_tolmd ? "tolmd.out" : "run-board.out")));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error(late);
    }

    Folder m_dir;
    std::unique_ptr<Simulator> m_sim;
    int m_port;
    int m_devices;
    std::string m_acq;
    std::string m_ftpData;
    std::unique_ptr<Child> m_tolmd;
    std::unique_ptr<Child> m_runBoard;
    pid_t m_pid = 0;
};

// CPU of the process over the window, in seconds; the stat ticks of the window as a counter.
// Voluntary context switches of every thread: how often the process went to sleep and woke.
double Wakes(pid_t pid) {
    double wakes = 0;
    for (const auto& [tid, reading] : ReadThreads(pid))
        wakes += reading.wakes;
    return wakes;
}

double CpuOverWindow(benchmark::State& state, pid_t pid) {
    const double ns = CpuNs(pid);
    const long ticks = StatTicks(pid);
    const double wakes = Wakes(pid);
    std::this_thread::sleep_for(kCpuWindow);
    const double cpu = (CpuNs(pid) - ns) / 1e9;
    const double window = static_cast<double>(kCpuWindow.count());
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / window;
    state.counters["stat_ticks"] = static_cast<double>(StatTicks(pid) - ticks);
    // On a virtual machine a wake-up alone costs a couple of hundred microseconds: the wakes tell
    // how much of the figure is sleeping and waking rather than work.
    state.counters["wakes_per_s"] = (Wakes(pid) - wakes) / window;
    return cpu;
}

// Each figure is one measure of a whole board or process, taken three times.
void OneMeasure(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}

// Prints one measure as soon as it is taken, "measured <name>: <counter> <value>, ...", with the
// speed of a side beside its reference when the benchmark measured both: the table of a benchmark
// comes once all its repetitions are done, shuffled among the others', and a run stopped before
// its end keeps what it measured.
void PrintMeasured(const benchmark::State& state, const std::string& name) {
    std::string line = "measured " + name + ":";
    char text[160];
    for (const auto& [counter, value] : state.counters) {
        std::snprintf(text, sizeof text, "%s %s %.4g", line.back() == ':' ? "" : ",", counter.c_str(), value.value);
        line += text;
    }
    const auto subject = state.counters.find("subject"), reference = state.counters.find("reference");
    if (subject != state.counters.end() && reference != state.counters.end() && subject->second.value > 0) {
        std::snprintf(text, sizeof text, "; speed vs its reference %.2f x",
                      reference->second.value / subject->second.value);
        line += text;
    }
    // Not once a stop has begun: its figure may have been taken while the stop ended its processes.
    std::lock_guard<std::mutex> gate(tolmbench::StopGate());
    std::printf("%s\n", line.c_str());
}

void MeasureRss(benchmark::State& state, pid_t pid) {
    const double rss = RssMiB(pid);
    state.counters["rss_MiB"] = rss;
    // Most of the figure is pages of the program and its libraries, which the kernel shares
    // with other processes and can drop; the process's own memory is the anonymous part.
    state.counters["anon_MiB"] = StatusMiB(pid, "RssAnon");
    state.counters["file_MiB"] = StatusMiB(pid, "RssFile");
    state.SetIterationTime(rss / 1000.0);
}

void BM_TolmdRss(benchmark::State& state) {
    for (auto _ : state) {
        Board board(static_cast<int>(state.range(0)), 60);
        board.waitAllRead();
        MeasureRss(state, board.pid());
        PrintMeasured(state, "BM_TolmdRss/devices:" + std::to_string(state.range(0)));
    }
}
BENCHMARK(BM_TolmdRss)->ArgName("devices")->Arg(100)->Apply(OneMeasure);

// The floor of tolmd's resident memory: a program that does nothing (sleep) with every library
// mapped into `pid` loaded into it, as a program linked against them would have them; its
// resident and anonymous MiB as counters.
void MeasureLibraryFloor(benchmark::State& state, pid_t pid, const TempDir& dir) {
    std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<std::string> libraries;
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find('/');
        if (path == std::string::npos || line.find(".so", path) == std::string::npos ||
            line.find("/ld-linux", path) != std::string::npos)
            continue;
        const std::string library = line.substr(path);
        if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
            libraries.push_back(library);
    }
    std::string preload;
    for (const std::string& library : libraries)
        preload += (preload.empty() ? "" : ":") + library;
    Child sleeper({"/bin/sleep", "1000"}, "", {"LD_PRELOAD=" + preload}, dir.file("floor.out"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Sleeping(sleeper.pid(), "sleep") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.counters["floor_rss_MiB"] = RssMiB(sleeper.pid());
    state.counters["floor_anon_MiB"] = StatusMiB(sleeper.pid(), "RssAnon");
    state.counters["floor_libraries"] = static_cast<double>(libraries.size());
}

// How often the memory of a board is sampled: a transfer raises the anonymous part for a few
// seconds, which one sample a minute (or one at a given moment) mostly misses.
constexpr auto kMemorySampleEvery = std::chrono::milliseconds(200);

// The resident and anonymous memory of a process sampled every kMemorySampleEvery over a span.
struct MemorySamples {
    std::vector<double> rssMiB, anonMiB;
    double longestGapS = 0; // between two samples: what "every 0.2 s" held to on a loaded machine

    static double Peak(const std::vector<double>& mib) { return *std::max_element(mib.begin(), mib.end()); }
    // The median: the figure between transfers, which take a few seconds of each minute.
    static double Steady(std::vector<double> mib) {
        std::sort(mib.begin(), mib.end());
        return mib.size() % 2 != 0 ? mib[mib.size() / 2] : (mib[mib.size() / 2 - 1] + mib[mib.size() / 2]) / 2;
    }
};

MemorySamples SampleMemory(pid_t pid, std::chrono::seconds span) {
    MemorySamples samples;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (auto next = start; next < start + span; next += kMemorySampleEvery) {
        std::this_thread::sleep_until(next);
        const auto now = std::chrono::steady_clock::now();
        samples.longestGapS = std::max(samples.longestGapS, std::chrono::duration<double>(now - last).count());
        last = now;
        samples.rssMiB.push_back(RssMiB(pid));
        samples.anonMiB.push_back(StatusMiB(pid, "RssAnon"));
    }
    return samples;
}

// The board's memory over whole minutes once it sends its transfers (each minute holding one
// transfer to each server), sampled every 0.2 s: the peak of the anonymous part (the process's
// own memory) against its goal of 6 MiB as a pair, the steady figure between transfers, the
// resident figures, and the floor of the same libraries in a program doing nothing.
void BM_TolmdRssAfterTransfers(benchmark::State& state) {
    Folder dir;
    const auto span = std::chrono::minutes(state.range(1));
    for (auto _ : state) {
        Board board(static_cast<int>(state.range(0)), 60, Board::Servers::BOTH);
        // Not waitAllRead: a transfer takes the dataset files away. Every device has been read
        // long before the first transfer leaves; from then on each minute holds one of each. The
        // window opens half a minute after one, so that each of its minutes holds a transfer
        // whole, the memory it raises and gives back included.
        board.waitTransfers(1);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const int before = board.transfers();
        const MemorySamples samples = SampleMemory(board.pid(), span);
        const double anonPeak = MemorySamples::Peak(samples.anonMiB);
        state.counters["anon_peak_MiB"] = anonPeak;
        state.counters["anon_steady_MiB"] = MemorySamples::Steady(samples.anonMiB);
        state.counters["rss_peak_MiB"] = MemorySamples::Peak(samples.rssMiB);
        state.counters["rss_steady_MiB"] = MemorySamples::Steady(samples.rssMiB);
        state.counters["file_MiB"] = StatusMiB(board.pid(), "RssFile");
        state.counters["samples"] = static_cast<double>(samples.anonMiB.size());
        state.counters["longest_gap_s"] = samples.longestGapS;
        state.counters["transfers"] = static_cast<double>(board.transfers() - before);
        state.SetIterationTime(anonPeak / 1000.0);
        tolmbench::RecordPair(state, anonPeak / 1000.0, kAnonGoalMiB / 1000.0);
        MeasureLibraryFloor(state, board.pid(), dir);
        PrintMeasured(state, "BM_TolmdRssAfterTransfers/devices:" + std::to_string(state.range(0)) +
                                 "/minutes:" + std::to_string(state.range(1)));
    }
}
BENCHMARK(BM_TolmdRssAfterTransfers)->ArgNames({"devices", "minutes"})->Args({100, 3})->Apply(OneMeasure);

void BM_BareProcessRss(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        Child sleeper({"/bin/sleep", "1000"}, "", {}, dir.file("sleep.out"));
        // Until sleep runs its own image, not the benchmark's copy, and has gone to sleep (its
        // pages touched, as tolmd's are once every device was read).
        while (!Sleeping(sleeper.pid(), "sleep"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double rss = RssMiB(sleeper.pid());
        state.counters["rss_MiB"] = rss;
        state.SetIterationTime(rss / 1000.0);
        PrintMeasured(state, "BM_BareProcessRss");
    }
}
BENCHMARK(BM_BareProcessRss)->Apply(OneMeasure);

TOLM_BENCH_RATIO("BM_TolmdRss/devices:100", "BM_BareProcessRss",
                 "resident memory of tolmd with 100 devices beside a bare process (/bin/sleep)");
TOLM_BENCH_PAIRED_RATIO("BM_TolmdRssAfterTransfers/devices:100/minutes:3", "the goal of 6 MiB",
                        "anonymous memory of tolmd with 100 devices at its peak over 3 whole minutes of transfers to "
                        "both servers, sampled every 0.2 s, beside the goal of 6 MiB (1 or more: within it)",
                        1.0);

// tolmd's CPU over the window once every device of the board was read, the devices being read
// every `periodS` seconds.
void TolmdCpuOverWindow(benchmark::State& state, int periodS, const std::string& name) {
    for (auto _ : state) {
        Board board(static_cast<int>(state.range(0)), periodS);
        board.waitAllRead();
        state.SetIterationTime(CpuOverWindow(state, board.pid()));
        PrintMeasured(state, name + "/devices:" + std::to_string(state.range(0)));
    }
}

void BM_TolmdIdleCpu(benchmark::State& state) {
    TolmdCpuOverWindow(state, 60, "BM_TolmdIdleCpu");
}
BENCHMARK(BM_TolmdIdleCpu)->ArgName("devices")->Arg(100)->Apply(OneMeasure);

// A process that wakes every second and does nothing else.
void BM_BareOneSecondWakeCpu(benchmark::State& state) {
    for (auto _ : state) {
        Child sleeper([] {
            for (;;) {
                timespec second{1, 0};
                nanosleep(&second, nullptr);
            }
        });
        state.SetIterationTime(CpuOverWindow(state, sleeper.pid()));
        PrintMeasured(state, "BM_BareOneSecondWakeCpu");
    }
}
BENCHMARK(BM_BareOneSecondWakeCpu)->Apply(OneMeasure);

// A process that wakes every 10 ms and does nothing else: the floor one loop resting 10 ms between
// turns (the Modbus TCP pending-frame loop, the I/O loop) costs on this machine, whatever it does.
void BM_BareTenMsWakeCpu(benchmark::State& state) {
    for (auto _ : state) {
        Child sleeper([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        state.SetIterationTime(CpuOverWindow(state, sleeper.pid()));
        PrintMeasured(state, "BM_BareTenMsWakeCpu");
    }
}
BENCHMARK(BM_BareTenMsWakeCpu)->Apply(OneMeasure);

TOLM_BENCH_RATIO("BM_TolmdIdleCpu/devices:100", "BM_BareOneSecondWakeCpu",
                 "idle CPU of tolmd with 100 devices at 60 s periods beside a bare process waking every second");
TOLM_BENCH_RATIO("BM_TolmdIdleCpu/devices:100", "BM_BareTenMsWakeCpu",
                 "idle CPU of tolmd with 100 devices at 60 s periods beside a bare process waking every 10 ms (the "
                 "floor of one loop resting 10 ms)");

void BM_TolmdOneSecondCycle(benchmark::State& state) {
    TolmdCpuOverWindow(state, 1, "BM_TolmdOneSecondCycle");
}
BENCHMARK(BM_TolmdOneSecondCycle)->ArgName("devices")->Arg(500)->Apply(OneMeasure);

// The same reads without anything around them: one libmodbus connection per device, the seeded
// device's registers (holding registers 1 to 2 and 100) read from each once a second.
void BM_BareLibmodbusPoll(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Folder dir;
    Simulator sim(dir);
    const int port = sim.port();
    for (auto _ : state) {
        int ready[2];
        if (pipe(ready) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        Child poller([devices, port, &ready] {
            close(ready[0]);
            std::vector<modbus_t*> links;
            for (int d = 0; d < devices; ++d) {
                modbus_t* link = modbus_new_tcp("127.0.0.1", port);
                modbus_set_slave(link, 1);
                // The simulator accepts one connection per turn of its loop: a burst of 500 waits
                // in its listen queue longer than libmodbus's default half second.
                modbus_set_response_timeout(link, 5, 0);
                int tries = 0;
                while (modbus_connect(link) != 0 && ++tries < 5)
                    modbus_close(link);
                if (tries == 5) {
                    std::fprintf(stderr, "bare poller: connection %d: %s\n", d, modbus_strerror(errno));
                    _exit(1);
                }
                links.push_back(link);
            }
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            // Connected: the parent measures from now on.
            (void)!write(ready[1], "r", 1);
            for (;;) {
                uint16_t registers[2];
                for (modbus_t* link : links) {
                    modbus_read_registers(link, 1, 2, registers);
                    modbus_read_registers(link, 100, 1, registers);
                }
                next.tv_sec += 1;
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
        // The simulator takes a burst of connections slowly (its listen queue is short): the
        // window opens once every connection is made and the first rounds are read.
        close(ready[1]);
        pollfd connected{ready[0], POLLIN, 0};
        const bool allConnected = poll(&connected, 1, 90000) == 1 && (connected.revents & POLLIN) != 0;
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (!allConnected || poller.ended()) {
            state.SkipWithError("the bare poller ended");
            break;
        }
        state.SetIterationTime(CpuOverWindow(state, poller.pid()));
        PrintMeasured(state, "BM_BareLibmodbusPoll/devices:" + std::to_string(devices));
    }
}
BENCHMARK(BM_BareLibmodbusPoll)->ArgName("devices")->Arg(500)->Apply(OneMeasure);

TOLM_BENCH_RATIO("BM_TolmdOneSecondCycle/devices:500", "BM_BareLibmodbusPoll/devices:500",
                 "CPU of tolmd's one-second cycle with 500 devices beside a bare libmodbus poller of the same "
                 "registers");

} // namespace

namespace {

// ---- the cost of one polled request ----------------------------------------------------------
//
// tolmd's Modbus TCP polling makes one request per turn of its loop and rests 10 ms after each.
// Its threads' CPU per request is set beside a bare libmodbus loop making the requests of the
// seeded device (holding registers 1 to 2, then 100) with the same 10 ms rest, each side to a
// slave of its own that counts the requests it is sent. The two are measured over windows taken
// in turns, the side that goes first alternating; what both pay for waking is in both figures.
//
// On the virtual machine the figures were taken on, what tolmd pays beyond the bare loop follows
// the code and data a request touches after each rest, not the instructions it runs: 20 us of
// busy work in a loop making tolmd's system calls costs 20 us, while a quarter fewer instructions
// in tolmd's request (11,250 to 8,300) moved the figure less than its spread, and so did leaving
// out the recording of a pass altogether, laying the request's functions out together, or
// optimising for size; the number of devices (1, 10 or 100) changed nothing. A build whose polled
// exchange was four system calls on the open socket, with no decoding and no recording (the turn,
// the loan and the rest kept), measured 0.94 to 0.97 x; of what the full request adds to that, the
// decoding of the reply took about two fifths, the recording of the pass a third and the engine's
// exchange a fifth. tolmd itself measured 0.72 to 0.84 x across runs, with the cores it was given
// and what ran beside it. Run by this benchmark on a quiet machine, the same builds gave: tolmd
// 0.75 to 0.80 x; with no decoding and no recording, the engine's exchange kept, 0.87 to 0.89 x;
// with the four-call exchange as well, 0.91 to 0.93 x; leaving out any one part of the decoding
// and the recording (the scale factors' memory, the status report, the data device's update) moved
// the figure less than its spread.
//
// The wake itself costs tolmd no more than the loop. Both threads measured at once beside each
// other on a loaded machine (load 4 to 15): two wakes per request on each side (the reply, the end
// of the rest), no futex, no page fault, as many migrations, the same affinity and policy, and
// three system calls per request against the loop's eight. cpu-clock samples put as many in the
// kernel for tolmd as for the loop (1006 and 1003 over 40 s), and so do the ticks of /proc (36
// and 39 of system time); what tolmd pays beyond is its own code after each wake (991 samples in
// user space against 286, 23 ticks against 7), spread over some 170 functions none of which takes
// 2 % of the thread: the first touch of code and data the rest let go cold. A bare loop touching 30
// or 100 cold lines more per request paid 0.2 to 0.4 us for each. Laying the polling thread's
// functions out first, on some 11 pages instead of 25, moved the figure less than its spread.
//
// The line is a figure beside its reference, with no goal of its own: what a plant pays is the
// whole process, measured below.

constexpr int kRequestCostDevices = 100;
constexpr auto kRequestCostWindow = std::chrono::seconds(2);
constexpr int kRequestCostTurns = 2;

// Run time of the threads of `pid` named `name` (/proc/<pid>/task/*/comm), in nanoseconds.
double ThreadsCpuNs(pid_t pid, const std::string& name) {
    double ns = 0;
    for (const auto& [tid, reading] : ReadThreads(pid))
        if (reading.name == name)
            ns += reading.runNs;
    return ns;
}

// The CPU seconds per request `cpuNs` spent over a window in which `slave` was sent requests.
template <class Cpu> double CpuPerRequest(Cpu&& cpuNs, const tolmsim::ModbusSlaveSim& slave) {
    const double ns = cpuNs();
    const int requests = slave.requests();
    std::this_thread::sleep_for(kRequestCostWindow);
    const int made = slave.requests() - requests;
    if (made <= 0)
        throw std::runtime_error("no request reached the slave over the window");
    return (cpuNs() - ns) / 1e9 / made;
}

// A bare libmodbus loop making tolmd's two requests with the same 10 ms rest to the slave on
// `port`, once it has made its first requests.
std::unique_ptr<Child> StartBareLoop(int port, tolmsim::ModbusSlaveSim& slave) {
    auto bare = std::make_unique<Child>([port] {
        modbus_t* link = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(link, 1);
        modbus_set_response_timeout(link, 1, 0);
        if (modbus_connect(link) != 0)
            _exit(1);
        uint16_t registers[2];
        for (;;) {
            modbus_read_registers(link, 1, 2, registers);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            modbus_read_registers(link, 100, 1, registers);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Until the bare loop has made its first requests.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slave.requests() < 10 && std::chrono::steady_clock::now() < end && !bare->ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (slave.requests() < 10)
        throw std::runtime_error("the bare libmodbus loop made no request");
    return bare;
}

// tolmd with 100 devices at 60 s periods read from a slave that counts its requests, and a bare
// libmodbus loop reading a slave of its own, started once the board is in its steady state (every
// device read, or with servers its first exchange of each made).
// A bare loop and the slave it reads, which counts its requests.
struct BareLoop {
    BareLoop() : loop(StartBareLoop(slave.startTcp(), slave)) {}
    pid_t pid() const { return loop->pid(); }
    tolmsim::ModbusSlaveSim slave{1};
    std::unique_ptr<Child> loop;
};

struct BoardBesideBareLoop {
    explicit BoardBesideBareLoop(Board::Servers servers) {
        board = std::make_unique<Board>(kRequestCostDevices, 60, servers, tolmdSlave.startTcp());
        if (servers == Board::Servers::NONE)
            board->waitAllRead();
        else
            board->waitTransfers(1); // from then on every minute holds one exchange of each server
        bare = std::make_unique<BareLoop>();
    }
    tolmsim::ModbusSlaveSim tolmdSlave{1};
    std::unique_ptr<Board> board;
    std::unique_ptr<BareLoop> bare;
};

void BM_TolmdPolledRequestCpu(benchmark::State& state) {
    static tolmbench::FamilySetup<BoardBesideBareLoop> s_setup;
    BoardBesideBareLoop& setup = s_setup.get(Board::Servers::NONE);
    const pid_t tolmd = setup.board->pid();
    const pid_t bare = setup.bare->pid();
    int tolmdRequests = 0;
    tolmbench::RunInterleaved(
        state, kRequestCostTurns,
        [&] {
            const int before = setup.tolmdSlave.requests();
            // The polling thread and its pending-frame sibling (idle here) carry the layer's name.
            const double perRequest =
                CpuPerRequest([tolmd] { return ThreadsCpuNs(tolmd, "ModbusTCP"); }, setup.tolmdSlave);
            tolmdRequests += setup.tolmdSlave.requests() - before;
            return perRequest;
        },
        [&] { return CpuPerRequest([bare] { return CpuNs(bare); }, setup.bare->slave); });
    const double window = static_cast<double>(kRequestCostWindow.count()) * kRequestCostTurns;
    state.counters["tolmd_requests_per_s"] = tolmdRequests / window;
    state.counters["tolmd_us_per_request"] =
        benchmark::Counter(state.counters["subject"].value * 1e6 / kRequestCostTurns);
    state.counters["bare_us_per_request"] =
        benchmark::Counter(state.counters["reference"].value * 1e6 / kRequestCostTurns);
    PrintMeasured(state, "BM_TolmdPolledRequestCpu");
}
BENCHMARK(BM_TolmdPolledRequestCpu)->Iterations(1)->Repetitions(9)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_TolmdPolledRequestCpu", "a bare libmodbus loop with the same 10 ms rest, interleaved",
                        "CPU per polled Modbus TCP request of tolmd's polling with 100 devices, beside a bare "
                        "libmodbus loop making the same requests with the same rest");

// Two bare loops, each to a slave of its own, in the same turns and windows: how far the figure of
// one polled request moves between two identical loops on this machine, the floor under which
// the line above tells nothing.
struct TwoBareLoops {
    BareLoop first, other;
};

void BM_BareLoopAgainstItselfRequestCpu(benchmark::State& state) {
    static tolmbench::FamilySetup<TwoBareLoops> s_loops;
    TwoBareLoops& loops = s_loops.get();
    tolmbench::RunInterleaved(
        state, kRequestCostTurns,
        [&] { return CpuPerRequest([&] { return CpuNs(loops.other.pid()); }, loops.other.slave); },
        [&] { return CpuPerRequest([&] { return CpuNs(loops.first.pid()); }, loops.first.slave); });
    PrintMeasured(state, "BM_BareLoopAgainstItselfRequestCpu");
}
BENCHMARK(BM_BareLoopAgainstItselfRequestCpu)->Iterations(1)->Repetitions(9)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_BareLoopAgainstItselfRequestCpu", "another bare libmodbus loop, interleaved",
                        "CPU per polled Modbus TCP request of a bare libmodbus loop with the 10 ms rest, beside "
                        "another one in the same turns");

} // namespace

namespace {

// ---- the whole process, exchanging with both servers -------------------------------------------
//
// tolmd with 100 devices read from a slave that counts its requests, at 60 s periods, run as make
// run does with its FTP server and broker, so that a transfer file and an MQTT exchange leave each
// minute; its CPU over five whole minutes (each holding one exchange of each server: they start
// half a minute from the clock's minute turn, where the exchanges come) beside a bare
// libmodbus loop with the same 10 ms rest, measured over the same minutes, and beside the goal of
// 1.5 % of a core. The load of the machine over the minute is printed beside the figures.
//
// Two goals of the same minutes: the whole process within 1.35 times the bare loop, and the rest
// of the process (every thread but the Modbus TCP polling: the exchanges, the central module's
// one-second turn, the other layers, the timers) at most 0.9 ms of CPU per second. Each minute
// also prints every thread of tolmd by name, with its CPU and its wake-ups (voluntary context
// switches) per second, the threads that ended inside the minute included: the task list is read
// every 250 ms, and a thread that ended (one that lived less than 250 ms too) is counted with the
// CPU tolmd read of it at its end, from the table of ended threads it keeps in its run folder;
// what neither sees is the process's CPU-time clock less what they account for.

constexpr auto kExchangeWindow = std::chrono::seconds(60);
constexpr double kExchangeCpuGoal = 0.015;
constexpr double kWholeToBareGoal = 1.35;
constexpr double kRestMsPerSGoal = 0.9;
constexpr auto kThreadSampleEvery = std::chrono::milliseconds(250);

// Five minutes, one a repetition: a median and a worst minute of five tell a board's figure from
// one minute's load, where three left the median to the middle one of them.
void FiveMinutes(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
}

double LoadAverage() {
    std::istringstream load(ReadFile("/proc/loadavg"));
    double oneMinute = 0;
    load >> oneMinute;
    return oneMinute;
}

// The run time of the threads that ended between two readings of ThreadRunTimes, out of the
// process's CPU over the same span (`cpuNs`): what the threads alive at both readings, and those
// born between them and alive at the second, do not account for. Short-lived threads (a transfer,
// a connection) show here; the number of threads born between the readings and still alive at the
// second goes to `born`.
double EndedThreadsNs(const std::map<long, double>& before, const std::map<long, double>& after, double cpuNs,
                      int& born) {
    double accounted = 0;
    born = 0;
    for (const auto& [tid, ns] : after) {
        auto was = before.find(tid);
        if (was == before.end())
            ++born;
        accounted += was == before.end() ? ns : ns - was->second;
    }
    return cpuNs - accounted;
}

// What tolmd counts of its threads that have ended, by name (threads ended, CPU ns), from the
// file it keeps in its board's run folder: each thread's whole CPU, read at its end.
struct EndedByName {
    double threads = 0, runNs = 0;
};

std::map<std::string, EndedByName> ReadEndedThreads(pid_t pid) {
    // The board root is tolmd's TOLM_ROOT.
    const std::string environ = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::string root;
    for (size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
        if (environ.compare(at, 10, "TOLM_ROOT=") == 0)
            root = environ.c_str() + at + 10;
        if (environ.find('\0', at) == std::string::npos)
            break;
    }
    std::map<std::string, EndedByName> ended;
    std::istringstream lines(ReadFile(root + "/var/run/app.threads"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        EndedByName counts;
        if (std::getline(fields, name, '\t') && fields >> counts.threads >> counts.runNs)
            ended[name] = counts;
    }
    return ended;
}

// Every thread of a process over a span: each thread's first and last reading of the task list,
// read every kThreadSampleEvery, and what the process counted of the threads that ended in it.
struct ThreadSpan {
    std::map<long, ThreadReading> first, last;
    std::map<std::string, EndedByName> endedFirst, endedLast;
    std::map<long, ThreadReading> alive; // at the span's end

    // Reads the task list until `end`.
    void follow(pid_t pid, std::chrono::steady_clock::time_point end) {
        endedFirst = ReadEndedThreads(pid);
        first = ReadThreads(pid);
        last = first;
        for (auto next = std::chrono::steady_clock::now() + kThreadSampleEvery; next < end;
             next += kThreadSampleEvery) {
            std::this_thread::sleep_until(next);
            for (auto& [tid, reading] : ReadThreads(pid))
                last[tid] = reading;
        }
        std::this_thread::sleep_until(end);
        alive = ReadThreads(pid);
        for (auto& [tid, reading] : alive)
            last[tid] = reading;
        endedLast = ReadEndedThreads(pid);
    }

    // "<name> x<threads>: <CPU> ms/s, <wakes> wakes/s; ..." by name, the busiest first, and what
    // neither the readings nor the process's count of ended threads saw of the process's CPU
    // (`cpuNs` over the span). A thread that ended in the span counts with its CPU at its end
    // when the process counted it, from its last reading otherwise.
    std::string table(double seconds, double cpuNs) const {
        struct Sum {
            int threads = 0, endedSeen = 0;
            double runNs = 0, wakes = 0, endedSeenFirstNs = 0, endedSeenNs = 0;
        };
        std::map<std::string, Sum> byName;
        for (const auto& [tid, reading] : last) {
            const auto was = first.find(tid);
            const double firstNs = was != first.end() ? was->second.runNs : 0;
            const double wakes = reading.wakes - (was != first.end() ? was->second.wakes : 0);
            Sum& sum = byName[reading.name];
            sum.wakes += wakes;
            if (alive.count(tid) == 0) {
                ++sum.endedSeen;
                sum.endedSeenFirstNs += firstNs;
                sum.endedSeenNs += reading.runNs - firstNs;
                continue;
            }
            ++sum.threads;
            sum.runNs += reading.runNs - firstNs;
        }
        for (auto& [name, sum] : byName) {
            const auto at = endedLast.find(name);
            const auto was = endedFirst.find(name);
            const double ended =
                at == endedLast.end() ? 0 : at->second.threads - (was == endedFirst.end() ? 0 : was->second.threads);
            if (ended < sum.endedSeen) {
                sum.threads += sum.endedSeen;
                sum.runNs += sum.endedSeenNs;
            }
        }
        for (const auto& [name, counts] : endedLast) {
            const auto was = endedFirst.find(name);
            const double threads = counts.threads - (was == endedFirst.end() ? 0 : was->second.threads);
            const double runNs = counts.runNs - (was == endedFirst.end() ? 0 : was->second.runNs);
            Sum& sum = byName[name];
            if (threads <= 0 || threads < sum.endedSeen)
                continue;
            sum.threads += static_cast<int>(threads);
            sum.runNs += runNs - sum.endedSeenFirstNs;
        }
        double accounted = 0;
        for (const auto& [name, sum] : byName)
            accounted += sum.runNs;
        std::vector<std::pair<std::string, Sum>> sorted(byName.begin(), byName.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second.runNs > b.second.runNs; });
        std::string text;
        char part[160];
        for (const auto& [name, sum] : sorted) {
            if (sum.threads == 0)
                continue;
            std::snprintf(part, sizeof part, "%s%s x%d: %.3f ms/s, %.2f wakes/s", text.empty() ? "" : "; ",
                          name.c_str(), sum.threads, sum.runNs / 1e6 / seconds, sum.wakes / seconds);
            text += part;
        }
        std::snprintf(part, sizeof part, "; not seen by the readings: %.3f ms/s", (cpuNs - accounted) / 1e6 / seconds);
        return text + part;
    }
};

// The exchanges of both servers and the minute's dataset lines come at the turn of each minute of
// the clock. A window that starts far from it (between 20 and 40 s past a minute) holds exactly
// one of each; one that starts next to it holds none or two as the turn comes a little earlier or
// later, and the minute of two reads twice what the board costs. Waits, when needed, until 30 s
// past the minute; windows of whole minutes that follow each other keep that place.
void StartAwayFromTheMinuteTurn() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const double intoMinute =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 60000) / 1000.0;
    if (intoMinute >= 20 && intoMinute <= 40)
        return;
    const double wait = intoMinute < 20 ? 30 - intoMinute : 90 - intoMinute;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

// The board exchanging with both servers beside its bare loop, and another bare loop over the same
// minutes: how far two identical loops move apart from one minute to the next, the spread under
// which the line of the whole process tells nothing.
struct ExchangingBoard {
    BoardBesideBareLoop setup{Board::Servers::BOTH};
    BareLoop otherBare;
};

// Both sides over the same minute: the subject's time is tolmd's CPU, the reference's the bare
// loop's; the manual time is tolmd's CPU, for the goal's line. Every thread tolmd ran in the
// minute is counted, those of a transfer that began and ended inside it too.
void BM_TolmdCpuWithExchanges(benchmark::State& state) {
    static tolmbench::FamilySetup<ExchangingBoard> s_setup;
    ExchangingBoard& exchanging = s_setup.get();
    BoardBesideBareLoop& setup = exchanging.setup;
    const pid_t tolmd = setup.board->pid();
    const pid_t bare = setup.bare->pid();
    const pid_t otherBare = exchanging.otherBare.pid();
    const double window = static_cast<double>(kExchangeWindow.count());
    const double ticksPerS = static_cast<double>(sysconf(_SC_CLK_TCK));
    double load = 0, tolmdRate = 0, bareRate = 0;
    for (auto _ : state) {
        StartAwayFromTheMinuteTurn();
        const double tolmdNs = CpuNs(tolmd), bareNs = CpuNs(bare), otherBareNs = CpuNs(otherBare);
        const long ticks = StatTicks(tolmd);
        const std::map<long, double> threads = ThreadRunTimes(tolmd);
        const double pollingNs = ThreadsCpuNs(tolmd, "ModbusTCP");
        const int tolmdRequests = setup.tolmdSlave.requests(), bareRequests = setup.bare->slave.requests();
        ThreadSpan span;
        span.follow(tolmd, std::chrono::steady_clock::now() + kExchangeWindow);
        const double tolmdCpu = (CpuNs(tolmd) - tolmdNs) / 1e9, bareCpu = (CpuNs(bare) - bareNs) / 1e9;
        const double otherBareCpu = (CpuNs(otherBare) - otherBareNs) / 1e9;
        // The Modbus TCP polling threads apart from the rest of the process (exchanges, timers,
        // the other layers): the polling's share is what its request rate and rest cost.
        const double pollingCpu = (ThreadsCpuNs(tolmd, "ModbusTCP") - pollingNs) / 1e9;
        int born = 0;
        const double endedCpu = EndedThreadsNs(threads, ThreadRunTimes(tolmd), tolmdCpu * 1e9, born) / 1e9;
        state.counters["polling_core_pct"] = pollingCpu / window * 100.0;
        state.counters["rest_ms_per_s"] = (tolmdCpu - pollingCpu) / window * 1000.0;
        state.counters["ended_threads_core_pct"] = endedCpu / window * 100.0;
        state.counters["threads_born_alive"] = born;
        // The same figure from the clock ticks of /proc/<pid>/stat, to a tick.
        state.counters["stat_core_pct"] = static_cast<double>(StatTicks(tolmd) - ticks) / ticksPerS / window * 100.0;
        tolmdRate = (setup.tolmdSlave.requests() - tolmdRequests) / window;
        bareRate = (setup.bare->slave.requests() - bareRequests) / window;
        load = LoadAverage();
        state.SetIterationTime(tolmdCpu);
        tolmbench::RecordPair(state, tolmdCpu, bareCpu);
        tolmbench::RecordPair(state, tolmdCpu - pollingCpu, kRestMsPerSGoal / 1000.0 * window, "rest");
        tolmbench::RecordPair(state, otherBareCpu, bareCpu, "bare");
        state.counters["other_bare_to_bare"] = bareCpu > 0 ? otherBareCpu / bareCpu : 0;
        state.counters["tolmd_core_pct"] = tolmdCpu / window * 100.0;
        state.counters["bare_core_pct"] = bareCpu / window * 100.0;
        state.counters["tolmd_to_bare"] = bareCpu > 0 ? tolmdCpu / bareCpu : 0;
        {
            std::lock_guard<std::mutex> gate(tolmbench::StopGate());
            std::printf("threads of tolmd over the minute: %s\n", span.table(window, tolmdCpu * 1e9).c_str());
        }
    }
    state.counters["tolmd_requests_per_s"] = tolmdRate;
    state.counters["bare_requests_per_s"] = bareRate;
    state.counters["load_1min"] = load;
    PrintMeasured(state, "BM_TolmdCpuWithExchanges");
}
BENCHMARK(BM_TolmdCpuWithExchanges)->Apply(FiveMinutes);

// The goal as a side of its own: 1.5 % of a core over the minute.
void BM_ExchangeCpuGoal(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(kExchangeCpuGoal * static_cast<double>(kExchangeWindow.count()));
}
BENCHMARK(BM_ExchangeCpuGoal)->Apply(FiveMinutes);

TOLM_BENCH_RATIO("BM_TolmdCpuWithExchanges", "BM_ExchangeCpuGoal",
                 "CPU of tolmd with 100 devices exchanging with both servers every minute beside the goal of 1.5 % "
                 "of a core (1 or more: within it)",
                 1.0);
TOLM_BENCH_PAIRED_RATIO("BM_TolmdCpuWithExchanges", "a bare libmodbus loop with the same 10 ms rest, same minutes",
                        "CPU of tolmd with 100 devices exchanging with both servers every minute, beside a bare "
                        "libmodbus loop making requests at the same rate over the same minutes (0.74 or more: "
                        "within 1.35 times the loop)",
                        1.0 / kWholeToBareGoal);
TOLM_BENCH_PAIRED_RATIO("BM_TolmdCpuWithExchanges@bare", "the bare libmodbus loop, same minutes",
                        "CPU of another bare libmodbus loop with the same 10 ms rest over the same minutes, beside the "
                        "bare loop: how far the reference of the line above moves by itself");
TOLM_BENCH_PAIRED_RATIO("BM_TolmdCpuWithExchanges@rest", "the goal of 0.9 ms/s, same minutes",
                        "CPU of the rest of tolmd (every thread but the Modbus TCP polling) with 100 devices "
                        "exchanging with both servers every minute, beside the goal of 0.9 ms per second (1 or "
                        "more: within it)",
                        1.0);

} // namespace
