# Veilpost: the two set-up commands are `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
# The checking builds: ASan + UBSan tests and the session fuzzer (clang),
# and a coverage build for the fuzzer's figures. Each builds only its targets.
SANITIZE_DIR ?= build-asan
COVERAGE_DIR ?= build-coverage
CLANGXX ?= clang++-14
FUZZ_SECONDS ?= 1800

.PHONY: all deps configure build run test sanitize fuzz fuzz-coverage package bench screenshots clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/veilpost

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600
	$(MAKE) --no-print-directory sanitize

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVEILPOST_SANITIZE=ON -DVEILPOST_FUZZ=ON

# The relay, settings and headless tests under ASan + UBSan, the fuzz
# corpus and a short fuzz run.
sanitize: deps $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) --target sanitized_tests smtp_session_fuzzer
	cd $(SANITIZE_DIR) && ctest --output-on-failure -L 'sanitized|fuzz'

$(COVERAGE_DIR)/build.ninja:
	cmake -S . -B $(COVERAGE_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVEILPOST_FUZZ=ON -DVEILPOST_COVERAGE=ON

# A long fuzz run (FUZZ_SECONDS), then the coverage of the session.
fuzz: deps $(SANITIZE_DIR)/build.ninja $(COVERAGE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) --target smtp_session_fuzzer
	cmake --build $(COVERAGE_DIR) --target smtp_session_fuzzer
	scripts/fuzz-session run $(SANITIZE_DIR) $(COVERAGE_DIR) $(FUZZ_SECONDS)

# Coverage of the session by the committed corpus and the last long run.
fuzz-coverage: deps $(COVERAGE_DIR)/build.ninja
	cmake --build $(COVERAGE_DIR) --target smtp_session_fuzzer
	scripts/fuzz-session coverage $(SANITIZE_DIR) $(COVERAGE_DIR)

# The Debian package, in $(BUILD_DIR).
package: build
	cmake --build $(BUILD_DIR) --target package

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks
	scripts/run-benchmarks $(BUILD_DIR)

screenshots: build
	scripts/screenshots $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(COVERAGE_DIR)
