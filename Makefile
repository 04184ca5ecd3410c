# The two commands of a fresh Debian 12 machine (as root):
#   make run    build everything and bring up a simulated appliance LAN to talk to
#   make test   build the default and the ASan+UBSan configurations and run the whole suite
#               (first a short libFuzzer run of every fuzz target, built with clang)
#   make arm    cross-compile the appliance daemon for 32-bit ARM (build/arm-release/src/vesk)
# All three install what is missing with apt-get first.

APT_PACKAGES := cmake ninja-build g++ pkg-config nettle-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libcli11-dev nlohmann-json3-dev busybox-static iproute2 \
                clang libclang-rt-14-dev clang-format shellcheck procps libcpp-httplib-dev
# The ARM build needs only the cross compiler and the target's Nettle (Debian multiarch armhf).
ARM_PACKAGES := cmake ninja-build pkg-config g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf \
                nettle-dev:armhf
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench release fuzz arm format clean

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	if [ -f tools/run-demo.sh ]; then bash tools/run-demo.sh; else bash tools/daemon-demo.sh; fi

test: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset default -j $(JOBS)

bench: build
	./build/default/bench/vesk_bench

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

arm:
	@dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
	@missing=""; for p in $(ARM_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
	cmake --preset arm-release
	cmake --build --preset arm-release -j $(JOBS)
	arm-linux-gnueabihf-readelf -d build/arm-release/src/vesk | grep NEEDED
	arm-linux-gnueabihf-size build/arm-release/src/vesk

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

clean:
	rm -rf build
