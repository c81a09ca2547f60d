# The two ways in: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

.PHONY: deps build test run sample bench sanitize fuzz clean pictures

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Only the two programs, not the tests, so that the first start does not wait for them.
run: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane-cli
	$(BUILD_DIR)/app/korvane

# The command line on a few spreads it makes, for a machine without a display.
sample: build
	tools/run-sample $(BUILD_DIR)/cli/korvane-cli

# The README's picture of a split, docs/spread.png, drawn again with the program as it is now.
pictures: build
	tools/make-readme-pictures $(BUILD_DIR)/cli/korvane-cli

bench: build
	bench/run $(BUILD_DIR)/cli/korvane-cli

# The core and command-line tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WINDOW=OFF \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build build-sanitize -j $(JOBS)
	rm -rf build-sanitize/reports && mkdir -p build-sanitize/reports
	# korvane-cli keeps descriptor 2 from the libraries, so the sanitizers write to files.
	cd build-sanitize && ASAN_OPTIONS=log_path=$(CURDIR)/build-sanitize/reports/asan \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:log_path=$(CURDIR)/build-sanitize/reports/ubsan \
	    ctest --output-on-failure -j $(JOBS)
	@if [ -n "$$(ls build-sanitize/reports)" ]; then cat build-sanitize/reports/*; exit 1; fi

# Every fuzz target under libFuzzer: one file's conversion, a JPEG's gutter and the pages cut
# from its coefficients, the cuts file's reader, and a page going into a PDF and a CBZ. The
# FUZZ_SECONDS are shared out among them; fails on any finding, after every target has run.
FUZZ_TARGETS = convert gutter cuts book
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON -DKORVANE_WINDOW=OFF -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	status=0; for target in $(FUZZ_TARGETS); do \
	    tools/run-fuzz build-fuzz/tests/fuzz/$${target}_fuzzer \
	        $$(( ($(FUZZ_SECONDS) + $(words $(FUZZ_TARGETS)) - 1) / $(words $(FUZZ_TARGETS)) )) \
	        build-fuzz/fuzz/$$target || status=1; \
	done; exit $$status

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz

# The Debian package of the two programs, build/korvane_VERSION_ARCH.deb, checked by lintian.
# It builds the programs only, not the tests.
.PHONY: package
package: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane-cli korvane_docs
	rm -f $(BUILD_DIR)/korvane_*.deb
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error $(BUILD_DIR)/korvane_*.deb
