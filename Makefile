# Front door: `make run` converts the bundled sample, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR ?= build-asan
# Seconds each fuzz target runs for `make fuzz`, and its worker processes.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps configure build test test-sanitize fuzz run clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DARDENMERE_SANITIZE=ON
	cmake --build $(SANITIZE_DIR)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j$$(nproc)

# Needs clang and its sanitizer runtimes; see tools/run-fuzz.sh.
fuzz:
	tools/run-fuzz.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The bundled sample, converted with the bundled Data folder and POP conversion on.
run: deps configure
	cmake --build $(BUILD_DIR) --target ardenmere-cli
	$(BUILD_DIR)/app/ardenmere-cli examples/sample.rvg $(BUILD_DIR)/sample.rvg

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
