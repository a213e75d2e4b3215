# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
DATA_DIR ?= $(CURDIR)/data
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Let ccache share its results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build run test test-unit test-asan clean

all: build

deps:
	@scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ ! -x $(BUILD_DIR)/orvanta ]; then \
		echo "The program orvanta is not built yet: only the libraries exist so far."; exit 1; fi
	$(BUILD_DIR)/orvanta -data $(DATA_DIR)

# Every test of the normal build, then the unit tests and fuzz replays under
# AddressSanitizer and UBSan; that build makes only the programs those tests run.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --resource-spec-file $(CURDIR)/tests/ctest-resources.json
	$(MAKE) --no-print-directory test-asan

test-asan: deps
	@[ -f $(ASAN_DIR)/build.ninja ] || cmake -S . -B $(ASAN_DIR) $(CMAKE_FLAGS) -DORVANTA_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target orvanta_unit_tests
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) -L 'unit|fuzz'

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
