# The two commands of the README:
#   scripts/install-deps.sh && make test   build with ASan+UBSan and run every test
#   scripts/install-deps.sh && make demo   build in Release and run the driver's main job

# One job per core, as far as memory allows: the heaviest compiles (sanitized crypto kernels) and the
# heaviest tests take up to about 2.5 GB each. JOBS=n on the command line overrides it.
CORES := $(shell nproc 2>/dev/null || echo 2)
MEMORY_JOBS := $(shell awk '/^MemAvailable:/ { n = int($$2 / 2500000); print (n < 1 ? 1 : n) }' /proc/meminfo 2>/dev/null || echo 1)
JOBS ?= $(shell echo $$(( $(CORES) < $(MEMORY_JOBS) ? $(CORES) : $(MEMORY_JOBS) )))
# The ASan tree's ctest runs one entry more than JOBS where memory allows: many of its entries wait in
# part on local peers and child processes, so JOBS of them leave the cores idle for a share of the run.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 < $(MEMORY_JOBS) ? $(JOBS) + 1 : ($(JOBS) > $(MEMORY_JOBS) ? $(JOBS) : $(MEMORY_JOBS)) )))
# The fuzz targets' mutation time, in percent of what each asks for: full on 8 jobs or more, less on
# fewer, down to 15 % on 2 jobs or 1, so that the fuzz run takes three to four minutes on any machine.
# Every target still replays all its seeds and regressions first.
FUZZ_TIME_PERCENT ?= $(shell echo $$(( $(JOBS) >= 8 ? 100 : $(JOBS) <= 2 ? 15 : 15 + ($(JOBS) - 2) * 85 / 6 )))
TEST_DIR ?= build/asan
TSAN_DIR ?= build/tsan
FUZZ_DIR ?= build/fuzz
CT_DIR ?= build/ct
DEMO_DIR ?= build/release
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
# Each phase of `make test` appends its wall and CPU time here; .ci/run prints the file at its end.
PHASE_LOG ?= $(CURDIR)/build/phase-times.txt
TIMED = $(CURDIR)/cmake/timed_phase.sh $(PHASE_LOG)

.PHONY: test demo build ct-build tsan-build fuzz-build part-check analyze clean
# The trees are built one after the other, each with JOBS jobs.
.NOTPARALLEL:

build:
	$(TIMED) "configure asan" cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=ON -DOMBREL_BUILD_BENCH=ON \
	  -DOMBREL_CT_DIR=$(abspath $(CT_DIR))
	$(TIMED) "build asan" cmake --build $(TEST_DIR) -j $(JOBS)

# The threaded tests once more, built with ThreadSanitizer in their own tree.
tsan-build:
	$(TIMED) "configure tsan" cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_TSAN=ON -DOMBREL_BUILD_BENCH=OFF
	$(TIMED) "build tsan" cmake --build $(TSAN_DIR) -j $(JOBS) --target ombrel_tsan_tests

# The libFuzzer targets, built by clang in their own tree: each library once with coverage and the
# address and undefined-behaviour checks, each target a link of its harness.
fuzz-build:
	$(TIMED) "configure fuzz" cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_FUZZ=ON -DOMBREL_BUILD_BENCH=OFF \
	  -DOMBREL_FUZZ_TIME_PERCENT=$(FUZZ_TIME_PERCENT) \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	$(TIMED) "build fuzz" cmake --build $(FUZZ_DIR) -j $(JOBS) --target ombrel_fuzz_targets

# A partial tree of one library without the driver, configured only (its sources are those of the
# full tree), so that the README's partial build cannot stop configuring unseen.
part-check:
	$(TIMED) "configure part" cmake -S . -B build/part-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=ON \
	  -DOMBREL_ONLY='nvx-c-http'

# The crypto library's constant-time check programs, run under valgrind by the ASan tree's tests:
# the library compiled once without sanitizers in a tree of its own.
ct-build:
	$(TIMED) "configure ct" cmake -S . -B $(CT_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_CT=ON -DOMBREL_BUILD_BENCH=OFF
	$(TIMED) "build ct" cmake --build $(CT_DIR) -j $(JOBS) --target ombrel_ct_checks

test:
	@mkdir -p build && rm -f $(PHASE_LOG)
	@echo "make test: $(JOBS) jobs ($(CORES) cores, memory for $(MEMORY_JOBS)), $(CTEST_JOBS) ASan test entries at once, fuzzing $(FUZZ_TIME_PERCENT)% of each target's time"
	$(MAKE) JOBS=$(JOBS) FUZZ_TIME_PERCENT=$(FUZZ_TIME_PERCENT) part-check ct-build build tsan-build fuzz-build
	cd $(TEST_DIR) && $(TIMED) "ctest asan" $(CURDIR)/cmake/ctest_beside_waits.sh $(CTEST_JOBS)
	cd $(TSAN_DIR) && $(TIMED) "ctest tsan" ctest --output-on-failure -j $(JOBS) -L tsan
	cd $(FUZZ_DIR) && $(TIMED) "ctest fuzz" ctest --output-on-failure -j $(JOBS) -L fuzz
	@# Last, so that a new analysis report cannot hide the tests' results; the C libraries only, as the
	@# driver's C++ would take a two-core run past its time (make analyze reads both).
	$(TIMED) "analyze" $(MAKE) --no-print-directory JOBS=$(JOBS) ANALYZE_FLAGS=--no-driver analyze

demo:
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_SANITIZE=OFF -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target ombrel_demo ombrelodbc ombrelodbcw
	$(DEMO_DIR)/tools/demo/ombrel_demo
	python3 tools/demo/run_demo.py $(DEMO_DIR)/driver

# Path-sensitive static analysis of the runtime's C libraries, the TLS library and the driver, from the compile
# commands of a tree that is configured only: reports in $(ANALYZE_DIR)/analysis-reports.txt, and a failure when
# one is not explained in scripts/analyze/known_reports.txt. ANALYZE_FLAGS=--no-driver reads the C libraries alone.
ANALYZE_DIR ?= build/analyze
ANALYZE_FLAGS ?=
# More configure options for the analysed tree, e.g. -DOMBREL_ODBC_ROOT=DIR to read another package's ODBC headers.
ANALYZE_CMAKE_FLAGS ?=
analyze:
	cmake -S . -B $(ANALYZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=OFF -DOMBREL_BUILD_TESTS=OFF \
	  -DOMBREL_BUILD_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(ANALYZE_CMAKE_FLAGS)
	scripts/analyze/run_analysis.py $(ANALYZE_DIR) --jobs $(JOBS) --report $(ANALYZE_DIR)/analysis-reports.txt $(ANALYZE_FLAGS)

clean:
	rm -rf build
