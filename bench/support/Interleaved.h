// Paired sides taking turns inside every iteration (see Ratio.h, "Paired sides"). Header only.
#pragma once

#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace tolmbench {

// The wall-clock seconds `side` takes.
template <class Side> double Timed(Side&& side) {
    const auto start = std::chrono::steady_clock::now();
    side();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `turns` turns of each side per iteration, the side that goes first alternating from turn to
// turn, and records each iteration's two sums with RecordPair. Each side runs one turn and returns
// the seconds it took.
template <class Subject, class Reference>
void RunInterleaved(benchmark::State& state, int turns, Subject&& subjectTurn, Reference&& referenceTurn) {
    for (auto _ : state) {
        double s = 0, r = 0;
        for (int turn = 0; turn < turns; ++turn) {
            if (turn % 2 == 0) {
                s += subjectTurn();
                r += referenceTurn();
            } else {
                r += referenceTurn();
                s += subjectTurn();
            }
        }
        RecordPair(state, s, r);
    }
}

} // namespace tolmbench
