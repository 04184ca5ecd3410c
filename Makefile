# The two commands of a fresh Debian 12 machine (as root):
#   make run    build everything and bring up a simulated appliance LAN to talk to
#   make test   build the default and the ASan+UBSan configurations and run the whole suite
#               (first a short libFuzzer run of every fuzz target, built with clang)
#   make fuzz-long  every libFuzzer target for 300 s and the wire-level fuzz in vesk-sim
#   make arm    cross-compile the appliance daemon for 32-bit ARM, both ABIs:
#               build/arm-release/src/vesk (armhf) and build/armel-release/src/vesk (armel)
# All of them install what is missing with apt-get first (tools/arm-packages.sh for the ARM part).
#   make perf   (root; not part of make test) the performance report PERFORMANCE.md: the release
#               daemon side by side with wsdd2 and minissdpd, fetched with apt-get download and
#               unpacked into build/peers, never installed

# Every recipe runs in the folder of this Makefile, so "make -C DIR test" and
# "make -f DIR/Makefile test" from anywhere work alike: from elsewhere, make starts again there.
ROOT := $(patsubst %/,%,$(dir $(realpath $(lastword $(MAKEFILE_LIST)))))
ifneq ($(realpath $(CURDIR)),$(ROOT))
.PHONY: forward
forward:
	@$(MAKE) --no-print-directory -C '$(ROOT)' -f Makefile $(MAKECMDGOALS)
ifneq ($(MAKECMDGOALS),)
.PHONY: $(MAKECMDGOALS)
$(MAKECMDGOALS): forward
	@:
endif
else

APT_PACKAGES := cmake ninja-build g++ pkg-config nettle-dev libgtest-dev libgmock-dev \
                libbenchmark-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev busybox-static \
                iproute2 clang libclang-rt-14-dev clang-format shellcheck jq procps libcpp-httplib-dev \
                scdoc groff-base python3 chromium chromium-driver python3-selenium tshark lld
JOBS ?= $(shell nproc)

.PHONY: deps arm-deps build run test bench perf release fuzz fuzz-long arm rootfs-overlay format clean

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

# The ARM builds: both cross compilers, the targets' Nettle (multiarch armhf and armel, with the
# targets' C library pinned to the PC's version) and qemu-user-static.
arm-deps:
	bash tools/arm-packages.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	bash tools/run-demo.sh

test: deps arm-deps
	cmake --preset armel-test
	cmake --build --preset armel-test -j $(JOBS)
	ctest --preset armel-test -j $(JOBS)
	cmake --preset arm-release
	cmake --build --preset arm-release -j $(JOBS)
	cmake --preset armel-release
	cmake --build --preset armel-release -j $(JOBS)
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

perf: build
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cmake --preset perf
	cmake --build --preset perf -j $(JOBS) --target vesk_bench
	for abi in arm-release:arm-linux-gnueabihf armel-release:arm-linux-gnueabi; do \
	  if command -v $${abi#*:}-g++ >/dev/null; then \
	    cmake --preset $${abi%%:*} && cmake --build --preset $${abi%%:*} -j $(JOBS) --target vesk; \
	  fi; \
	done
	bash tools/perf/perf.sh

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

arm: arm-deps
	cmake --preset arm-release
	cmake --build --preset arm-release -j $(JOBS)
	cmake --preset armel-release
	cmake --build --preset armel-release -j $(JOBS)
	for abi in arm-release:arm-linux-gnueabihf armel-release:arm-linux-gnueabi; do \
	  $${abi#*:}-readelf -d build/$${abi%%:*}/src/vesk | grep NEEDED; \
	  $${abi#*:}-size build/$${abi%%:*}/src/vesk; \
	done

# What a board's root file system takes, for each ABI: /usr/sbin/vesk (stripped), the start script
# /etc/init.d/S60vesk and the manual page, as build/vesk-rootfs-overlay-{armhf,armel}.tar.gz.
rootfs-overlay: arm
	for abi in arm-release:armhf armel-release:armel; do \
	  stage=build/rootfs-overlay/$${abi#*:}; rm -rf $$stage; \
	  DESTDIR=$(CURDIR)/$$stage cmake --install build/$${abi%%:*} --prefix /usr --strip --component appliance || exit 1; \
	  tar --owner=0 --group=0 --numeric-owner --sort=name -C $$stage -czf build/vesk-rootfs-overlay-$${abi#*:}.tar.gz . || exit 1; \
	  echo "build/vesk-rootfs-overlay-$${abi#*:}.tar.gz:"; tar -tvzf build/vesk-rootfs-overlay-$${abi#*:}.tar.gz; \
	done

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Not part of make test: every libFuzzer target for 300 s (VESK_FUZZ_SECONDS), new corpus entries
# merged in and crashes kept as replay cases, then the wire-level fuzz in vesk-sim (root).
fuzz-long: deps
	JOBS=$(JOBS) bash tools/fuzz-long.sh

# Formats every C++ file with the repository's .clang-format (lint.format checks it).
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build

endif
