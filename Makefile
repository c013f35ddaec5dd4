# The newcomer's entry. `make test` installs what is missing, builds everything and runs every test;
# `make run` opens the program against the local development site.
# build/ and build-asan/ are test trees: their programs trust the tests' certificate authority
# (QUORVANE_TEST_TRUST), so neither is ever installed; a program to install gets a folder of its own.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build build-asan test run bench fuzz deb clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON -DQUORVANE_TEST_TRUST=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

build-asan: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=ON -DQUORVANE_TEST_TRUST=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)

# Sanitized unit tests first, then the extra stages (scripts/test.d), then every test of the main
# build, so the run ends with CTest's summary line.
test: build build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -L unit --output-on-failure -j$(JOBS)
	@set -e; for stage in scripts/test.d/*.sh; do if [ -e "$$stage" ]; then bash "$$stage"; fi; done
	cd build && ctest --output-on-failure -j$(JOBS)

run: build
	@bash scripts/run.sh

bench: build
	@bash bench/run.sh

fuzz: setup
	@bash scripts/fuzz.sh $(DURATION)

# The Debian package build-deb/quorvane_<version>_<architecture>.deb, from a build folder of its
# own; CMAKE_FLAGS choose the flavour and its values (see the README's "The Debian package").
deb: setup
	JOBS=$(JOBS) bash scripts/build-deb.sh build-deb $(CMAKE_FLAGS)

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz build-deb
