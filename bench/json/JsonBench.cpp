// Parse and write throughput of the JSON document model beside nlohmann-json (a tree of
// std::map and std::vector, as ours) and RapidJSON (values in a memory pool), on a 1 MB device
// configuration and on small REST bodies, and the memory each needs per value node.
//
// Our tree pays for what the system asks of it: every value is a shared node that can be held
// and changed from several places, carrying its text form beside its numbers.
#include "foundation/json/JsonNodeSlab.h"
#include "foundation/json/JsonVal.h"
#include "support/Interleaved.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

// ---- counting the heap --------------------------------------------------------------------------
// Live bytes of the heap as malloc hands them out, counted only while a measure is open.

namespace {
// A plain variable, not an atomic: the count holds as long as a single thread allocates while a
// measure is open.
bool g_counting = false;
// Signed, because a block taken before the count opened and freed during it is subtracted without
// ever having been added.
long long g_liveBytes = 0;
} // namespace

// These are the replacements themselves: what they take from malloc they give back to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    // malloc(0) may return null, which the next test would take for a lack of memory, while
    // operator new must give a real pointer even for size 0.
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    // The usable size is counted, not the requested one. It includes the allocator's rounding, and
    // operator delete can ask for the same number again without having stored anything beside the
    // block.
    if (g_counting)
        g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
// The array forms go through the single forms, so each block is counted once and by the same rule.
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    // The size must be read before free, as the block may not be touched afterwards. Deleting null
    // is allowed and changes nothing.
    if (p != nullptr && g_counting)
        g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
// The sized forms drop the size they are given: the usable size asked of malloc is the number that
// was added.
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
// Over-aligned blocks (the parser's value slabs) are counted the same way.
void* operator new(size_t size, std::align_val_t alignment) {
    const size_t align = static_cast<size_t>(alignment);
    // aligned_alloc is given a size that is a multiple of the alignment, as C11 asked for, so the
    // size is rounded up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    void* p = aligned_alloc(align, (size + align - 1) / align * align);
    if (p == nullptr)
        throw std::bad_alloc();
    if (g_counting)
        g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
// Memory from aligned_alloc is returned with the ordinary free, so the plain delete serves here
// and counts it too.
void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}

namespace {

// RapidJSON's pool takes its chunks from this allocator in the memory measure.
struct CountingAllocator {
    // Tells RapidJSON that blocks of this allocator have to be freed one by one; with false its
    // pool would not hand its chunks back.
    static const bool kNeedFree = true;
    // Calls malloc directly and so passes by the replaced operator new, which is why it has to
    // count for itself. A failed allocation comes back as null, not as an exception.
    void* Malloc(size_t size) {
        if (size == 0)
            return nullptr;
        void* p = malloc(size);
        if (g_counting && p != nullptr)
            g_liveBytes += static_cast<long long>(malloc_usable_size(p));
        return p;
    }
    // Follows RapidJSON's allocator contract: a new size of 0 frees the block and returns null,
    // and a null p acts as a first allocation.
    void* Realloc(void* p, size_t, size_t newSize) {
        if (newSize == 0) {
            Free(p);
            return nullptr;
        }
        // The old size is taken off before the call, because realloc may move the block and leave
        // p invalid.
        if (g_counting && p != nullptr)
            g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
        void* q = realloc(p, newSize);
        if (g_counting && q != nullptr)
            g_liveBytes += static_cast<long long>(malloc_usable_size(q));
        return q;
    }
    // Static, because RapidJSON calls Free on the allocator's type, without an object.
    static void Free(void* p) {
        if (g_counting && p != nullptr)
            g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
        free(p);
    }
};

// ---- documents ----------------------------------------------------------------------------------

// A device configuration as the gateway keeps it: devices on serial and TCP links, each with
// its variables. Written by our own writer, so its keys come in order, as in our files.
std::string MakeConfig(size_t targetBytes) {
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so every
    // run measures the same document. Adding, removing or reordering a draw changes all that
    // follows it.
    std::mt19937 rng(20240501);
    UtilsCpp::JsonVal doc;
    // setAttribObject returns the new child, so the calls can be chained down to the innermost
    // object.
    auto concentrator = doc.setAttribObject("configs")->setAttribObject("concentrator");
    concentrator->setAttribString("id", "ZX-000123");
    concentrator->setAttribString("name", "Centrale \"Les Pins\" - toiture sud");
    concentrator->setAttribDouble("latitude", 43.7102);
    concentrator->setAttribDouble("longitude", 7.262);
    auto devices = doc.setAttribArray("devices");
    // The degree sign is cut off from the C on purpose: a hex escape takes in every hex digit that
    // follows, and C is one, so "\xB0C" would be read as a single escape too large for a char.
    static const char* const kUnits[] = {"W",
                                         "kWh",
                                         "V",
                                         "A",
                                         "Hz",
                                         "\xC2\xB0"
                                         "C",
                                         "%",
                                         "var"};
    static const char* const kFormats[] = {"int16", "uint16", "int32", "uint32", "float32", "string"};
    // Measuring the size writes the whole document, so it is done at every sixteenth device only.
    // The number of devices is therefore a multiple of 16, and the text can pass the target by up
    // to that many devices.
    for (int d = 0; d % 16 != 0 || doc.toJson(0).size() < targetBytes; ++d) {
        auto dev = devices->addItemObject();
        dev->setAttribString("id", UtilsCpp::JsonVal::getIndexFromId(static_cast<uint64_t>(d) + 1));
        dev->setAttribString("name", "Onduleur " + std::to_string(d + 1));
        dev->setAttribString("model", d % 3 == 0 ? "SunPower 25000TL" : "Meter M3-DIN");
        dev->setAttribString("type", d % 2 == 0 ? "modbus_rtu" : "modbus_tcp");
        // Stays within the Modbus addresses: d = 246 gives 247 and d = 247 starts again at 1.
        dev->setAttribNumber("address", 1 + d % 247);
        dev->setAttribBool("enabled", rng() % 5 != 0);
        dev->setAttribNumber("period", 60);
        dev->setAttribString("comment", "Installé le 12/03/2021, rangée " + std::to_string(d % 12));
        auto link = dev->setAttribObject("link");
        // The same parity as the type above, so modbus_rtu devices get a serial link and
        // modbus_tcp ones a host and port.
        if (d % 2 == 0) {
            link->setAttribString("port", "/dev/ttymxc1");
            link->setAttribNumber("speed", 9600);
            link->setAttribString("parity", "none");
            link->setAttribNumber("stopBits", 1);
        } else {
            link->setAttribString("host", "192.168.10." + std::to_string(10 + d % 200));
            link->setAttribNumber("tcpPort", 502);
            link->setAttribNumber("timeoutMs", 1500);
        }
        auto vars = dev->setAttribArray("variables");
        for (int v = 0; v < 20; ++v) {
            auto var = vars->addItemObject();
            var->setAttribString("name", "VAR_" + std::to_string(v) + "_" + kUnits[v % 8]);
            var->setAttribNumber("register", 40000 + static_cast<int64_t>(rng() % 2000));
            var->setAttribString("format", kFormats[rng() % 6]);
            var->setAttribString("unit", kUnits[v % 8]);
            // From 0.01 to 10.00; the added hundredth keeps a draw of 0 from giving a coefficient
            // of zero.
            var->setAttribDouble("coef", static_cast<double>(rng() % 1000) / 100.0 + 0.01);
            // The cast to a signed type comes before the subtraction; in the generator's unsigned
            // type, a draw below 50 would wrap to a huge number. The result runs from -50 to 49.
            var->setAttribNumber("offset", static_cast<int64_t>(rng() % 100) - 50);
            var->setAttribBool("enabled", true);
            auto alarms = var->setAttribArray("thresholds");
            alarms->addItemNumber(static_cast<int64_t>(rng() % 1000));
            // Dividing by 7 gives fractions that mostly do not end, such as 10 / 7 = 1.428571...,
            // so these reals are costlier to write and read than the short ones above.
            alarms->addItemDouble(static_cast<double>(rng() % 100000) / 7.0);
        }
    }
    return doc.toJson(0);
}

// Built at the first call and kept for the whole run. The callers fetch it before their loops,
// which keeps its making out of their times.
const std::string& Config() {
    static const std::string s_config = MakeConfig(1 << 20);
    return s_config;
}

// A settings document as an editor or another program writes it, not this system: keys in the
// order a person would put them, reals with all their digits, escapes (quotes, backslashes, line
// breaks, "u" escapes with a surrogate pair) beside raw UTF-8. Written by a small emitter of its
// own, compact or indented with two blanks and ": " after each key.
class SettingsEmitter {
public:
    explicit SettingsEmitter(bool indented) : m_indented(indented) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // Writes the comma and line break that belong before the member, then sets the flag so that
    // the value which follows adds neither. Every key must be followed by exactly one value or
    // container.
    void key(const char* name) {
        separate();
        quoted(name);
        m_out += m_indented ? ": " : ":";
        m_afterKey = true;
    }
    void text(const std::string& value) {
        separate();
        quoted(value);
    }
    // A text its writer already escaped.
    void escaped(const char* value) {
        // The text goes out as it stands, so the caller must pass something already valid between
        // JSON quotes.
        separate();
        m_out += '"';
        m_out += value;
        m_out += '"';
    }
    void integer(long long value) {
        separate();
        m_out += std::to_string(value);
    }
    void real(double value) {
        separate();
        char buf[32];
        // Seventeen significant digits are enough to get any double back exactly, and often more
        // than a person would type: 0.1 is written as 0.10000000000000001. The longest result has
        // 24 characters, so the buffer holds it. Infinities and NaN have no JSON form and must not
        // be passed.
        snprintf(buf, sizeof buf, "%.17g", value);
        m_out += buf;
    }
    void boolean(bool value) {
        separate();
        m_out += value ? "true" : "false";
    }
    // Gives the buffer itself, not a copy, so that MakeSettings can move the finished text out.
    std::string& out() { return m_out; }

private:
    void open(char c) {
        // The comma belongs to the enclosing container, so separate() has to run before the new
        // level is pushed.
        separate();
        m_out += c;
        m_first.push_back(true);
    }
    void close(char c) {
        // The flag is read before the pop removes it, and the pop comes before the line break, so
        // that the closing bracket is indented like the line that opened it. An empty container
        // stays on one line, as {} or []. Each close needs its open, since back() on an empty
        // stack is undefined.
        const bool empty = m_first.back();
        m_first.pop_back();
        if (!empty)
            lineBreak();
        m_out += c;
    }
    // Runs before each key, value and opening bracket. For {"a":1,"b":2} the key a finds the
    // level's flag true and writes no comma, the value 1 returns early because it follows a key,
    // and the key b finds the flag false and writes the comma.
    void separate() {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        // With no container open this is the root value, which has nothing before it.
        if (m_first.empty())
            return;
        if (!m_first.back())
            m_out += ',';
        // Cleared before lineBreak(), though the order of the two does not matter: the indentation
        // depends on the depth of the stack alone.
        m_first.back() = false;
        lineBreak();
    }
    void lineBreak() {
        // The compact form writes nothing here. The indented one uses two blanks per open
        // container, so a member two levels deep starts after four.
        if (m_indented) {
            m_out += '\n';
            m_out.append(2 * m_first.size(), ' ');
        }
    }
    // Escapes quotes, backslashes, line feeds and tabs. Other control characters would go out raw,
    // which JSON forbids, so callers must not pass them; UTF-8 bytes pass through unchanged.
    void quoted(const std::string& value) {
        m_out += '"';
        for (char c : value) {
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                m_out += c;
            }
        }
        m_out += '"';
    }

    bool m_indented;
    // True between a key and its value, where neither comma nor line break may be written.
    bool m_afterKey = false;
    // One entry for each open container, innermost last: true until its first element is written.
    // Its size is also the indentation depth.
    std::vector<bool> m_first;
    std::string m_out;
};

// Texts already escaped by their writer: "u" escapes and a surrogate pair.
const char* const kEscapedTexts[] = {"Temp\\u00e9rature", "\\u00b0C", "Co\\u00fbt \\u20ac", "Batterie \\ud83d\\udd0b"};

// Calls the emitter in document order and draws from a generator seeded afresh, so the same number
// of devices gives the same content every time. That is what makes the compact and the indented
// text the same document.
void EmitSettings(SettingsEmitter& e, int devices) {
    std::mt19937_64 rng(20241215);
    // At least 0 and below 1. The divisor is no power of two or ten, so the quotients hardly ever
    // end early and real() prints them with nearly all their digits.
    auto fraction = [&] { return static_cast<double>(rng() % 1000000007) / 1000000007.0; };
    e.beginObject();
    e.key("version");
    e.integer(3);
    e.key("plant");
    e.beginObject();
    e.key("name");
    e.text("Centrale \"Les Pins\" \xE2\x80\x93 toiture sud");
    e.key("latitude");
    e.real(43.710212345678901);
    e.key("longitude");
    e.real(7.2619532871234567);
    e.key("timezone");
    e.text("Europe/Paris");
    e.key("peakPowerKw");
    e.real(249.92000000000002);
    e.endObject();
    e.key("devices");
    e.beginArray();
    static const char* const kFormats[] = {"int16", "uint16", "int32", "uint32", "float32", "string"};
    for (int d = 0; d < devices; ++d) {
        e.beginObject();
        e.key("name");
        e.text("Onduleur " + std::to_string(d + 1) + " \xC3\xA9tage " + std::to_string(d % 4));
        e.key("type");
        e.text(d % 2 == 0 ? "modbus_rtu" : "modbus_tcp");
        e.key("enabled");
        e.boolean(rng() % 5 != 0);
        e.key("address");
        e.integer(1 + d % 247);
        e.key("comment");
        // The text holds a line feed, a tab, quotes and a backslash, so each escape that quoted()
        // knows is used. The literal is split before "e " because e is a hex digit and would be
        // drawn into the escape in front of it.
        e.text("Install\xC3\xA9 le 12/03/2021\nRang\xC3\xA9"
               "e " +
               std::to_string(d % 12) + "\tc\xC3\xB4t\xC3\xA9 \"est\" C:\\pv");
        e.key("link");
        e.beginObject();
        if (d % 2 == 0) {
            e.key("port");
            e.text("/dev/ttymxc1");
            e.key("speed");
            e.integer(9600);
            e.key("parity");
            e.text("none");
        } else {
            e.key("host");
            e.text("192.168.10." + std::to_string(10 + d % 200));
            e.key("port");
            e.integer(502);
            e.key("timeoutS");
            e.real(1.5 + fraction());
        }
        e.endObject();
        e.key("variables");
        e.beginArray();
        for (int v = 0; v < 16; ++v) {
            e.beginObject();
            e.key("name");
            e.text("P_AC_" + std::to_string(v));
            e.key("register");
            e.integer(40000 + static_cast<long long>(rng() % 2000));
            e.key("format");
            e.text(kFormats[rng() % 6]);
            e.key("label");
            // Takes the four prepared texts in turn; the 4 must match the length of kEscapedTexts.
            e.escaped(kEscapedTexts[v % 4]);
            e.key("coef");
            e.real(fraction() * 10);
            e.key("offset");
            e.real(fraction() * 100 - 50);
            e.key("thresholds");
            e.beginArray();
            e.real(fraction() * 1000);
            // The minus sign gives the parsers negative numbers to read beside the positive ones.
            e.real(-fraction());
            e.integer(static_cast<long long>(rng() % 100000));
            e.endArray();
            e.endObject();
        }
        e.endArray();
        e.endObject();
    }
    e.endArray();
    e.endObject();
}

// About targetBytes of compact text; the indented form holds the same document.
std::string MakeSettings(size_t targetBytes, bool indented) {
    // Finds the device count by trial: write, measure, scale by target over size. If one device
    // made 3000 bytes, a target of 1048576 would give 349 + 1 = 350 for the next try. The added 1
    // makes the count grow at each pass, so the loop ends.
    int devices = 1;
    for (;;) {
        SettingsEmitter compact(false);
        EmitSettings(compact, devices);
        if (compact.out().size() >= targetBytes)
            break;
        devices = static_cast<int>(static_cast<double>(devices) * static_cast<double>(targetBytes) /
                                   static_cast<double>(compact.out().size())) +
                  1;
    }
    // The count was settled on the compact form, so both forms have the same devices and the
    // indented text is longer than the target by its blanks and line breaks.
    SettingsEmitter e(indented);
    EmitSettings(e, devices);
    // Without the move, the text would be copied, because out() returns a reference into the
    // emitter.
    return std::move(e.out());
}

// The first call builds both forms, whichever is asked for, so it has to come before a timed loop
// or a heap count.
const std::string& Settings(bool indented) {
    static const std::string s_compact = MakeSettings(1 << 20, false);
    static const std::string s_indented = MakeSettings(1 << 20, true);
    return indented ? s_indented : s_compact;
}

// Bodies of REST requests and answers, as the web interface sends them (keys in its order).
const std::vector<std::string>& RestBodies() {
    // Raw literals, so the quotes of the JSON need no escaping. The set has nested objects, arrays
    // and one body whose root is an array; being small, the bodies show the fixed cost of a parse
    // more than its speed per byte.
    static const std::vector<std::string> s_bodies = {
        R"({"ip":"192.168.1.10","netmask":"255.255.255.0","gateway":"192.168.1.1","dns":["8.8.8.8","1.1.1.1"],"dhcp":false})",
        R"({"login":"installer","password":"S3cr3t!pass","remember":true})",
        R"({"attributes":["ip"],"errorMessage":"IP is invalid : 300.1.1.1"})",
        R"({"server":{"url":"ftps://data.example.net:990/in","user":"plant42","period":900,"enabled":true}})",
        R"({"date":"2024-05-01T12:00:00Z","timezone":"Europe/Paris","ntp":["pool.ntp.org","time.example.net"]})",
        R"({"device":"_00000000000000000012","values":[{"name":"P_AC","value":24561.5},{"name":"E_DAY","value":183.2}]})",
        R"([{"id":1,"state":"ok"},{"id":2,"state":"timeout"},{"id":3,"state":"ok"}])",
        R"({"command":"reboot","delay":5})",
    };
    return s_bodies;
}

// The bytes of one iteration of the REST benchmarks, which each go through the whole set once.
size_t TotalSize(const std::vector<std::string>& texts) {
    size_t n = 0;
    for (const auto& t : texts)
        n += t.size();
    return n;
}

// ---- parse --------------------------------------------------------------------------------------

constexpr int kRepetitions = 7;

// Minor page faults of the process so far: a parse that has to fault its memory in again, because
// the heap gave the previous document's memory back to the system, shows here.
long MinorFaults() {
    // The kernel's figure only grows and covers the whole process, so it means something only as a
    // difference between two calls.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Called after the loop, when iterations() holds the number of parses done. The starting figure is
// read after the document is built, so the faults of building it are left out.
void CountFaults(benchmark::State& state, long before) {
    state.counters["faults_per_parse"] =
        static_cast<double>(MinorFaults() - before) / static_cast<double>(state.iterations());
}

void BM_Parse_Config_Tolm(benchmark::State& state) {
    const std::string& text = Config();
    const long faults = MinorFaults();
    for (auto _ : state) {
        // Declared inside the loop, so each iteration also pays for freeing the tree, as it does
        // for the other two libraries.
        UtilsCpp::JsonVal v;
        v.parse(text);
        benchmark::DoNotOptimize(v.m_attribs.size());
    }
    CountFaults(state, faults);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Config_Tolm)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// A 4 MB configuration of the same kind: the parse time per megabyte must not grow with the
// document (memory handed back to the kernel and faulted in again would make it grow).
const std::string& Config4() {
    static const std::string s_config = MakeConfig(4 << 20);
    return s_config;
}

// One 4 MB parse against four 1 MB parses, in interleaved turns: the speed is the 1 MB document's
// time per megabyte over the 4 MB one's.
void BM_Parse_PerMb_4MbVs1Mb(benchmark::State& state) {
    const std::string& big = Config4();
    const std::string& small = Config();
    // Not exactly 4, because MakeConfig stops at the first multiple of 16 devices that passes its
    // target.
    const double ratio = static_cast<double>(big.size()) / static_cast<double>(small.size());
    auto parse = [](const std::string& text) {
        UtilsCpp::JsonVal v;
        v.parse(text);
        benchmark::DoNotOptimize(v.m_attribs.size());
    };
    // Four turns for each side. The first callable is the measured side, the second the reference,
    // and each returns its time in seconds.
    tolmbench::RunInterleaved(
        state, 4, [&] { return tolmbench::Timed([&] { parse(big); }); },
        [&] {
            // Scaled to the 4 MB document's size, so that the ratio compares time per megabyte.
            const double seconds = tolmbench::Timed([&] {
                // Four small parses bring the turn close to the length of one large parse, so both
                // sides are timed over similar spans.
                for (int i = 0; i < 4; ++i)
                    parse(small);
            });
            // With a size ratio of 3.98 and 40 ms for the four parses, the reference is 40 * 3.98
            // / 4 = 39.8 ms: the time of one small parse, scaled to the large document.
            return seconds * ratio / 4.0;
        });
    state.counters["MB_big"] = static_cast<double>(big.size()) / 1e6;
    state.counters["MB_small"] = static_cast<double>(small.size()) / 1e6;
}
// One iteration is enough for each repetition, as the turns inside it already repeat the work.
BENCHMARK(BM_Parse_PerMb_4MbVs1Mb)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

void BM_Parse_Config_Nlohmann(benchmark::State& state) {
    const std::string& text = Config();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Config_Nlohmann)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void BM_Parse_Config_RapidJson(benchmark::State& state) {
    const std::string& text = Config();
    for (auto _ : state) {
        // A new document each time, so its memory pool is allocated and freed within the
        // iteration.
        rapidjson::Document d;
        // The length is passed along, so the parser need not look for a terminating zero; this
        // form of Parse leaves the source text unchanged.
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Config_RapidJson)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

void BM_Parse_Rest_Tolm(benchmark::State& state) {
    const auto& bodies = RestBodies();
    for (auto _ : state) {
        for (const auto& body : bodies) {
            auto v = std::make_shared<UtilsCpp::JsonVal>(); // as a request handler holds it
            v->parse(body);
            benchmark::DoNotOptimize(v->m_type);
        }
    }
    // The size is that of the whole set, since one iteration parses every body.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(bodies)));
}
BENCHMARK(BM_Parse_Rest_Tolm);

void BM_Parse_Rest_Nlohmann(benchmark::State& state) {
    const auto& bodies = RestBodies();
    for (auto _ : state) {
        for (const auto& body : bodies) {
            auto j = nlohmann::json::parse(body);
            benchmark::DoNotOptimize(j.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(bodies)));
}
BENCHMARK(BM_Parse_Rest_Nlohmann);

void BM_Parse_Rest_RapidJson(benchmark::State& state) {
    const auto& bodies = RestBodies();
    for (auto _ : state) {
        for (const auto& body : bodies) {
            rapidjson::Document d;
            d.Parse(body.data(), body.size());
            benchmark::DoNotOptimize(d.HasParseError());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(bodies)));
}
BENCHMARK(BM_Parse_Rest_RapidJson);

// ---- write --------------------------------------------------------------------------------------

void BM_Write_Config_Tolm(benchmark::State& state) {
    UtilsCpp::JsonVal v;
    // Parsed before the loop, so only the writing is timed.
    v.parse(Config());
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.toJson(0);
        // The size of the text produced, not of the one parsed: the libraries may write numbers
        // differently, so each rate is based on its own output.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write_Config_Tolm)->Unit(benchmark::kMillisecond);

void BM_Write_Config_Nlohmann(benchmark::State& state) {
    auto j = nlohmann::json::parse(Config());
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = j.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write_Config_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_Write_Config_RapidJson(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(Config().data(), Config().size());
    size_t bytes = 0;
    for (auto _ : state) {
        // The buffer is new in each iteration, so its growth is part of the time, like that of the
        // strings the other libraries return.
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
        d.Accept(writer);
        bytes = buf.GetSize();
        benchmark::DoNotOptimize(buf.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write_Config_RapidJson)->Unit(benchmark::kMillisecond);

void BM_Write_Rest_Tolm(benchmark::State& state) {
    // The documents are constructed in the vector at its full size and parsed in place, so none
    // has to be copied or moved.
    std::vector<UtilsCpp::JsonVal> docs(RestBodies().size());
    for (size_t i = 0; i < docs.size(); ++i)
        docs[i].parse(RestBodies()[i]);
    for (auto _ : state)
        for (const auto& v : docs) {
            std::string out = v.toJson(0);
            benchmark::DoNotOptimize(out.data());
        }
    // The rate rests on the sizes of the source bodies, the same number for all three libraries,
    // not on the text each one writes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(RestBodies())));
}
BENCHMARK(BM_Write_Rest_Tolm);

void BM_Write_Rest_Nlohmann(benchmark::State& state) {
    std::vector<nlohmann::json> docs;
    for (const auto& body : RestBodies())
        docs.push_back(nlohmann::json::parse(body));
    for (auto _ : state)
        for (const auto& j : docs) {
            std::string out = j.dump();
            benchmark::DoNotOptimize(out.data());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(RestBodies())));
}
BENCHMARK(BM_Write_Rest_Nlohmann);

void BM_Write_Rest_RapidJson(benchmark::State& state) {
    // Created at full size because a RapidJSON document cannot be copied; each one owns the pool
    // its values live in.
    std::vector<rapidjson::Document> docs(RestBodies().size());
    for (size_t i = 0; i < docs.size(); ++i)
        docs[i].Parse(RestBodies()[i].data(), RestBodies()[i].size());
    for (auto _ : state)
        for (const auto& d : docs) {
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
            d.Accept(writer);
            benchmark::DoNotOptimize(buf.GetString());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalSize(RestBodies())));
}
BENCHMARK(BM_Write_Rest_RapidJson);

// ---- settings written elsewhere, compact and indented --------------------------------------------
// Each iteration parses the document into a new tree and frees it, as a load of a settings file.

void BM_Parse_Settings_Tolm(benchmark::State& state, bool indented) {
    // Fetched before the fault count starts, since the first call builds both texts.
    const std::string& text = Settings(indented);
    const long faults = MinorFaults();
    for (auto _ : state) {
        auto v = std::make_shared<UtilsCpp::JsonVal>();
        v->parse(text);
        benchmark::DoNotOptimize(v->m_attribs.size());
    }
    CountFaults(state, faults);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_Parse_Settings_Nlohmann(benchmark::State& state, bool indented) {
    const std::string& text = Settings(indented);
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_Parse_Settings_RapidJson(benchmark::State& state, bool indented) {
    const std::string& text = Settings(indented);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The word after the function becomes part of the run's name, giving
// BM_Parse_Settings_Tolm/compact/repeats:7, and false is the value passed as indented. The ratio
// lines at the end depend on these names.
BENCHMARK_CAPTURE(BM_Parse_Settings_Tolm, compact, false)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Parse_Settings_Nlohmann, compact, false)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Parse_Settings_RapidJson, compact, false)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Parse_Settings_Tolm, indented, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Parse_Settings_Nlohmann, indented, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Parse_Settings_RapidJson, indented, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);

// Writing the parsed document back, compact and indented (each library its own indented layout).
void BM_Write_Settings_Tolm(benchmark::State& state, bool indented) {
    UtilsCpp::JsonVal v;
    // The compact text is the source in both cases, as blanks between tokens leave no trace in a
    // JSON value; the flag chooses the layout written, not the one read.
    v.parse(Settings(false));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = v.toJson(indented ? 1 : 0);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void BM_Write_Settings_Nlohmann(benchmark::State& state, bool indented) {
    auto j = nlohmann::json::parse(Settings(false));
    size_t bytes = 0;
    for (auto _ : state) {
        // In nlohmann-json -1 asks for the compact form and 1 for an indentation of one blank. A 0
        // would not be compact: it still breaks the lines.
        std::string out = j.dump(indented ? 1 : -1);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void BM_Write_Settings_RapidJson(benchmark::State& state, bool indented) {
    rapidjson::Document d;
    d.Parse(Settings(false).data(), Settings(false).size());
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        // The two writers are different types, and Accept is a template over the writer, so the
        // choice is made around the whole call.
        if (indented) {
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buf);
            // One blank per level instead of RapidJSON's default of four, to match the indentation
            // asked of nlohmann-json.
            writer.SetIndent(' ', 1);
            d.Accept(writer);
        } else {
            rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
            d.Accept(writer);
        }
        bytes = buf.GetSize();
        benchmark::DoNotOptimize(buf.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_Write_Settings_Tolm, compact, false)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Write_Settings_Nlohmann, compact, false)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Write_Settings_RapidJson, compact, false)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Write_Settings_Tolm, indented, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Write_Settings_Nlohmann, indented, true)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Write_Settings_RapidJson, indented, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);

// ---- memory per value node ----------------------------------------------------------------------

size_t CountValues(const UtilsCpp::JsonVal& v) {
    // Counts the value itself and everything below it: {"a":[1,2]} is 4, for the object, the array
    // and two numbers. Keys are not counted, and a null child pointer adds nothing.
    size_t n = 1;
    for (const auto& [key, member] : v.m_attribs)
        n += member ? CountValues(*member) : 0;
    for (const auto& item : v.m_items)
        n += item ? CountValues(*item) : 0;
    return n;
}

size_t CountValues(const nlohmann::json& j) {
    size_t n = 1;
    // The test is needed: iterating over a plain nlohmann-json value such as a number yields that
    // value itself, so the recursion would never end.
    if (j.is_structured())
        for (const auto& child : j)
            n += CountValues(child);
    return n;
}

// The unused int keeps this template apart from the two overloads above: calls with one argument
// cannot reach it, and calls with two reach nothing else. It counts by the same rule, so the bytes
// per value of all libraries are divided alike.
template <class Value> size_t CountValues(const Value& v, int) {
    size_t n = 1;
    if (v.IsObject())
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
            n += CountValues(it->value, 0);
    else if (v.IsArray())
        for (auto it = v.Begin(); it != v.End(); ++it)
            n += CountValues(*it, 0);
    return n;
}

// Live heap bytes of one parsed document per value node (members' keys and texts included).
template <class Build> void MeasureMemory(benchmark::State& state, Build build) {
    // Building the texts while the count is open would add their own heap to the document's, so
    // both are made first, whichever one the build uses.
    Config(); // built before the count
    Settings(false);
    double bytesPerValue = 0;
    size_t values = 0;
    for (auto _ : state) {
        // A parse first gives an idle cache of slabs back to the heap: done here, before the
        // count, or the blocks taken before it would be subtracted from the document's.
        UtilsCpp::JsonNodeSlab::TrimIfIdle();
        g_liveBytes = 0;
        g_counting = true;
        // The build must leave its document alive, in g_keep. If the document were freed before
        // this call returned, its blocks would be subtracted again and the result would be close
        // to zero.
        values = build();
        // Live bytes over values: 2 160 000 bytes for 20 000 values would give 108. The count
        // closes right after, so clearing g_keep later is not subtracted.
        bytesPerValue = static_cast<double>(g_liveBytes) / static_cast<double>(values);
        g_counting = false;
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["bytes_per_value"] = bytesPerValue;
}

// A shared_ptr<void> made from a typed one keeps the deleter of the real type, so one vector can
// hold the documents of all three libraries and still destroy each correctly.
std::vector<std::shared_ptr<void>> g_keep; // documents outlive the measure, then go

// Parses the text into a kept document, counting the value slabs it took from the parser's cache
// of freed slabs (allocated before the count opened) as the heap blocks they were: the count of
// values.
size_t ParseKeptTolm(const std::string& text) {
    namespace slab = UtilsCpp::JsonNodeSlab;
    // Both figures are noted before the parse, because only their growth during it belongs to this
    // document.
    const size_t live = slab::LiveSlabs();
    const size_t fromHeap = slab::SlabsFromHeap();
    auto v = std::make_shared<UtilsCpp::JsonVal>();
    v->parse(text);
    g_keep.emplace_back(v);
    // Slabs gained less slabs newly taken from the heap. If the document holds 10 more slabs and 7
    // of them came from the heap, 3 came from the cache.
    const size_t fromCache = (slab::LiveSlabs() - live) - (slab::SlabsFromHeap() - fromHeap);
    // The slabs from the heap were already counted by operator new, so only those from the cache
    // are added; otherwise a parse after others would look cheaper than it is.
    g_liveBytes += static_cast<long long>(fromCache * slab::kSlabBytes);
    return CountValues(*v);
}

// The most heap a value of a large document may cost: a 1 MB document must fit in the memory
// the whole process has on the board (nlohmann-json takes about 108 on the settings document).
constexpr double kBytesPerValueGoal = 110;

// Prints to standard output, beside the benchmark's own report. The goal is judged in the text
// alone, where a value equal to it counts as met, and a miss does not fail the run.
void PrintBytesPerValue(const char* document, const char* library, double bytes, bool withGoal) {
    std::printf("bytes per value, %s document, %s: %.1f", document, library, bytes);
    if (withGoal)
        std::printf("   goal at most %.0f: %s", kBytesPerValueGoal, bytes <= kBytesPerValueGoal ? "met" : "NOT met");
    std::printf("\n");
}

void BM_Memory_Tolm(benchmark::State& state) {
    MeasureMemory(state, [] { return ParseKeptTolm(Config()); });
    // The size of the node object alone, without the texts and children it holds on the heap;
    // bytes_per_value includes those.
    state.counters["sizeof_node"] = sizeof(UtilsCpp::JsonVal);
    PrintBytesPerValue("configuration", "tolmd", state.counters["bytes_per_value"].value, true);
    // Frees the document once its figures are out, so that the benchmarks which follow do not run
    // beside it.
    g_keep.clear();
}
// A single iteration, because the figure is a size and not a time, and each further one would
// leave another document in g_keep.
BENCHMARK(BM_Memory_Tolm)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Nlohmann(benchmark::State& state) {
    MeasureMemory(state, [] {
        // The parsed tree is moved into the shared object, so just one tree is alive when the
        // count is read.
        auto j = std::make_shared<nlohmann::json>(nlohmann::json::parse(Config()));
        g_keep.emplace_back(j);
        return CountValues(*j);
    });
    state.counters["sizeof_node"] = sizeof(nlohmann::json);
    PrintBytesPerValue("configuration", "nlohmann-json", state.counters["bytes_per_value"].value, false);
    g_keep.clear();
}
BENCHMARK(BM_Memory_Nlohmann)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_RapidJson(benchmark::State& state) {
    using Doc = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountingAllocator>,
                                           CountingAllocator>;
    // Both allocator arguments of the document type are the counting one, so the pool's chunks and
    // the parser's stack are counted. The pool is counted by whole chunks, including space in them
    // that no value uses.
    MeasureMemory(state, [] {
        auto d = std::make_shared<Doc>();
        d->Parse(Config().data(), Config().size());
        g_keep.emplace_back(d);
        return CountValues(*d, 0);
    });
    state.counters["sizeof_node"] = sizeof(rapidjson::Value);
    PrintBytesPerValue("configuration", "RapidJSON", state.counters["bytes_per_value"].value, false);
    g_keep.clear();
}
BENCHMARK(BM_Memory_RapidJson)->Iterations(1)->Unit(benchmark::kMillisecond);

// The settings document, with a printed count of heap bytes per value for each library.
void BM_Memory_Settings_Tolm(benchmark::State& state) {
    // The same measure as for the configuration, on a text with escapes and long reals, which load
    // the nodes differently.
    MeasureMemory(state, [] { return ParseKeptTolm(Settings(false)); });
    PrintBytesPerValue("settings", "tolmd", state.counters["bytes_per_value"].value, true);
    g_keep.clear();
}
BENCHMARK(BM_Memory_Settings_Tolm)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Settings_Nlohmann(benchmark::State& state) {
    MeasureMemory(state, [] {
        auto j = std::make_shared<nlohmann::json>(nlohmann::json::parse(Settings(false)));
        g_keep.emplace_back(j);
        return CountValues(*j);
    });
    PrintBytesPerValue("settings", "nlohmann-json", state.counters["bytes_per_value"].value, false);
    g_keep.clear();
}
BENCHMARK(BM_Memory_Settings_Nlohmann)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory_Settings_RapidJson(benchmark::State& state) {
    using Doc = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountingAllocator>,
                                           CountingAllocator>;
    // The parse and the count of values see the compact text, as for the other two libraries, so
    // the three figures are for the same document.
    MeasureMemory(state, [] {
        auto d = std::make_shared<Doc>();
        d->Parse(Settings(false).data(), Settings(false).size());
        g_keep.emplace_back(d);
        return CountValues(*d, 0);
    });
    PrintBytesPerValue("settings", "RapidJSON", state.counters["bytes_per_value"].value, false);
    g_keep.clear();
}
BENCHMARK(BM_Memory_Settings_RapidJson)->Iterations(1)->Unit(benchmark::kMillisecond);

// Names as the runs of a repeated benchmark carry them.
TOLM_BENCH_RATIO("BM_Parse_Settings_Tolm/compact/repeats:7", "BM_Parse_Settings_Nlohmann/compact/repeats:7",
                 "parse 1 MB settings (compact), vs nlohmann-json", 2.0);
// The last number is the goal, as a speed relative to the reference: 2.0 above asks for twice the
// speed of nlohmann-json, and 0.3 here allows about 3.3 times the time of RapidJSON.
TOLM_BENCH_RATIO("BM_Parse_Settings_Tolm/compact/repeats:7", "BM_Parse_Settings_RapidJson/compact/repeats:7",
                 "parse 1 MB settings (compact), vs RapidJSON", 0.3);
TOLM_BENCH_RATIO("BM_Parse_Settings_Tolm/indented/repeats:7", "BM_Parse_Settings_Nlohmann/indented/repeats:7",
                 "parse 1 MB settings (indented), vs nlohmann-json", 2.0);
TOLM_BENCH_RATIO("BM_Parse_Settings_Tolm/indented/repeats:7", "BM_Parse_Settings_RapidJson/indented/repeats:7",
                 "parse 1 MB settings (indented), vs RapidJSON", 0.3);
TOLM_BENCH_RATIO("BM_Write_Settings_Tolm/compact/repeats:7", "BM_Write_Settings_Nlohmann/compact/repeats:7",
                 "write 1 MB settings (compact), vs nlohmann-json", 1.0);
// A goal of 0.5 allows twice the time of RapidJSON.
TOLM_BENCH_RATIO("BM_Write_Settings_Tolm/compact/repeats:7", "BM_Write_Settings_RapidJson/compact/repeats:7",
                 "write 1 MB settings (compact), a document tolmd did not write, vs RapidJSON", 0.5);
TOLM_BENCH_RATIO("BM_Write_Settings_Tolm/indented/repeats:7", "BM_Write_Settings_Nlohmann/indented/repeats:7",
                 "write 1 MB settings (indented), vs nlohmann-json", 1.0);
TOLM_BENCH_RATIO("BM_Write_Settings_Tolm/indented/repeats:7", "BM_Write_Settings_RapidJson/indented/repeats:7",
                 "write 1 MB settings (indented), a document tolmd did not write, vs RapidJSON", 0.5);

TOLM_BENCH_RATIO("BM_Parse_Config_Tolm/repeats:7", "BM_Parse_Config_Nlohmann/repeats:7",
                 "parse 1 MB configuration, vs nlohmann-json", 2.0);
TOLM_BENCH_RATIO("BM_Parse_Config_Tolm/repeats:7", "BM_Parse_Config_RapidJson/repeats:7",
                 "parse 1 MB configuration, vs RapidJSON", 0.3);
// A paired ratio names one benchmark, since both sides are timed inside it. The goal of 1 / 1.2 is
// about 0.83: the large document may take 1.2 times as long per megabyte as the small one.
TOLM_BENCH_PAIRED_RATIO("BM_Parse_PerMb_4MbVs1Mb", "the 1 MB configuration's time per MB, interleaved",
                        "parse time per MB of a 4 MB configuration (goal: within 1.2 x of the 1 MB one's)", 1.0 / 1.2);
// The REST and configuration write benchmarks set no repetitions, so their names carry no
// "repeats" suffix, and these lines give no goal.
TOLM_BENCH_RATIO("BM_Parse_Rest_Tolm", "BM_Parse_Rest_Nlohmann", "parse REST bodies, vs nlohmann-json");
TOLM_BENCH_RATIO("BM_Parse_Rest_Tolm", "BM_Parse_Rest_RapidJson", "parse REST bodies, vs RapidJSON");
TOLM_BENCH_RATIO("BM_Write_Config_Tolm", "BM_Write_Config_Nlohmann", "write 1 MB configuration, vs nlohmann-json");
TOLM_BENCH_RATIO("BM_Write_Config_Tolm", "BM_Write_Config_RapidJson", "write 1 MB configuration, vs RapidJSON");
TOLM_BENCH_RATIO("BM_Write_Rest_Tolm", "BM_Write_Rest_Nlohmann", "write REST bodies, vs nlohmann-json");
TOLM_BENCH_RATIO("BM_Write_Rest_Tolm", "BM_Write_Rest_RapidJson", "write REST bodies, vs RapidJSON");

} // namespace
