# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: test run app bench deps clean

deps:
	bash scripts/install-deps

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON
	cmake --build $(BUILD)/asan -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

# Builds the front end and the program, then starts it with its data under $(BUILD)/app/run-data
# (unless XDG_DATA_HOME is set) and a trial notebook there that the page reopens.
run: deps
	cmake -S . -B $(BUILD)/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/app -j $(JOBS) --target quillstow qs_invoke
	bash scripts/run-app $(BUILD)/app

# The benchmarks, built in Release: the native programs, then the page benchmarks in chromium.
bench: deps
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_BENCH=ON -DBUILD_TESTING=ON
	cmake --build $(BUILD)/bench -j $(JOBS) --target qs_benches
	@for b in $(BUILD)/bench/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b"; fi; done
	cmake --build $(BUILD)/bench --target qs_web_bench

clean:
	rm -rf $(BUILD)
