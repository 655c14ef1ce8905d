# Short commands over the CMake presets. `make test` on a fresh machine
# installs what is missing, builds everything and runs every test.
.PHONY: all image host sanitize fuzzers fuzz bench deps test firmware-test run sign esp ffs peim flash fixtures install package clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

# The processor QEMU gives `make run` and the firmware tests: CPU= (QEMU's
# -cpu, e.g. qemu64,phys-bits=36; without it QEMU's default model, and for
# make run SETTINGS= that model at the record's width), SMP=
# (processors, default 2), ACCEL= (tcg, the default, or kvm), MEM= (QEMU's
# -m, default 256M) and QEMU_ARGS= (more of QEMU's arguments, e.g.
# '-device virtio-rng-pci').
QEMU_ENV = QEMU_CPU='$(CPU)' QEMU_SMP='$(or $(SMP),2)' QEMU_ACCEL='$(or $(ACCEL),tcg)' QEMU_MEMORY='$(MEM)' \
  QEMU_ARGS='$(QEMU_ARGS)'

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

# FindGuidHob against the quadratic baseline (about a minute), then plan,
# then the planner library beside the tool's planner before it, then the
# publisher's map from HOB lists of up to 50,000 descriptors.
bench: host
	@build/host/tests/bench/find_guid_hob_bench
	@build/host/tests/bench/plan_bench
	@build/host/tests/bench/planner_bench
	@build/host/tests/bench/publisher_bench

test: image host ffs flash fixtures sanitize fuzzers
	$(QEMU_ENV) ctest --preset host -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Only the boots under OVMF, OVMF with Secure Boot and U-Boot, and of make flash's images.
firmware-test: image host ffs flash fixtures
	$(QEMU_ENV) ctest --preset host -R '^firmware\.'

# The driver in QEMU on a record: SETTINGS=FILE (any form mtrr-settings decode
# reads: text, payload, HOB, HOB list, boot log, /proc/mtrr; default
# examples/desktop.mtrr) or MAP=FILE (a memory map, planned for QEMU's
# processor first; FIT=1 to fit its ranges by giving up caching),
# FIRMWARE=ovmf|uboot (default ovmf), OS=linux to boot Linux after the
# driver and compare its /proc/mtrr with the record.
# PLAN=boot: the record planned at boot from a board-like machine's memory.
# FLASH=1: no record of ours on the drive; `make flash`'s 4M image boots with
# the PEIM and the driver in its flash, beside Debian's own image on the same
# command line, and is judged against it (harness/scripts/run-flash.sh), OS=linux too.
FIRMWARE ?= ovmf
ifeq ($(FLASH),1)
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifneq ($(SETTINGS)$(MAP)$(PLAN)$(FIT)$(filter-out ovmf,$(FIRMWARE)),)
$(error run: FLASH=1 boots make flash's OVMF image, whose PEIM plans the record: no SETTINGS=, MAP=, FIT=, PLAN= or FIRMWARE=uboot)
endif
endif
run: image flash
	@cmake --build --preset host --target mtrr-settings >/dev/null
	@$(QEMU_ENV) harness/scripts/run-flash.sh $(if $(OS),--os "$(OS)")
else
run: image $(if $(PLAN),ffs)
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target mtrr-settings >/dev/null
	@$(QEMU_ENV) harness/scripts/run.sh --firmware "$(FIRMWARE)" $(if $(OS),--os "$(OS)") $(if $(MAP),--map "$(MAP)") \
	  $(if $(filter 1,$(FIT)),--fit) $(if $(PLAN),--plan "$(PLAN)") $(if $(SETTINGS),"$(SETTINGS)")
endif

# The driver for a firmware build: build/VariableMtrrDriver.ffs, one FFS
# file of type EFI_FV_FILETYPE_DRIVER, and build/VariableMtrrDriver.fv, a
# firmware volume holding it (make-ffs, from tools/ffs/, writes both).
ffs: image
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target driver_ffs

# The publisher PEIM for a firmware build: build/VariableMtrrPublisherPei.IA32.ffs
# and .X64.ffs (FFS files of type EFI_FV_FILETYPE_PEIM, each with the board's
# map for QEMU's q35 in a RAW section), beside the .efi images, with the debug
# console output on port 0x402.
peim: image
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target peim_ffs

# Debian's OVMF with the publisher PEIM and the driver in its flash:
# build/flash/OVMF_CODE_4M.fd, OVMF_CODE_4M.secboot.fd and OVMF_CODE.fd, each
# beside the variable store it boots with (firmware-image, from tools/image/).
flash: image
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target flash_images

# What ships, installed under PREFIX (default /usr/local; DESTDIR= too): the
# host tools, the planner's and the publisher's headers and archives for
# IA-32 and x86-64 UEFI, the driver's and the PEIM's images and FFS files and
# the board maps (docs/install.md). The host build installs the image
# preset's outputs with its own.
PREFIX ?= /usr/local
install: image host ffs peim
	@cmake --install build/host --prefix "$(PREFIX)"

# The same as a Debian package: build/variable-mtrr_VERSION_ARCH.deb.
package: image host ffs peim
	@cmake --build --preset host --target package

# The harness's fixtures beside make ffs's volume: the two volumes with a
# checksum broken that the dispatch tests hand the firmware (harness/fixtures/).
fixtures: ffs
	@cmake --build --preset host --target broken_volumes

# Secure Boot: build/signed/ gets signed copies of the driver and the test
# application (KEY= PEM private key, CERT= its PEM certificate, enrolled in
# the firmware's db). The unsigned images in build/ stay as they are.
SIGNED = build/signed
sign: image
	@[ -n "$(KEY)" ] && [ -n "$(CERT)" ] || { echo "make sign needs KEY=FILE CERT=FILE (PEM key and certificate)" >&2; exit 2; }
	@scripts/sign.sh "$(KEY)" "$(CERT)" $(SIGNED) build/VariableMtrrDriver.efi build/VariableMtrrFirmwareTest.efi

# A boot stick for your board: build/esp.img (write it to a USB stick) and the
# same files in build/esp/. With KEY= and CERT=, the signed application and
# driver, for a board with Secure Boot on.
esp: image $(if $(KEY),sign)
	@scripts/make-esp.sh $(if $(KEY),$(SIGNED),build)/VariableMtrrFirmwareTest.efi build/esp.img build/esp \
	  $(if $(KEY),$(SIGNED)/VariableMtrrDriver.efi)

clean:
	rm -rf build
