# Front door: `make run` converts the bundled sample, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR ?= build-asan
# The engine's tests built with ThreadSanitizer.
THREAD_SANITIZE_DIR ?= build-tsan
# Seconds each fuzz target runs for `make fuzz`, and its worker processes.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
# The benchmark's Release build.
BENCH_DIR ?= build-bench
# The Debian package's Release build, configured for /usr.
PACKAGE_DIR ?= build-package
# The Windows programs, cross-built with MinGW-w64 and tested under Wine.
WINDOWS_DIR ?= build-windows
# The page, built with Emscripten and tested in a headless Chromium.
WEB_DIR ?= build-web
# Emscripten's linker runs a JavaScript optimiser that finds Debian's acorn only there.
WEB_ENV = NODE_PATH=/usr/share/nodejs

.PHONY: all deps configure build test test-sanitize test-thread-sanitize fuzz run dialog screenshot bench bench-families \
	package test-package windows test-windows windows-package test-windows-package windows-installer \
	test-windows-installer screenshot-windows web test-web bench-web screenshot-web clean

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

# The engine's tests, which convert on several threads, under ThreadSanitizer.
test-thread-sanitize: deps
	cmake -S . -B $(THREAD_SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DARDENMERE_THREAD_SANITIZE=ON
	cmake --build $(THREAD_SANITIZE_DIR) --target engine_tests
	cd $(THREAD_SANITIZE_DIR) && TSAN_OPTIONS=halt_on_error=1 tests/engine_tests

# Needs clang and its sanitizer runtimes; see tools/run-fuzz.sh.
fuzz:
	tools/run-fuzz.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The bundled sample, converted with the bundled Data folder and POP conversion on.
run: deps configure
	cmake --build $(BUILD_DIR) --target ardenmere-cli
	$(BUILD_DIR)/app/ardenmere-cli examples/sample.rvg $(BUILD_DIR)/sample.rvg

# The desktop program, started from here so that it finds the bundled Data.
dialog: deps configure
	cmake --build $(BUILD_DIR) --target ardenmere
	$(BUILD_DIR)/app/ardenmere

# docs/dialog.png, taken on a virtual display.
screenshot: deps configure
	tools/take-screenshot.sh $(BUILD_DIR)

# The benchmark on generated worlds of scale 1 to 16, in a Release build of its own.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDENMERE_BUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) --target ardenmere-bench
	$(BENCH_DIR)/bench/ardenmere-bench

# Every hostile input family at four sizes, run with the benchmark tree's command line.
bench-families: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDENMERE_BUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) --target ardenmere-cli ardenmere-hostile
	tools/bench-families.py --build $(BENCH_DIR)

# The Debian package, in a tree of its own: a Release build for /usr without the
# tests, hardened with Debian's build flags. An older package is removed first,
# so one ardenmere_*.deb is there.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
	    -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	rm -f $(PACKAGE_DIR)/ardenmere_*.deb
	cmake --build $(PACKAGE_DIR) --target package

# Builds the package, checks its contents and converts the sample with it installed.
test-package:
	@tools/install-deps.sh package
	PACKAGE_DIR=$(PACKAGE_DIR) tools/test-package.sh

# Both programs for Windows, in a Release build of their own. wxWidgets for
# Windows is built once into a cache outside the repository (tools/build-wx-windows.sh).
windows:
	@tools/install-deps.sh windows
	wx="$$(tools/build-wx-windows.sh)" && \
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DARDENMERE_WX_PREFIX="$$wx"
	cmake --build $(WINDOWS_DIR) --target ardenmere-cli ardenmere

# The engine's, the command line's and the dialog's tests, and a start of the
# desktop program, under Wine.
test-windows: windows
	cmake --build $(WINDOWS_DIR)
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j$$(nproc)

# A zip of both programs, the Data folder, the sample save and a read-me.
windows-package: windows
	rm -f $(WINDOWS_DIR)/ardenmere-*-windows.zip
	cmake --build $(WINDOWS_DIR) --target package

# Builds the zip, checks its contents and converts the sample with it unpacked.
test-windows-package:
	WINDOWS_DIR=$(WINDOWS_DIR) tools/test-windows-package.sh

# The installer, build-windows/ardenmere-1.01-setup.exe: a per-user install
# with a Start menu entry and an uninstaller.
windows-installer: windows
	cmake --build $(WINDOWS_DIR) --target windows-installer

# Builds the installer, installs and uninstalls it silently in a fresh Wine
# prefix, checking what it leaves at each step.
test-windows-installer:
	WINDOWS_DIR=$(WINDOWS_DIR) tools/test-windows-installer.sh

# docs/dialog-windows.png: the Windows dialog after start-up, under Wine.
screenshot-windows: windows
	tools/test-windows-dialog.sh $(WINDOWS_DIR)/app/ardenmere.exe docs/dialog-windows.png

# The page, build-web/ardenmere.html: one file holding the engine and the
# setup files, which converts a save in the browser.
web:
	@tools/install-deps.sh web
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	$(WEB_ENV) cmake --build $(WEB_DIR)

# The browser test's driver, playwright-core, as web/package-lock.json has it.
web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	cd web && npm ci

# The page in a headless Chromium against the command line, on the sample,
# generated worlds and a cut-off save (web/test-page.mjs).
WEB_TEST = node web/test-page.mjs --page $(WEB_DIR)/ardenmere.html --numbers $(WEB_DIR)/web/ardenmere-number-cases.js
test-web: web deps configure web/node_modules/.package-lock.json
	cmake --build $(BUILD_DIR) --target ardenmere-cli ardenmere-generate ardenmere-number-cases
	$(WEB_TEST) --build $(BUILD_DIR)

# The page's load time and conversions of scale 1 and 16 against the command line.
bench-web: web deps web/node_modules/.package-lock.json
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDENMERE_BUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) --target ardenmere-cli ardenmere-generate
	$(WEB_TEST) --build $(BENCH_DIR) --bench

# docs/web.png: the page after converting the sample, taken by the test's browser.
screenshot-web: web deps configure web/node_modules/.package-lock.json
	cmake --build $(BUILD_DIR) --target ardenmere-cli ardenmere-generate ardenmere-number-cases
	$(WEB_TEST) --build $(BUILD_DIR) --screenshot docs/web.png

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(BENCH_DIR) $(PACKAGE_DIR) $(WINDOWS_DIR) $(WEB_DIR)
