# The two commands of the README:
#   scripts/install-deps.sh && make test   build with ASan+UBSan and run every test
#   scripts/install-deps.sh && make demo   build in Release and run the driver's main job

JOBS ?= $(shell nproc)
TEST_DIR ?= build/asan
TSAN_DIR ?= build/tsan
DEMO_DIR ?= build/release

.PHONY: test demo build tsan-build clean

build:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=ON -DOMBREL_BUILD_BENCH=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

# The threaded tests once more, built with ThreadSanitizer in their own tree.
tsan-build:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMBREL_TSAN=ON -DOMBREL_BUILD_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target ombrel_tsan_tests

test: build tsan-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) -L tsan

demo:
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_SANITIZE=OFF -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target ombrel_demo ombrelodbc ombrelodbcw
	$(DEMO_DIR)/tools/demo/ombrel_demo
	python3 tools/demo/run_demo.py $(DEMO_DIR)/driver

clean:
	rm -rf build
