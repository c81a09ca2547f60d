# The two ways in: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test run sample bench clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD_DIR)/app/korvane

# The command line on a few spreads it makes, for a machine without a display.
sample: build
	tools/run-sample $(BUILD_DIR)/cli/korvane-cli

bench: build
	bench/run $(BUILD_DIR)/cli/korvane-cli

clean:
	rm -rf $(BUILD_DIR)

# The Debian package of the two programs, build/korvane_VERSION_ARCH.deb, checked by lintian.
# It builds the programs only, not the tests.
.PHONY: package
package: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane-cli korvane_docs
	rm -f $(BUILD_DIR)/korvane_*.deb
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error $(BUILD_DIR)/korvane_*.deb
