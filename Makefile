# The two everyday commands: `make run` starts the desktop app, `make test`
# runs every test; both install what they need first.
# `make test SANITIZE=1` builds and tests with AddressSanitizer and UBSan;
# `make test TSAN=1` the core and facade tests with ThreadSanitizer;
# `make test BENCH=1` compiles the benchmarks too (`make bench` runs them).
# `make fuzz` fuzzes every reader of outside input for FUZZ_SECONDS each
# (`make fuzz HARNESS=srt` just one).
# `make install` installs into PREFIX (default /usr/local); cmake reads DESTDIR
# from the environment, so `make install DESTDIR=/tmp/stage` stages a package.
# `make deb` builds the Debian packages orvanta-cli and orvanta in build-deb/
# and checks them. APP=0 leaves the desktop app out of any of these, and
# nothing of Qt is installed or needed.

SANITIZE ?= 0
TSAN ?= 0
BENCH ?= 0
APP ?= 1
TARGETS ?=
TEST_FILTER ?=
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 180
HARNESS ?=

ifeq ($(TSAN),1)
# The core's threads are the runtime, the engine and the HTTP client: the
# core and facade tests cover them.
BUILD := build-tsan
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DORVANTA_TSAN=ON
TARGETS := --target core_tests facade_tests
TEST_FILTER := -L 'core|facade'
export TSAN_OPTIONS := suppressions=$(CURDIR)/tests/tsan.supp
else ifeq ($(SANITIZE),1)
BUILD := build-san
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON
else
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug
endif

# BENCH=1 also compiles the benchmarks into the build, without running them,
# so a change that breaks one is found by the build.
ifeq ($(BENCH),1)
CMAKE_FLAGS += -DORVANTA_BENCH=ON
else
CMAKE_FLAGS += -DORVANTA_BENCH=OFF
endif

ifeq ($(APP),0)
CMAKE_FLAGS += -DORVANTA_APP=OFF
INSTALL_TARGETS := orvanta-cli cli-docs package-changelog
else
CMAKE_FLAGS += -DORVANTA_APP=ON
INSTALL_TARGETS := orvanta-cli cli-docs package-changelog orvanta app-manual
endif
export APP

.PHONY: setup configure build run test install bench deb fuzz clean

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS) $(TARGETS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvanta
	$(BUILD)/app/orvanta

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(TEST_FILTER)

# The prefix is set when configuring too: the watch service names the
# program by its installed path.
install: CMAKE_FLAGS += -DCMAKE_INSTALL_PREFIX=$(PREFIX)
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# Built as Debian builds its packages: optimised, with every one of the
# distribution's hardening flags, without the tests.
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb:
	scripts/setup deb
	cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DORVANTA_TESTS=OFF -DORVANTA_BENCH=OFF $(filter -DORVANTA_APP=%,$(CMAKE_FLAGS)) \
		"-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
		"-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build build-deb -j $(JOBS)
	rm -f build-deb/*.deb
	cd build-deb && cpack -G DEB
	scripts/check-packages build-deb

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench

fuzz:
	scripts/setup fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=ON
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz build-fuzz $(HARNESS)

clean:
	rm -rf build build-san build-tsan build-bench build-deb build-fuzz
