# Drives the CMake presets. `make test` builds and runs every unit test;
# `make run` builds and runs the self-checking executable.
PRESET ?= release
CHECK := build/$(PRESET)/checks/norax-exchange-check

.PHONY: all configure build test run portable asan tsan clang aarch64 fuzz bench format clean

all: build

configure:
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	$(CHECK) $(ARGS)

portable:
	$(MAKE) test PRESET=portable

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

clang:
	$(MAKE) test PRESET=clang

aarch64:
	$(MAKE) test PRESET=aarch64

FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

# BENCH_ARGS go to bench/report.py; --markdown prints the README's tables.
bench:
	cmake --preset release
	cmake --build --preset release --target norax_bench
	bench/report.py build/release/bench/norax_bench $(BENCH_ARGS)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
