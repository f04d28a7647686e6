# Entry points for people; CMake does the building.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# SKIP_DEPS=1 leaves out the check for missing Debian packages (and so their
# installation), on a machine known to have them all.
SKIP_DEPS ?=

install_deps = $(if $(SKIP_DEPS),,scripts/install-deps.sh $(1))

# The program alone, without the test suite: running, installing and packaging
# need nothing of what only the tests use (GoogleTest above all).
define build_program
	$(call install_deps,run)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVIRESKAL_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target vireskal
endef

.PHONY: run test build build-asan bench install package clean

build:
	$(build_program)

# The display is checked before anything is installed or built.
run:
	@if [ -z "$$DISPLAY" ]; then echo "No X display: DISPLAY is not set. Run 'make run' from a desktop session." >&2; exit 1; fi
	$(build_program)
	./$(BUILD)/vireskal

test:
	$(call install_deps,test)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVIRESKAL_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVIRESKAL_SANITIZE=ON -DVIRESKAL_TESTS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --no-tests=error
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVIRESKAL_TSAN=ON -DVIRESKAL_TESTS=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threaded_tests
	ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure --no-tests=error -L threads

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

# PREFIX=dir installs below dir instead of the configured prefix (/usr/local);
# DESTDIR=dir stages the install below dir.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

# The .deb lands in $(BUILD); its Depends come from dpkg-shlibdeps.
package: build
	$(call install_deps,package)
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
