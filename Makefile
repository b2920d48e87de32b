# Front door: make, make run, make check, make bench, make bench-all, make install.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# STATIC=1: a fully static executable (the C library linked in).
STATIC ?= 0
ROOT := $(CURDIR)/$(BUILD)/root

.PHONY: all run check check-asan check-ubsan bench bench-all install clean tools

all: $(BUILD)/.static-$(STATIC)
	@$(MAKE) --no-print-directory -C $(BUILD) -j$(JOBS) quorlin

tools:
	@command -v cmake >/dev/null || { echo "cmake is missing: install the Debian package cmake"; exit 1; }
	@command -v g++ >/dev/null || { echo "g++ is missing: install the Debian package g++"; exit 1; }

# Configured again when STATIC changes.
$(BUILD)/.static-$(STATIC): | tools
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DQUORLIN_STATIC=$(if $(filter 1,$(STATIC)),ON,OFF) >/dev/null
	@rm -f $(BUILD)/.static-* && touch $@

run: all
	@rm -rf $(ROOT) && mkdir -p $(ROOT)/bin
	@$(BUILD)/quorlin --install -s $(ROOT)/bin
	@if [ -e $(ROOT)/bin/sh ]; then \
		PATH=$(ROOT)/bin:$$PATH exec $(ROOT)/bin/sh -i; \
	else \
		echo "The shell is not built yet; these applets are in $(ROOT)/bin:"; \
		$(BUILD)/quorlin --list; \
	fi

check: $(BUILD)/.static-$(STATIC)
	@$(MAKE) --no-print-directory -C $(BUILD) -j$(JOBS)
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure $(if $(LABEL),-L $(LABEL),)

# Applets leave their memory to process exit, so leak reports are noise here.
check-asan:
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory check BUILD=build-asan STATIC=0 CMAKE_FLAGS="-DQUORLIN_SANITIZE=address"

check-ubsan:
	@UBSAN_OPTIONS=print_stacktrace=1 $(MAKE) --no-print-directory check BUILD=build-ubsan STATIC=0 CMAKE_FLAGS="-DQUORLIN_SANITIZE=undefined"

bench: all
	@bench/run $(BUILD)/quorlin

bench-all: all
	@bench/issue16 $(BUILD)/quorlin

install: all
	@mkdir -p $(DESTDIR)/bin $(DESTDIR)/sbin
	@install -m 755 $(BUILD)/quorlin $(DESTDIR)/bin/quorlin
	@for a in $$($(BUILD)/quorlin --list-full); do \
		[ -e $(DESTDIR)/$$a ] || ln -s /bin/quorlin $(DESTDIR)/$$a; done

clean:
	rm -rf build build-asan build-ubsan
