# The two commands that matter: `make run` to watch (the demo's packages and
# the demo alone) and `make test` (everything, then every test). Both
# install what is missing, configure and build in build/. Paths start from
# this file's folder, so that `make -f PATH/Makefile run` works from
# anywhere: the demo then reads its files from there first.
ROOT    := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD   ?= $(ROOT)/build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

# Everything made for download is stamped with the time the sources last
# changed (tools/source-date-epoch.sh: the last commit's), never the time of
# the build, so that the same sources make the same bytes.
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell sh $(ROOT)/tools/source-date-epoch.sh $(ROOT))
endif
export SOURCE_DATE_EPOCH

.PHONY: all deps deps-run deps-capture build run capture test test-sanitize test-thread soak bench fuzz clean deps-windows \
        icon-tool windows test-windows windows-tests web web-page deps-web serve test-web deps-dist deb web-zip dist \
        test-dist test-reproducible docs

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

# The capture program, build/tunnel-capture (see the README), with the logo
# and the song beside it: the demo's packages, libpng and, recommended,
# ffmpeg (without it the capture writes pictures and a WAV file). No tests:
# a build folder that `make run` began gets the capture program added.
deps-capture:
	@sh $(ROOT)/tools/install-deps.sh capture

capture: deps-capture
	cmake -S $(ROOT) -B $(BUILD) $(CMAKE_FLAGS) -DTUNNEL_CAPTURE=ON $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DTUNNEL_DEMO_ONLY=ON)
	cmake --build $(BUILD) -j $(JOBS) --target tunnel-capture

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) -f $(ROOT)/Makefile test-windows

# The Windows build: 32-bit, with mingw-w64; the third-party libraries
# cross-built from Debian's sources into a cache outside the clone
# (tools/cross-deps.sh). `make windows` makes build-win32/tunnel.exe and
# dist/tunnel-win32.zip. The program's icon is drawn by tools/make_icons of
# the Linux build, in build/ (TUNNEL_HOST_BUILD).
WIN32_BUILD ?= $(ROOT)/build-win32
WIN32_TOOLCHAIN = -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/platform/win32/toolchain.cmake -DCMAKE_BUILD_TYPE=Release \
                  -DTUNNEL_HOST_BUILD=$(BUILD)

deps-windows:
	@sh $(ROOT)/tools/install-deps.sh windows

icon-tool: deps
	cmake -S $(ROOT) -B $(BUILD) $(CMAKE_FLAGS) -DTUNNEL_DEMO_ONLY=OFF
	cmake --build $(BUILD) -j $(JOBS) --target make_icons

windows: deps-windows icon-tool
	@mkdir -p $(WIN32_BUILD)
	sh $(ROOT)/tools/cross-deps.sh i686-w64-mingw32 $(WIN32_BUILD)/cross-deps.cmake
	cmake -S $(ROOT) -B $(WIN32_BUILD) -C $(WIN32_BUILD)/cross-deps.cmake $(WIN32_TOOLCHAIN) -DTUNNEL_TESTS=OFF
	cmake --build $(WIN32_BUILD) -j $(JOBS) --target dist

# The Windows tests: every test program under Wine, and tunnel.exe run under
# Wine on X by a Linux test program of the Linux build (tests/wine), each
# Wine in a fresh prefix of its own. They test the 32-bit build, the program
# that ships (build-win32), wherever a tiny 32-bit Windows program runs under
# Debian's wine32 here; elsewhere the 64-bit build of the same sources
# (build-win64) under Wine's 64-bit loader. tools/wine-arch.sh probes and
# says which in one line; WINDOWS_TEST_ARCH=i686 or x86_64 chooses instead.
WINDOWS_TEST_ARCH ?=

test-windows: build deps-windows
	@arch=$$(sh $(ROOT)/tools/wine-arch.sh $(WINDOWS_TEST_ARCH)) && \
	    $(MAKE) -f $(ROOT)/Makefile --no-print-directory windows-tests WINDOWS_TEST_ARCH=$$arch

# The tests of the build test-windows chose. The test libraries join the
# build folder's cache, so that `make windows` and this share build-win32.
WIN_TEST_BUILD = $(if $(filter i686,$(WINDOWS_TEST_ARCH)),$(WIN32_BUILD),$(ROOT)/build-win64)

windows-tests:
	@case "$(WINDOWS_TEST_ARCH)" in i686|x86_64) ;; *) echo "windows-tests: WINDOWS_TEST_ARCH must be i686 or x86_64 (make test-windows chooses)" >&2; exit 2 ;; esac
	@mkdir -p $(WIN_TEST_BUILD)
	sh $(ROOT)/tools/cross-deps.sh $(WINDOWS_TEST_ARCH)-w64-mingw32 $(WIN_TEST_BUILD)/cross-deps.cmake --tests
	cmake -S $(ROOT) -B $(WIN_TEST_BUILD) -C $(WIN_TEST_BUILD)/cross-deps.cmake $(WIN32_TOOLCHAIN) -DTUNNEL_TESTS=ON
	cmake --build $(WIN_TEST_BUILD) -j $(JOBS)
	sh $(ROOT)/tools/wine-test.sh $(WIN_TEST_BUILD)

# The whole suite again, built with AddressSanitizer (leak checks included)
# and UndefinedBehaviorSanitizer in its own folder. The first report ends the
# program that made it, with exit code 86, so that a report inside the demo
# run by an end-to-end test cannot pass for the demo's own exit code 1.
# tests/lsan.supp names the leaks that come from inside the third-party
# libraries, never from ours; the programs the tests start inherit it.
SANITIZE_BUILD ?= $(ROOT)/build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=exitcode=86:detect_leaks=1 \
               LSAN_OPTIONS=print_suppressions=0:suppressions=$(ROOT)/tests/lsan.supp \
               UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1

test-sanitize: deps
	cmake -S $(ROOT) -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTUNNEL_SANITIZE=ON -DTUNNEL_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The tests of more than one thread (the frame's worker, the capture's sound
# thread, the sound outputs and the music's clock, the demo end to end),
# built with ThreadSanitizer in their own folder with the programs they run
# and nothing else. As above, the first report ends the program that made
# it, here with exit code 87. tests/tsan.supp names the reports that come
# from inside the third-party libraries, never from ours.
THREAD_BUILD ?= $(ROOT)/build-thread
THREAD_ENV = TSAN_OPTIONS="exitcode=87:halt_on_error=1:suppressions=$(ROOT)/tests/tsan.supp"

test-thread: deps
	cmake -S $(ROOT) -B $(THREAD_BUILD) -DCMAKE_BUILD_TYPE=Release -DTUNNEL_THREAD_SANITIZE=ON -DTUNNEL_BENCH=OFF
	cmake --build $(THREAD_BUILD) -j $(JOBS) --target thread_tests
	$(THREAD_ENV) ctest --test-dir $(THREAD_BUILD) --output-on-failure -j $(JOBS)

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

# The demo in a web browser, built with Emscripten in build-web/: the page
# lands in build-web/dist/. libopenmpt and the test libraries are built for
# WebAssembly from Debian's sources into a cache outside the clone
# (tools/web-deps.sh). The unit tests run under node, the page in headless
# Chromium.
WEB_BUILD ?= $(ROOT)/build-web
WEB_PORT ?= 8000
# Emscripten's tools run on node; this node is not Debian's and fetches
# .wasm files its own way.
WEB_ENV = NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch

deps-web:
	@sh $(ROOT)/tools/install-deps.sh web

# Configured every time: the libraries' folders follow the versions installed.
# web-page builds the site alone, without the tests.
web-page: deps-web
	@prefixes=$$($(WEB_ENV) JOBS=$(JOBS) sh $(ROOT)/tools/web-deps.sh) && \
	$(WEB_ENV) emcmake cmake -S $(ROOT) -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DTUNNEL_PLATFORM=web \
	    -DCMAKE_PREFIX_PATH="$$prefixes" -DCMAKE_FIND_ROOT_PATH="$$prefixes" \
	    -DCMAKE_CROSSCOMPILING_EMULATOR="$$(command -v node);--no-experimental-fetch"
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS) --target tunnel web_page

web: web-page
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

serve: web
	@echo "http://127.0.0.1:$(WEB_PORT)/"
	cd $(WEB_BUILD)/dist && python3 -m http.server $(WEB_PORT) --bind 127.0.0.1

test-web: web
	ctest --test-dir $(WEB_BUILD) --output-on-failure -j $(JOBS)

# The pictures of docs/how-it-works.md, drawn by tools/draw_docs with the
# demo's own code; a test checks that the committed ones are what it draws.
docs: deps
	cmake -S $(ROOT) -B $(BUILD) $(CMAKE_FLAGS) -DTUNNEL_DEMO_ONLY=OFF
	cmake --build $(BUILD) -j $(JOBS) --target draw_docs
	$(BUILD)/tools/draw_docs $(ROOT)/data/logo.png $(ROOT)/docs

# Everything a person downloads, in dist/: the Debian package
# tunnel_VERSION_amd64.deb (built in build-dist/ for /usr with Debian's
# hardening flags, packed by CPack), tunnel-win32.zip (make windows),
# tunnel-web.zip (the site of make web, for any static web server) and
# SHA256SUMS over the three. `make test-dist` then installs the package on
# this machine, tries it as installed, checks it with lintian and removes it
# again (as root, as CI is). CPack stamps the package with SOURCE_DATE_EPOCH
# and gives the folders it makes and the package's parts the permissions
# of the umask, which is set for it.
DIST_BUILD ?= $(ROOT)/build-dist
DIST = $(ROOT)/dist

deps-dist:
	@sh $(ROOT)/tools/install-deps.sh dist

deb: deps-dist
	@rm -f $(DIST)/tunnel_*_amd64.deb
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	cmake -S $(ROOT) -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	    -DTUNNEL_TESTS=OFF -DTUNNEL_BENCH=OFF \
	    -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(DIST_BUILD) -j $(JOBS)
	cd $(DIST_BUILD) && umask 022 && cpack -G DEB

# Every file the page asks for is in the site, or there is no download.
SITE_FILES = index.html page.js tunnel.js tunnel.wasm scaler.js scaler.wasm logo.png TRALLOX.MOD README.txt

web-zip: web-page
	@for name in $(SITE_FILES); do \
	    test -f $(WEB_BUILD)/dist/$$name || { echo "web-zip: the site has no $$name" >&2; exit 1; }; done
	@mkdir -p $(DIST)
	python3 $(ROOT)/tools/make_zip.py --time $(SOURCE_DATE_EPOCH) $(DIST)/tunnel-web.zip $(WEB_BUILD)/dist

dist: deb windows web-zip
	cd $(DIST) && sha256sum tunnel_*_amd64.deb tunnel-win32.zip tunnel-web.zip > SHA256SUMS
	@cd $(DIST) && ls -l tunnel_*_amd64.deb tunnel-win32.zip tunnel-web.zip SHA256SUMS

# The test removes the package however it fails; should it be killed
# before it could, the package it installed is removed here.
PACKAGE_STATUS = dpkg-query -W -f='$${Status}' tunnel 2>/dev/null

test-dist: dist build
	@if [ "$$(id -u)" -ne 0 ]; then echo "make test-dist installs the package on this machine, which needs root"; exit 1; fi
	@before=$$($(PACKAGE_STATUS)); \
	TUNNEL_PACKAGE=$$(ls $(DIST)/tunnel_*_amd64.deb) ctest --test-dir $(BUILD) --output-on-failure --no-tests=error \
	    -R '^Package\.'; status=$$?; \
	if [ "$$before" != "install ok installed" ] && [ "$$($(PACKAGE_STATUS))" = "install ok installed" ]; then \
	    echo "removing the package the test left installed"; dpkg --purge tunnel; fi; \
	exit $$status

# The downloads made again from a clone of the same commit, in another
# folder, later, in another time zone and with another umask, and compared
# with dist/: they must be the same, byte for byte (tools/reproduce.sh).
# Needs a checkout without uncommitted changes.
test-reproducible: dist
	sh $(ROOT)/tools/reproduce.sh $(JOBS)

clean:
	rm -rf $(BUILD) $(WEB_BUILD) $(WIN32_BUILD) $(ROOT)/build-win64 $(SANITIZE_BUILD) $(THREAD_BUILD) $(DIST_BUILD)
