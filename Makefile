# Front door: make, make run, make check, make bench, make bench-all,
# make install, make image, make boot, make check-boot.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# STATIC=1: a fully static executable (the C library linked in).
STATIC ?= 0
ROOT := $(CURDIR)/$(BUILD)/root

.PHONY: all run check check-asan check-ubsan bench bench-all install clean tools kernel image boot check-boot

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

# The boot image: Debian's kernel package (fetched into the build, never
# installed), an initramfs of the build with the example /etc of image/etc,
# and the modules named here with what they depend on.
KERNEL_PACKAGE ?= linux-image-6.1.0-60-amd64-unsigned
MODULES ?= virtio_pci virtio_blk loop ext4 crc32c_generic vfat nls_cp437 nls_ascii
KERNEL_DIR := $(BUILD)/kernel
IMAGE_DIR := $(BUILD)/image
KERNEL_IMAGE = $$(ls $(KERNEL_DIR)/root/boot/vmlinuz-* | head -n 1)

kernel:
	@tools/fetch-kernel $(KERNEL_PACKAGE) $(KERNEL_DIR)

image: all kernel
	@IMAGE_ROOT_HASH='$(value IMAGE_ROOT_HASH)' IMAGE_USER_HASH='$(value IMAGE_USER_HASH)' \
		tools/make-image $(BUILD)/quorlin image/etc $(KERNEL_DIR)/root $(IMAGE_DIR) $(MODULES)

boot: image
	@tools/boot $(KERNEL_IMAGE) $(IMAGE_DIR)/initramfs.gz $(IMAGE_DIR)/disk.ext2

check-boot: image
	@command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is missing: install the Debian package qemu-system-x86"; exit 1; }
	@python3 tools/boot-check $(KERNEL_IMAGE) $(IMAGE_DIR)/initramfs.gz $(IMAGE_DIR)/disk.ext2 $(BUILD)/boot-transcript.txt

clean:
	rm -rf build build-asan build-ubsan
