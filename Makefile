# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS  ?= $(shell nproc)

# ccache, when the machine has it, serves unchanged files from its cache in a developer's loop.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The package check runs again only when what it installs from has changed: the package lists,
# the npm locks or the script itself.
DEPS_STAMP := $(BUILD)/.deps.stamp
DEPS_INPUTS := scripts/install-deps $(wildcard scripts/packages/*.list) web/package-lock.json \
               tests/support/s3rver/package-lock.json

.PHONY: test run app bench deps clean command-map

$(DEPS_STAMP): $(DEPS_INPUTS)
	bash scripts/install-deps
	@mkdir -p $(@D) && touch $@

deps:
	bash scripts/install-deps
	@mkdir -p $(BUILD) && touch $(DEPS_STAMP)

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer; the build time, the test
# time and the slowest tests are printed at the end (see scripts/run-tests).
test: $(DEPS_STAMP)
	BUILD=$(BUILD) JOBS=$(JOBS) QS_CMAKE_LAUNCHER="$(LAUNCHER)" bash scripts/run-tests

# Builds the front end and the program, then starts it with its data under $(BUILD)/app/run-data
# (unless XDG_DATA_HOME is set) and a trial notebook there that the page reopens. CMake configures
# only a folder not configured yet; the build itself reruns CMake when a CMakeLists.txt changed.
run: $(DEPS_STAMP)
	@[ -f $(BUILD)/app/build.ninja ] || cmake -S . -B $(BUILD)/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)
	cmake --build $(BUILD)/app -j $(JOBS) --target quillstow qs_invoke
	bash scripts/run-app $(BUILD)/app

# The benchmarks, built in Release: the native programs, then the page benchmarks in chromium.
bench: $(DEPS_STAMP)
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_BENCH=ON -DBUILD_TESTING=ON $(LAUNCHER)
	cmake --build $(BUILD)/bench -j $(JOBS) --target qs_benches
	@for b in $(BUILD)/bench/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b"; fi; done
	cmake --build $(BUILD)/bench --target qs_web_bench

# The page's typed command map, printed again from the native command catalogue into the checkout
# (web/src/lib/ipc/commands.gen.ts) after a command, a record or a failure text changed; a test
# fails until the committed copy is the printed one.
command-map: $(DEPS_STAMP)
	@[ -f $(BUILD)/asan/build.ninja ] || cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON $(LAUNCHER)
	cmake --build $(BUILD)/asan -j $(JOBS) --target qs_command_map
	cp $(BUILD)/asan/commands.gen.ts web/src/lib/ipc/commands.gen.ts

clean:
	rm -rf $(BUILD)
