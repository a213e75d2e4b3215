# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
DATA_DIR ?= $(CURDIR)/data
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Let ccache share its results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build build-desk build-sanitizer run test test-asan clean

all: build

deps:
	@scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

# Everything: the desk, what its tests run, and the benchmarks.
build: build-desk
	cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanta_bench

# The desk and what its tests run.
build-desk: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build-desk
	@if [ ! -x $(BUILD_DIR)/orvanta ]; then \
		echo "The program orvanta is not built yet: only the libraries exist so far."; exit 1; fi
	$(BUILD_DIR)/orvanta -data $(DATA_DIR)

# Every test of the normal build, then the unit tests and fuzz replays under
# AddressSanitizer and UBSan; that build makes only the programs those tests run.
# The normal tests leave about half the cores idle (browsers and servers wait on
# each other), so the sanitizer build runs beside them at the lowest priority and
# takes only what they leave. When they end it gets its normal priority back (where
# we may raise it), lest other work on the machine starve it. Its output is shown
# when it fails. The benchmarks are built first, so a benchmark that no longer
# compiles fails the run.
test: build
	@mkdir -p $(ASAN_DIR)
	@setsid nice -n 19 $(MAKE) --no-print-directory build-sanitizer > $(ASAN_DIR)/bouw.log 2>&1 & bouw=$$!; \
	 trap 'kill -- -$$bouw 2>/dev/null; exit 130' INT TERM; \
	 ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --resource-spec-file $(CURDIR)/tests/ctest-resources.json; \
	 tests=$$?; \
	 renice -n 0 -g $$bouw > /dev/null 2>&1 || true; \
	 if ! wait $$bouw; then cat $(ASAN_DIR)/bouw.log; echo "the sanitizer build failed"; exit 1; fi; \
	 exit $$tests
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) -L 'unit|fuzz'

test-asan: build-sanitizer
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) -L 'unit|fuzz'

build-sanitizer: deps
	@[ -f $(ASAN_DIR)/build.ninja ] || cmake -S . -B $(ASAN_DIR) $(CMAKE_FLAGS) -DORVANTA_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target orvanta_unit_tests

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
