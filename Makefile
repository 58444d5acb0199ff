# The two commands: `make demo` runs the client on the bundled demo class
# room, `make check` builds and runs every test. Both install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps configure build check demo install clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

demo: build
	@bash scripts/demo $(BUILD)

install: build
	@bash scripts/install-tree $(BUILD) $(PREFIX)

clean:
	rm -rf $(BUILD)
