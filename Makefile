# Short commands over the CMake presets. `make test` on a fresh machine
# installs what is missing, builds everything and runs every test.
.PHONY: all image host sanitize deps test clean

JOBS ?= $(shell nproc)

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

test: image host sanitize
	ctest --preset host -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

clean:
	rm -rf build
