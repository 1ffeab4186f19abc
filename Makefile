# Drives the CMake presets. `make test` builds and runs every unit test;
# `make run` builds and runs the self-checking executable.
PRESET ?= release
CHECK := build/$(PRESET)/checks/norax-exchange-check

.PHONY: all configure build test run asan tsan clang fuzz bench format clean

all: build

configure:
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	$(CHECK) $(ARGS)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

clang:
	$(MAKE) test PRESET=clang

FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

bench:
	cmake --preset release
	cmake --build --preset release --target norax_bench
	bench/report.py build/release/bench/norax_bench

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
