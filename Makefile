# Short commands over the CMake presets. `make test` on a fresh machine
# installs what is missing, builds everything and runs every test.
.PHONY: all image host sanitize fuzzers fuzz bench deps test run clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

all: image host

deps:
	@scripts/install-deps.sh

# Configures and builds one preset: the target's name, but fuzzers builds
# the fuzz preset (`make fuzz` runs them).
image host sanitize fuzzers: deps
	@cmake --preset $(patsubst fuzzers,fuzz,$@) >/dev/null
	@cmake --build --preset $(patsubst fuzzers,fuzz,$@) -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS, side by side; `make test` only replays the seeds.
fuzz: fuzzers
	@tests/fuzz/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# FindGuidHob against the quadratic baseline; about a minute.
bench: host
	@build/host/tests/bench/find_guid_hob_bench

test: image host sanitize fuzzers
	ctest --preset host -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# The driver in QEMU on a record: SETTINGS=FILE (text, payload or HOB; default
# examples/desktop.mtrr), FIRMWARE=ovmf|uboot (default ovmf).
FIRMWARE ?= ovmf
run: image
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target mtrr-settings >/dev/null
	@scripts/run.sh --firmware "$(FIRMWARE)" $(if $(SETTINGS),"$(SETTINGS)")

clean:
	rm -rf build
