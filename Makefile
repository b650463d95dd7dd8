# The only commands a newcomer needs. Both build commands install the dependencies first.
JOBS ?= $(shell nproc)
# Tests run two per core: much of their time is spent waiting (on a board's minute, a server, a
# child process), and one per core leaves about a third of the CPU idle.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
GEN := -G Ninja

.PHONY: test tsan bench run fuzz format deps clean

deps:
	@scripts/install-deps

test: deps
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTOLM_SANITIZE=ON -DTOLM_BENCH=OFF -DTOLM_UNITY=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(TEST_JOBS)

# The concurrency code once more under ThreadSanitizer (TSAN_FILTER narrows the ctest run).
TSAN_FILTER ?= .
tsan: deps
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTOLM_TSAN=ON -DTOLM_BENCH=OFF -DTOLM_HEADERS_ALONE=OFF -DTOLM_UNITY=ON
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS) -R '$(TSAN_FILTER)'

# BENCH_ARGS go to every benchmark program, e.g. BENCH_ARGS=--tolm_family_order=reverse to run the
# families of each program in the other order.
BENCH_ARGS ?=
bench: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLM_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/tolm_bench_*; do echo "== $$b"; $$b $(BENCH_ARGS); done

# A sandbox board in build/board with a simulated Modbus TCP device, and tolmd running in it in
# the foreground until Ctrl-C (RUN_ARGS go to scripts/run-board, e.g. RUN_ARGS="--period 10").
RUN_ARGS ?=
run: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLM_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target tolmd tolm-sim
	scripts/run-board --board build/board --tolmd build/release/src/app/tolmd --sim build/release/sim/tolm-sim $(RUN_ARGS)

# Each target runs FUZZ_SECONDS; an input that takes longer than FUZZ_TIMEOUT seconds or a process
# that grows past FUZZ_RSS_MB is a finding. The targets' own folders go under build/fuzz/tmp.
FUZZ_SECONDS ?= 60
FUZZ_TIMEOUT ?= 30
FUZZ_RSS_MB ?= 2048
fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLM_FUZZ=ON -DTOLM_TESTS=OFF -DTOLM_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)
	@# Absolute paths: a target may enter a folder of its own while it runs. Every target runs;
	@# the ones that found something are named at the end, their inputs in build/fuzz/findings.
	@failed=""; mkdir -p $(CURDIR)/build/fuzz/findings $(CURDIR)/build/fuzz/tmp; \
	for f in $(CURDIR)/build/fuzz/fuzz/tolm_fuzz_*; do \
		name=$${f##*/tolm_fuzz_}; mkdir -p $(CURDIR)/build/fuzz/corpus/$$name; \
		echo "== $$name ($(FUZZ_SECONDS) s)"; \
		TMPDIR=$(CURDIR)/build/fuzz/tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		$$f -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=$(FUZZ_RSS_MB) \
			-print_final_stats=1 -artifact_prefix=$(CURDIR)/build/fuzz/findings/$$name- \
			$(CURDIR)/build/fuzz/corpus/$$name $(CURDIR)/fuzz/corpus/$$name || failed="$$failed $$name"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz findings in:$$failed"; exit 1; fi

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
