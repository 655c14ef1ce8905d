# Short commands over the CMake presets. `make test` on a fresh machine
# installs what is missing, builds everything and runs every test.
.PHONY: all image host sanitize fuzzers fuzz bench deps test run clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

all: image host

deps:
	@scripts/install-deps.sh

image: deps
	@cmake --preset image >/dev/null
	@cmake --build --preset image

host: deps
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)

fuzzers: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS, side by side; `make test` only replays the seeds.
fuzz: fuzzers
	@tests/fuzz/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# FindGuidHob against the quadratic baseline (about a minute), then plan.
bench: host
	@build/host/tests/bench/find_guid_hob_bench
	@build/host/tests/bench/plan_bench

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
