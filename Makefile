# The two commands: `make demo` runs the client on the bundled demo class
# room, `make check` builds and runs every test. Both install what is missing.
BUILD ?= build
TSAN_BUILD ?= $(BUILD)-tsan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps configure build check check-tsan demo install clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The browser layer's threaded tests over the fake transport and the
# whiteboard's push threads, page changes, journal restores and banded
# repaints, built with ThreadSanitizer in a folder of their own: a data race
# fails them. Only their target is built there.
define tsan_tests
	@cmake -S . -B $(TSAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DLORVAN_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target lorvan_tsan_tests
	@cd $(TSAN_BUILD) && ctest -L tsan --output-on-failure -j $(JOBS) \
	  --timeout 300
endef

check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(tsan_tests)

check-tsan: deps
	$(tsan_tests)

demo: build
	@bash scripts/demo $(BUILD)

install: build
	@bash scripts/install-tree $(BUILD) $(PREFIX)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
