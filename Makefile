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

# Only the two programs, not the tests, so that the first start does not wait for them.
run: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane-cli
	$(BUILD_DIR)/app/korvane

# The command line on a few spreads it makes, for a machine without a display.
sample: build
	tools/run-sample $(BUILD_DIR)/cli/korvane-cli

bench: build
	bench/run $(BUILD_DIR)/cli/korvane-cli

clean:
	rm -rf $(BUILD_DIR)
