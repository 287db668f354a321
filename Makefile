# Entry points: make demo, make test, make fuzz (all install what is missing first), make install.
BUILD ?= build
PREFIX ?= $(HOME)/.local
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= package project maskcode greetings richtext settings midi odpack odpacksaver
FUZZ_FLAGS ?=
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Tests run at once by make test: one per core (each end-to-end test has its own X server and folders).
TEST_JOBS ?= $(shell nproc)

.PHONY: deps build test unit-asan demo bench fuzz install uninstall clean

deps:
	scripts/setup-deps

# Configured for PREFIX: the dialog's credit opens the documentation installed there.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(TEST_JOBS) --timeout 600
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDARIS_SANITIZE=ON -DONDARIS_BENCH=OFF
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(TEST_JOBS) --timeout 900 -LE e2e

# Builds only what the demo needs (the engine, odpack and the demo saver), then shows it.
demo: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target ondaris_demo
	scripts/run-demo $(BUILD)

# odpack, the engine, the demo saver, the manual pages, the documentation and the demo's
# description for the screen-saver daemon under PREFIX (bin/, share/man/, share/doc/ondaris/,
# share/xscreensaver/config/); the programs stripped (the demo saver already carries a
# stripped engine and is never stripped).
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The Debian package, ondaris_<version>_<architecture>.deb in DEB_DIR: a build of its own for
# /usr in DEB_BUILD (the credit's address is the documentation's folder there), the demo in
# /usr/libexec/xscreensaver/, dependencies from dpkg-shlibdeps, checked by lintian.
DEB_BUILD ?= build-deb
DEB_DIR ?= .
.PHONY: deb
deb: deps
	scripts/make-deb $(DEB_BUILD) $(DEB_DIR)

# Removes what install put under PREFIX (the list it keeps in share/doc/ondaris/).
uninstall:
	scripts/uninstall "$(PREFIX)"

bench: build
	$(BUILD)/bench/ondaris_bench

# Each fuzzing target for FUZZ_SECONDS under ASan and UBSan. Findings are written to
# tests/fuzz/regressions/<target>/; new inputs go to $(FUZZ_BUILD)/corpus/<target>/ (the
# committed seeds are read, never written). Fails when any target found something.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDARIS_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DONDARIS_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j8
	@status=0; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t tests/fuzz/regressions/$$t; \
	  dict=; if [ -f tests/fuzz/$$t.dict ]; then dict=-dict=tests/fuzz/$$t.dict; fi; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    $(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	    -rss_limit_mb=2048 -timeout=5 -artifact_prefix=tests/fuzz/regressions/$$t/ $$dict $(FUZZ_FLAGS) \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t || status=1; \
	done; exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
