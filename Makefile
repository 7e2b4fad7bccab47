# Ostrel: the two commands a developer needs are `make run` and `make test`.
#   make run                 install what is missing, build, start the app with a local
#                            development gateway
#   make test                install, build, run every test (C++, console, browser, window)
#   make test SANITIZE=address,undefined   (or SANITIZE=thread) in its own build folder
#   make bench               build optimised and run the benchmarks
#   make bench-net           (root) throughput and latency through the tunnel between two
#                            network namespaces, beside wireguard-go and the bare veth
#   make fuzz                build the libFuzzer targets with clang and run each a while
#   make package             build the Debian package
#   make release-builds      build every target optimised with g++ and with clang (CI runs it)

comma := ,
SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

ifeq ($(SANITIZE),)
  BUILD_DIR ?= build
  SAN_FLAGS :=
else
  BUILD_DIR ?= build-$(subst $(comma),-,$(SANITIZE))
  SAN_FLAGS := -DOSTREL_SANITIZE=$(SANITIZE)
  # Stop at the first report, with a stack; see the file for what it silences and why.
  export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/sanitizers/ubsan.supp
endif

# GLib's locks wait on futexes, which ThreadSanitizer cannot see, so the hand-overs inside
# libsoup and GIO's proxy resolver look like races. Tests labelled glib-network (HTTP through
# libsoup) therefore run in the other builds only.
CTEST_EXCLUDE :=
ifneq ($(findstring thread,$(SANITIZE)),)
  CTEST_EXCLUDE := -LE glib-network
endif


CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DOSTREL_WERROR=ON $(SAN_FLAGS)

.PHONY: deps configure build test run bench bench-net fuzz package release-builds clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $(CTEST_EXCLUDE)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_DESKTOP=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS) --target ostrel-bench
	@./build-bench/bench/ostrel-bench $(BENCH_ARGS)

bench-net: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrel ostrel-gateway
	@bash bench/net/bench_net.sh $(BUILD_DIR)/apps/cli/ostrel $(BUILD_DIR)/services/gateway/ostrel-gateway $(BENCH_SECONDS)

fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE=address,undefined \
	  -DOSTREL_BUILD_DESKTOP=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target ostrel_fuzzers
	@bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB
	@if command -v lintian >/dev/null; then \
	  lintian --fail-on error $(BUILD_DIR)/ostrel-desktop_*_amd64.deb; \
	else echo "make package: lintian is not installed; the package was not checked"; fi

# What a packager or a distribution builds: every target, Release, with both compilers the
# project supports. CI runs this before the tests so a warning that only an optimised build
# or only clang reports cannot come in unnoticed.
release-builds: deps
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON >/dev/null
	@cmake --build build-release -j $(JOBS)
	@cmake -S . -B build-clang-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build build-clang-release -j $(JOBS)

clean:
	rm -rf build build-*
