# The only commands a newcomer needs. Both build commands install the dependencies first.
JOBS ?= $(shell nproc)
GEN := -G Ninja

.PHONY: test bench format deps clean

deps:
	@scripts/install-deps

test: deps
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTOLM_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLM_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/tolm_bench_*; do echo "== $$b"; $$b; done

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
