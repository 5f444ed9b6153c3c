# The two commands of the README. Both set up the machine first (idempotent).
BUILD ?= build
SANITIZE_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# ccache keys on relative paths, so a fresh clone elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR := $(CURDIR)
# The test programs include a precompiled header; ccache caches those compiles only when told
# that the header's build time and freshly written file may be ignored.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup configure build run test bench format clean check check-layers check-format \
	configure-sanitize test-sanitize

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-app.sh $(BUILD)

test: build
	bash scripts/run-tests.sh $(BUILD)

bench: build
	bash scripts/run-bench.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# What CI checks besides the tests: the include edges of README's layout table, and formatting.
check: check-layers check-format

check-layers:
	bash scripts/check-layers.sh

check-format: setup
	bash scripts/check-format.sh

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
# Unoptimised with line tables only (-g1): every frame of a report is named, and the instrumented
# build compiles about a third faster than at -O1 with full debug information.
configure-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DTAVRIN_SANITIZE=ON -DTAVRIN_WERROR=ON -DTAVRIN_BUILD_BENCH=OFF

test-sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	bash scripts/run-tests.sh $(SANITIZE_BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
