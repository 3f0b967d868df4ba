# The two everyday commands: `make run` starts the desktop app, `make test`
# runs every test; both install what they need first.
# `make test SANITIZE=1` builds and tests with AddressSanitizer and UBSan.
# `make install` installs into PREFIX (default /usr/local); cmake reads DESTDIR
# from the environment, so `make install DESTDIR=/tmp/stage` stages a package.

SANITIZE ?= 0
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

ifeq ($(SANITIZE),1)
BUILD := build-san
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON
else
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug
endif

.PHONY: setup configure build run test install bench clean

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvanta
	$(BUILD)/app/orvanta

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvanta orvanta-cli
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench

clean:
	rm -rf build build-san build-bench
