# Entry points: make demo, make test, make fuzz (all install what is missing first), make install.
BUILD ?= build
PREFIX ?= $(HOME)/.local
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= package project maskcode greetings richtext settings midi tune odpack odpacksaver
FUZZ_FLAGS ?=
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Compile warnings stop every build made here, as in CI (make WERROR=OFF lets them through).
# One setting for all the entry points, so that make demo after make test builds nothing again.
WERROR ?= ON
# Tests run at once by make test: one per core (each end-to-end test has its own X server and
# folders). Fuzzing targets run at once by make fuzz: one per core, each for FUZZ_SECONDS.
TEST_JOBS ?= $(shell nproc)
FUZZ_JOBS ?= $(shell nproc)

.PHONY: deps build check-format test test-asan test-tsan demo deb bench fuzz install uninstall clean

deps:
	scripts/setup-deps

# Configured for PREFIX: the dialog's credit opens the documentation installed there.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DONDARIS_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

# Names the C++ sources that are off the layout of .clang-format.
check-format: deps
	scripts/check-format

# Everything CI holds a change to, cheapest first: the layout, the build and all its tests, the
# sanitiser runs and a minute of each fuzzing target.
test: check-format build
	ctest --test-dir $(BUILD) --output-on-failure -j$(TEST_JOBS) --timeout 600
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory fuzz

# The unit and program tests under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the libraries' own leaks left out by tests/lsan.supp).
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDARIS_SANITIZE=ON -DONDARIS_BENCH=OFF \
	  -DONDARIS_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(TEST_JOBS) --timeout 900 -LE e2e

# The unit and program tests under ThreadSanitizer (the libraries' own races left out by
# tests/tsan.supp), optimised a little: the tests run several times faster than unoptimised,
# and line tables are enough for its reports. Without address randomisation where that can be
# turned off, since this ThreadSanitizer cannot map its shadow under the wider randomisation of
# newer kernels.
TSAN_NO_ASLR = $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDARIS_TSAN=ON -DONDARIS_BENCH=OFF \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
	  -DONDARIS_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD)
	$(TSAN_NO_ASLR) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(TEST_JOBS) --timeout 900 \
	  -L 'unit|program'


# Builds only what the demo needs (the engine, odpack and the demo saver), then shows it.
demo: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DONDARIS_WERROR=$(WERROR) $(CMAKE_FLAGS)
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
deb: deps
	scripts/make-deb $(DEB_BUILD) $(DEB_DIR)

# Removes what install put under PREFIX (the list it keeps in share/doc/ondaris/).
uninstall:
	scripts/uninstall "$(PREFIX)"

bench: build
	$(BUILD)/bench/ondaris_bench

# Each fuzzing target for FUZZ_SECONDS under ASan and UBSan, FUZZ_JOBS at a time. Findings are
# written to tests/fuzz/regressions/<target>/; new inputs go to $(FUZZ_BUILD)/corpus/<target>/
# (the committed seeds are read, never written), the fuzzer's output to
# $(FUZZ_BUILD)/logs/<target>.log. Fails when any target found something.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDARIS_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DONDARIS_BENCH=OFF -DONDARIS_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD)
	@$(MAKE) --no-print-directory -k -j$(FUZZ_JOBS) --output-sync=target \
	  $(addprefix fuzz-run-,$(FUZZ_TARGETS))

# One target's run (by make fuzz, after the build): its last line when it found nothing, the
# end of its output, with the sanitiser's report, when it did.
fuzz-run-%:
	@mkdir -p $(FUZZ_BUILD)/corpus/$* $(FUZZ_BUILD)/logs tests/fuzz/regressions/$*
	@echo "fuzz: $* for $(FUZZ_SECONDS) s"
	@dict=; if [ -f tests/fuzz/$*.dict ]; then dict=-dict=tests/fuzz/$*.dict; fi; \
	log=$(FUZZ_BUILD)/logs/$*.log; \
	if UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$* -max_total_time=$(FUZZ_SECONDS) \
	  -rss_limit_mb=2048 -timeout=5 -artifact_prefix=tests/fuzz/regressions/$*/ $$dict $(FUZZ_FLAGS) \
	  $(FUZZ_BUILD)/corpus/$* tests/fuzz/corpus/$* >$$log 2>&1; then \
	  echo "fuzz: $* found nothing: $$(grep -aE '^#[0-9]+[[:space:]]+DONE' $$log | tail -n 1 | tr -s ' \t' ' ')"; \
	else \
	  tail -n 100 $$log; echo "fuzz: $* found something (all of its output: $$log)"; exit 1; \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
