// The slave register-map encodings beside a raw reference: the value converted and its bytes
// swapped into a new vector by hand, with no range checks and no kind dispatch.
#include "devices/model/NumericEncoding.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Google Benchmark puts the repetition count into the name of a repeated run, and the ratio lines
// at the end spell that suffix out as "repeats:7". A change of this number must be carried into
// those strings.
constexpr int kRepetitions = 7;
constexpr int kValues = 1024;
// Each kind at most five times the raw byte swap's time.
constexpr double kGoal = 0.2;

// The values are whole numbers from 0 to 29970, so each type paired below holds them exactly and
// the cast in rawEncode stays in range. At i = 810 the product is 29970; at i = 811 it is 30007
// and wraps to 7.
std::vector<double> values() {
    std::vector<double> v(kValues);
    for (int i = 0; i < kValues; ++i)
        v[i] = (i * 37) % 30000;
    return v;
}

// T must be 2, 4 or 8 bytes wide, because every other size falls into the 64-bit branch. On a
// little-endian machine 37 as uint16_t is 0x0025, stored as 25 00, and the swap makes it 00 25,
// the high byte first.
template <class T> si::BinBuffer rawEncode(double value) {
    T number = static_cast<T>(value);
    // The unsigned integer as wide as T: the swap builtins take integers, so a float or double has
    // to travel as its bit pattern.
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>> bits;
    // memcpy moves the bits unchanged, where a cast would convert the value: 1.0f gives 0x3f800000
    // here, not 1.
    std::memcpy(&bits, &number, sizeof bits);
    if constexpr (sizeof(T) == 2)
        bits = __builtin_bswap16(bits);
    else if constexpr (sizeof(T) == 4)
        bits = __builtin_bswap32(bits);
    else
        bits = __builtin_bswap64(bits);
    si::BinBuffer out(sizeof bits);
    std::memcpy(out.data(), &bits, sizeof bits);
    return out;
}

// The reverse of rawEncode: 00 25 is loaded as 0x2500 on a little-endian machine, swapped to
// 0x0025 and returned as 37.0. The caller must have sizeof(T) readable bytes at buffer.
template <class T> double rawDecode(const unsigned char* buffer) {
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>> bits;
    // Copying instead of reading through a cast pointer lets the buffer start at any address,
    // whatever alignment T asks for.
    std::memcpy(&bits, buffer, sizeof bits);
    if constexpr (sizeof(T) == 2)
        bits = __builtin_bswap16(bits);
    else if constexpr (sizeof(T) == 4)
        bits = __builtin_bswap32(bits);
    else
        bits = __builtin_bswap64(bits);
    T number;
    std::memcpy(&number, &bits, sizeof number);
    // A 64-bit integer above 2^53 could be rounded here; the values of this set are far below
    // that.
    return static_cast<double>(number);
}

// The values are built before the loop, so the time holds the encoding calls and the walk over the
// vector, not the making of the set.
template <Common::VariableType2 K> void BM_Encode_Tolm(benchmark::State& state) {
    auto v = values();
    for (auto _ : state)
        for (double x : v)
            benchmark::DoNotOptimize(si::getModbusSlaveBinBufferFromNumericValue(x, K));
    // One iteration encodes the whole set, so the item rate counts single values: 10 iterations
    // are 10240 items.
    state.SetItemsProcessed(state.iterations() * kValues);
}

// The loop has the same shape as the one in BM_Encode_Tolm, so its own cost falls on both sides of
// the ratio alike.
template <class T> void BM_Encode_Raw(benchmark::State& state) {
    auto v = values();
    for (auto _ : state)
        for (double x : v)
            benchmark::DoNotOptimize(rawEncode<T>(x));
    state.SetItemsProcessed(state.iterations() * kValues);
}

// Every value of the set encoded end to end, so that each decode reads other bytes and neither
// side can be worked out once before the loop.
std::vector<unsigned char> encodedValues(std::size_t size, si::BinBuffer (*encode)(double)) {
    std::vector<unsigned char> all;
    all.reserve(size * kValues);
    for (double x : values()) {
        si::BinBuffer one = encode(x);
        // The encodings are packed without gaps, so value i starts at i * size. Both decode loops
        // step through the bytes on that rule, which needs every encoding to be exactly size bytes
        // long.
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// Binds the kind as a template argument, which leaves a function of one double whose address fits
// the pointer that encodedValues takes.
template <Common::VariableType2 K> si::BinBuffer tolmEncode(double value) {
    return si::getModbusSlaveBinBufferFromNumericValue(value, K);
}

template <Common::VariableType2 K> void BM_Decode_Tolm(benchmark::State& state) {
    // The width is learnt by encoding a zero of the kind; it then serves as the step between
    // values and as the length passed to each decode.
    const auto size = static_cast<unsigned>(si::getModbusSlaveBinBufferFromNumericValue(0, K).size());
    const auto bytes = encodedValues(size, &tolmEncode<K>);
    for (auto _ : state)
        for (int i = 0; i < kValues; ++i)
            benchmark::DoNotOptimize(si::getNumericValueFromModbusSlaveBinBuffer(bytes.data() + i * size, size, K));
    state.SetItemsProcessed(state.iterations() * kValues);
}

template <class T> void BM_Decode_Raw(benchmark::State& state) {
    const auto bytes = encodedValues(sizeof(T), &rawEncode<T>);
    for (auto _ : state)
        for (int i = 0; i < kValues; ++i)
            benchmark::DoNotOptimize(rawDecode<T>(bytes.data() + i * sizeof(T)));
    state.SetItemsProcessed(state.iterations() * kValues);
}

} // namespace

// The name must be a string literal, since it is joined to the prefixes by literal concatenation.
// KIND and TYPE must stand for the same number format, or the two sides would do different work.
// The last statement has no semicolon; the line that uses the macro supplies it.
#define TOLM_ENCODING_PAIR(name, KIND, TYPE)                                                                           \
    BENCHMARK(BM_Encode_Tolm<Common::KIND>)->Name("BM_Encode_Tolm/" name)->Repetitions(kRepetitions);                  \
    BENCHMARK(BM_Encode_Raw<TYPE>)->Name("BM_Encode_Raw/" name)->Repetitions(kRepetitions);                            \
    BENCHMARK(BM_Decode_Tolm<Common::KIND>)->Name("BM_Decode_Tolm/" name)->Repetitions(kRepetitions);                  \
    BENCHMARK(BM_Decode_Raw<TYPE>)->Name("BM_Decode_Raw/" name)->Repetitions(kRepetitions)

TOLM_ENCODING_PAIR("U16", VAR2_UINT16, uint16_t);
TOLM_ENCODING_PAIR("I32", VAR2_INT32, int32_t);
TOLM_ENCODING_PAIR("U64", VAR2_UINT64, uint64_t);
TOLM_ENCODING_PAIR("F32", VAR2_FLOAT32, float);
TOLM_ENCODING_PAIR("F64", VAR2_FLOAT64, double);

// The measured run comes first and its reference second, both by their full run names. The goal is
// a speed relative to the reference: 0.2 is a fifth of its speed, thus five times its time.
TOLM_BENCH_RATIO("BM_Encode_Tolm/U16/repeats:7", "BM_Encode_Raw/U16/repeats:7",
                 "encode U16 for the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Decode_Tolm/U16/repeats:7", "BM_Decode_Raw/U16/repeats:7",
                 "decode U16 from the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Encode_Tolm/I32/repeats:7", "BM_Encode_Raw/I32/repeats:7",
                 "encode I32 for the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Decode_Tolm/I32/repeats:7", "BM_Decode_Raw/I32/repeats:7",
                 "decode I32 from the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Encode_Tolm/U64/repeats:7", "BM_Encode_Raw/U64/repeats:7",
                 "encode U64 for the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Decode_Tolm/U64/repeats:7", "BM_Decode_Raw/U64/repeats:7",
                 "decode U64 from the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Encode_Tolm/F32/repeats:7", "BM_Encode_Raw/F32/repeats:7",
                 "encode F32 for the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Decode_Tolm/F32/repeats:7", "BM_Decode_Raw/F32/repeats:7",
                 "decode F32 from the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Encode_Tolm/F64/repeats:7", "BM_Encode_Raw/F64/repeats:7",
                 "encode F64 for the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
TOLM_BENCH_RATIO("BM_Decode_Tolm/F64/repeats:7", "BM_Decode_Raw/F64/repeats:7",
                 "decode F64 from the slave map, vs raw byte swap (goal: at most 5 times its time)",
                 kGoal);
