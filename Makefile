# The two commands that matter: `make run` to watch (the demo's packages and
# the demo alone) and `make test` (everything, then every test). Both
# install what is missing, configure and build in build/. Paths start from
# this file's folder, so that `make -f PATH/Makefile run` works from
# anywhere: the demo then reads its files from there first.
ROOT    := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD   ?= $(ROOT)/build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps deps-run build run test test-sanitize soak bench fuzz clean

all: build

deps:
	@sh $(ROOT)/tools/install-deps.sh test

deps-run:
	@sh $(ROOT)/tools/install-deps.sh run

# Everything: the demo, the tools, the capture program, the tests and the
# benchmarks. Configuring again is cheap and picks up packages installed
# since, and a build folder that `make run` began with the demo alone.
build: deps
	cmake -S $(ROOT) -B $(BUILD) $(CMAKE_FLAGS) -DTUNNEL_DEMO_ONLY=OFF
	cmake --build $(BUILD) -j $(JOBS)

# Only what watching needs: its packages, and the demo with its logo and
# song beside it, so it runs from any folder. ARGS go to the demo
# (ARGS=--window).
# The demo's own end, when the song wraps, has exit code 1 by design; that
# is no failure of make's.
ARGS ?=

run: deps-run
	@test -f $(BUILD)/CMakeCache.txt || cmake -S $(ROOT) -B $(BUILD) $(CMAKE_FLAGS) -DTUNNEL_DEMO_ONLY=ON
	cmake --build $(BUILD) -j $(JOBS) --target tunnel
	$(BUILD)/tunnel $(ARGS) || [ $$? -eq 1 ]

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer (leak checks included)
# and UndefinedBehaviorSanitizer in its own folder. The first report ends the
# program that made it, with exit code 86, so that a report inside the demo
# run by an end-to-end test cannot pass for the demo's own exit code 1.
SANITIZE_BUILD ?= $(ROOT)/build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=exitcode=86:detect_leaks=1 \
               UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1

test-sanitize: deps
	cmake -S $(ROOT) -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTUNNEL_SANITIZE=ON -DTUNNEL_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Half an hour of the demo under the dummy drivers with a song that never
# ends it, its resident memory sampled every minute (tools/soak.sh). Not
# part of `make test`; SOAK_MINUTES shortens it.
SOAK_MINUTES ?= 30

soak: build
	sh $(ROOT)/tools/soak.sh $(BUILD) $(SOAK_MINUTES)

bench: build
	$(BUILD)/bench/tunnel-bench

# Each fuzz target (tests/fuzz/fuzz_NAME.cpp) runs SECONDS seconds, one after
# the other, on its corpus in fuzz-out/NAME/corpus, seeded from
# tests/fuzz/corpus/NAME. Findings land in fuzz-out/NAME/findings and stop
# the run; an input that takes over 10 seconds counts as a hang. Built with
# clang in its own folder.
FUZZ_BUILD ?= $(ROOT)/build-fuzz
SECONDS ?= 60
FUZZ_TARGETS = $(patsubst $(ROOT)/tests/fuzz/fuzz_%.cpp,%,$(wildcard $(ROOT)/tests/fuzz/fuzz_*.cpp))

fuzz: deps
	cmake -S $(ROOT) -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=Release -DTUNNEL_FUZZ=ON -DTUNNEL_TESTS=OFF -DTUNNEL_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for name in $(FUZZ_TARGETS); do \
	    mkdir -p $(ROOT)/fuzz-out/$$name/corpus $(ROOT)/fuzz-out/$$name/findings && \
	    echo "fuzz_$$name: $(SECONDS) s" && \
	    $(FUZZ_BUILD)/fuzz/fuzz_$$name $(ROOT)/fuzz-out/$$name/corpus $(ROOT)/tests/fuzz/corpus/$$name \
	        -max_total_time=$(SECONDS) -timeout=10 -artifact_prefix=$(ROOT)/fuzz-out/$$name/findings/ -print_final_stats=1 \
	        || exit 1; \
	done

clean:
	rm -rf $(BUILD)
