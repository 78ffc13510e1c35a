# The two entry points of the README, plus `build`. Everything real lives in CMake
# and scripts/; this file only strings them together.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test build windows installer demo deps configure

run: deps build
	$(BUILD_DIR)/bin/kestrune

# The Windows libraries (built once per machine, then cached) are built beside the Linux tree:
# their configure scripts run one process at a time and leave room on the cores.
test: deps configure
	scripts/build-windows-deps >/dev/null & libraries=$$!; \
	  cmake --build $(BUILD_DIR) -j $(JOBS); built=$$?; \
	  wait $$libraries && [ $$built -eq 0 ]
	scripts/build-windows $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
	scripts/run-tests $(BUILD_DIR) $(WINDOWS_BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Windows programs, cross-built with mingw-w64 into $(WINDOWS_BUILD_DIR)/bin.
windows: deps configure
	scripts/build-windows $(BUILD_DIR) $(WINDOWS_BUILD_DIR)

# The makers' installer of those programs: $(WINDOWS_BUILD_DIR)/Kestrune_<version>_x64-setup.exe.
# Signed with Authenticode when given a code-signing certificate: CODE_SIGNING_CERTIFICATE=FILE.p12
# and CODE_SIGNING_PASSWORD_FILE=FILE (a file: a password on a command line is readable by anyone).
CODE_SIGNING_CERTIFICATE ?=
CODE_SIGNING_PASSWORD_FILE ?=
installer: windows
	installer/build-installer \
	  $(if $(CODE_SIGNING_CERTIFICATE),--certificate "$(CODE_SIGNING_CERTIFICATE)") \
	  $(if $(CODE_SIGNING_PASSWORD_FILE),--password-file "$(CODE_SIGNING_PASSWORD_FILE)") \
	  $(WINDOWS_BUILD_DIR)

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

deps:
	scripts/install-deps

# An update to watch, from the build's version to the next minor, linked in $(BUILD_DIR)/demo/;
# TAMPERED=1 serves altered bytes.
DEMO_PORT ?= 47400
demo: deps
	scripts/demo --build-dir $(BUILD_DIR) --port $(DEMO_PORT) --jobs $(JOBS) $(if $(filter 1,$(TAMPERED)),--tampered)
