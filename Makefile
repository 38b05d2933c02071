# The two commands of the project: `make demo` runs the main job, `make test`
# builds everything and runs the whole test suite. Both install what is
# missing from Debian's archive first. `make windows` builds the Windows DLLs
# and checks them (see docs/windows.md).

.PHONY: all deps build demo test test-sanitize bench install python windows clean

all: build

deps:
	./tools/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

demo: build
	./build/bin/fcs-host demo --out build/demo

test: build
	ctest --preset default

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

bench: build
	./build/bench/fcs_bench

# The libraries with their C headers, pkg-config files and CMake package
# configs, for hosts in C and C++.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix "$(PREFIX)"

# The Python package, installed offline into build/venv, a virtual
# environment that sees Debian's numpy and matplotlib.
python: build
	./tests/kit/python_install.sh build/venv ./python

# The 32-bit DLLs, read and compared with the hosts' tables, and the whole
# test suite on them under 32-bit Wine; then the same for the 64-bit DLLs.
windows:
	./tools/install-deps.sh windows
	cmake --preset windows-x86
	cmake --build --preset windows-x86
	/usr/bin/python3 tests/windows/check_dlls.py --machine i386 build-windows-x86/lib
	./tests/windows/wine_session.sh build-windows-x86 ctest --preset windows-x86
	cmake --preset windows-x64
	cmake --build --preset windows-x64
	./tests/windows/wine_session.sh build-windows-x64 ctest --preset windows-x64

# The fuzz targets of the photon file readers (clang's libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer), each run FUZZ_SECONDS.
FUZZ_SECONDS ?= 45
fuzz:
	./tools/install-deps.sh fuzz
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j2
	./tests/fuzz/run_fuzz.sh build-fuzz $(FUZZ_SECONDS) $(wildcard ../shared/data/topfluorPE_2_1_1_1.pt3) $(wildcard ../shared/data/bh_spc150_noise.spc)

clean:
	rm -rf build build-sanitize build-windows-x86 build-windows-x64 build-fuzz
