# Front door: make, make run, make check, make bench, make install.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ROOT := $(CURDIR)/$(BUILD)/root

.PHONY: all run check check-asan check-ubsan bench install clean tools

all: $(BUILD)/Makefile
	@$(MAKE) --no-print-directory -C $(BUILD) -j$(JOBS) quorlin

tools:
	@command -v cmake >/dev/null || { echo "cmake is missing: install the Debian package cmake"; exit 1; }
	@command -v g++ >/dev/null || { echo "g++ is missing: install the Debian package g++"; exit 1; }

$(BUILD)/Makefile: | tools
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

run: all
	@rm -rf $(ROOT) && mkdir -p $(ROOT)/bin
	@$(BUILD)/quorlin --install -s $(ROOT)/bin
	@if [ -e $(ROOT)/bin/sh ]; then \
		PATH=$(ROOT)/bin:$$PATH exec $(ROOT)/bin/sh -i; \
	else \
		echo "The shell is not built yet; these applets are in $(ROOT)/bin:"; \
		$(BUILD)/quorlin --list; \
	fi

check: $(BUILD)/Makefile
	@$(MAKE) --no-print-directory -C $(BUILD) -j$(JOBS)
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure $(if $(LABEL),-L $(LABEL),)

# Applets leave their memory to process exit, so leak reports are noise here.
check-asan:
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory check BUILD=build-asan CMAKE_FLAGS="-DQUORLIN_SANITIZE=address"

check-ubsan:
	@UBSAN_OPTIONS=print_stacktrace=1 $(MAKE) --no-print-directory check BUILD=build-ubsan CMAKE_FLAGS="-DQUORLIN_SANITIZE=undefined"

bench: all
	@bench/run $(BUILD)/quorlin

install: all
	@mkdir -p $(DESTDIR)/bin $(DESTDIR)/sbin
	@install -m 755 $(BUILD)/quorlin $(DESTDIR)/bin/quorlin
	@for a in $$($(BUILD)/quorlin --list-full); do \
		[ -e $(DESTDIR)/$$a ] || ln -s /bin/quorlin $(DESTDIR)/$$a; done

clean:
	rm -rf build build-asan build-ubsan
