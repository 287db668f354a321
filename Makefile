# Entry points: make demo, make test (both install what is missing first), make install.
BUILD ?= build
PREFIX ?= $(HOME)/.local
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build test unit-asan demo bench install clean

deps:
	scripts/setup-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2 --timeout 600
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DONDARIS_SANITIZE=ON -DONDARIS_BENCH=OFF
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2 --timeout 900 -LE e2e

demo: build
	scripts/run-demo $(BUILD)

# odpack, the engine, the demo saver and the manual pages under PREFIX (bin/, share/man/).
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: build
	$(BUILD)/bench/ondaris_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
