// The module tools against fixture trees in fresh namespaces. The module
// system calls themselves run in user namespaces without CAP_SYS_MODULE, so
// the kernel refuses every one of them and the refusal is what we check.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "modules/module_tools.h"
#include "modules/tests/module_fixture.h"

using module_tests::module_bytes;
using module_tests::module_fixture;
using module_tests::sh_quoted;

namespace {

// What the kernel says to our loads and removals here.
std::string load_refusal() { return module_error_text(module_tests::refusal_errno(false)); }
std::string remove_refusal() { return strerror(module_tests::refusal_errno(true)); }

#define REQUIRE_REFUSALS()                                                                   \
    do {                                                                                     \
        REQUIRE_NAMESPACES();                                                                \
        if (module_tests::refusal_errno(false) < 0 || module_tests::refusal_errno(true) < 0) \
            GTEST_SKIP() << "no user namespaces";                                            \
    } while (0)

const char module_usage[] = "[-qfwrsv] MODULE [symbol=value]...";

// The path is relative to the release directory, as modprobe prints it and modules.dep.bb records
// it.
std::string load_error(const std::string& path) { return "modprobe: '" + path + "': " + load_refusal() + "\n"; }

const char ext2_path[] = "kernel/fs/ext2/ext2.ko";
const char mbcache_path[] = "kernel/fs/mbcache.ko";
const char e1000_path[] = "kernel/drivers/net/e-1000.ko.gz";
const char realfs_path[] = "kernel/fs/realfs.ko";

// An object file as the kernel's build makes it: .modinfo strings and an
// exported symbol.
void add_assembled_module(const module_fixture& f, const std::string& path) {
    // The source lies beside the tree and not in it, so the walk of the tools never meets it.
    std::string source = f.dir / "realfs.s";
    testkit::write_file(source,
                        ".section .modinfo,\"a\"\n"
                        ".asciz \"license=GPL\"\n"
                        ".asciz \"name=realfs\"\n"
                        ".asciz \"alias=fs-realfs\"\n"
                        ".asciz \"depends=mbcache\"\n"
                        ".section __ksymtab_strings,\"a\"\n"
                        ".asciz \"realfs_export\"\n"
                        ".section __ksymtab,\"a\"\n"
                        ".globl __ksymtab_realfs_export\n"
                        "__ksymtab_realfs_export: .quad 0\n");
    // The assembler writes straight into the tree, past module_fixture::add. The target directory
    // must therefore exist already, and the source has to bring its own "name=" string for the
    // call supervisor.
    std::string command = "as -o " + sh_quoted(f.tree() + "/" + path) + " " + sh_quoted(source);
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// Lays out the modules that standard_records describes, with two decoys: README and notes.txt hold
// alias markers but do not end in .ko, so nothing of them may appear in a record or be found by
// alias.
void add_standard_modules(const module_fixture& f) {
    f.add(ext2_path, module_bytes({"fs-ext2"}, "mbcache", {"ext2_iget"}));
    f.add(mbcache_path, module_bytes({}, "", {"mb_cache_create"}));
    // Added under its .ko name so that add appends the name marker, then packed; gzip replaces the
    // file with e-1000.ko.gz.
    f.add("kernel/drivers/net/e-1000.ko", module_bytes({"pci:v00008086d*"}, ""));
    std::string gzip = "gzip -n " + sh_quoted(f.tree() + "/kernel/drivers/net/e-1000.ko");
    ASSERT_EQ(system(gzip.c_str()), 0);
    f.add("README", "alias=not-a-module\n");
    f.add("kernel/fs/notes.txt", module_bytes({"fs-notes"}, ""));
    // Must come after the other modules, which create kernel/fs.
    add_assembled_module(f, realfs_path);
}

// A record is a line with the path and its aliases and symbols, then a line of dependencies, then
// a blank line if there were dependencies. Without them the empty dependency line already ends the
// record. In aliases and symbols '-' has become '_', while the path keeps its spelling, as e-1000
// shows.
const std::map<std::string, std::string> standard_records = {
    {ext2_path, "kernel/fs/ext2/ext2.ko fs_ext2 symbol:ext2_iget\nmbcache\n\n"},
    {mbcache_path, "kernel/fs/mbcache.ko symbol:mb_cache_create\n\n"},
    {e1000_path, "kernel/drivers/net/e-1000.ko.gz pci:v00008086d*\n\n"},
    {realfs_path, "kernel/fs/realfs.ko fs_realfs symbol:realfs_export\nmbcache\n\n"},
};

// Records of a dependency file by path; the walk decides their order.
std::map<std::string, std::string> parse_records(const std::string& text, bool* well_formed) {
    // Takes two lines for a record without dependencies and three for one with them, and rebuilds
    // the text as it goes, so that a comparison covers the whole record. A missing line, a third
    // line that is not blank or a last line without newline clears *well_formed, and parsing goes
    // on.
    std::map<std::string, std::string> records;
    *well_formed = true;
    size_t pos = 0;
    auto next_line = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            *well_formed = false;
            end = text.size();
        }
        *line = text.substr(pos, end - pos);
        // After an unterminated last line this lies beyond the end of the text, and the next call
        // returns false.
        pos = end + 1;
        return true;
    };
    std::string first, deps, empty;
    while (next_line(&first)) {
        std::string record = first + "\n";
        if (!next_line(&deps)) *well_formed = false;
        record += deps + "\n";
        if (!deps.empty()) {
            if (!next_line(&empty) || !empty.empty()) *well_formed = false;
            record += "\n";
        }
        // The key is the path up to the first blank; without a blank find gives npos and the whole
        // line is the key.
        records[first.substr(0, first.find(' '))] = record;
    }
    return records;
}

// Checks the complete file, not just that the expected records are among its contents. An ASSERT
// failing in here leaves only this helper; the calling test goes on.
void expect_dep_file(const module_fixture& f, const std::map<std::string, std::string>& expected) {
    ASSERT_TRUE(f.exists("modules.dep.bb"));
    bool well_formed;
    EXPECT_EQ(parse_records(f.read("modules.dep.bb"), &well_formed), expected);
    EXPECT_TRUE(well_formed);
    // The tools write under this name first and rename it, so a finished run must not leave it
    // behind.
    EXPECT_FALSE(f.exists("modules.dep.bb.new"));
}

// ---- pieces without a kernel ----

TEST(ModuleNames, NormalisedFromPaths) {
    const std::pair<const char*, const char*> rows[] = {
        {"kernel/fs/ext2/ext2.ko", "ext2"}, {"x.ko.gz", "x"},
        {"drivers/foo-bar.ko", "foo_bar"},  {"a.ko.ko", "a.ko"},
        {"dir.ko/plain", "plain"},          {"usb-storage", "usb_storage"},
    };
    for (auto [path, name] : rows) {
        char* got = module_name_alloc(path);
        EXPECT_STREQ(got, name) << path;
        free(got);
    }
}

TEST(ModuleErrorText, KernelErrorsInWords) {
    // The first four numbers have wording of their own; EPERM and EEXIST stand for the rest, which
    // fall back to strerror.
    const std::pair<int, std::string> rows[] = {
        {ENOEXEC, "invalid module format"},
        {ENOENT, "unknown symbol in module or invalid parameter"},
        {ESRCH, "module has wrong symbol version"},
        {EINVAL, "invalid parameter"},
        {EPERM, strerror(EPERM)},
        {EEXIST, strerror(EEXIST)},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(module_error_text(error), text) << error;
}

TEST(ModuleScan, AliasesSymbolsAndDependencies) {
    using namespace std::string_literals;
    struct row {
        std::string image, aliases, deps;
    };
    // The "gpl" and "strings" section names are dropped, but "gplonly" stays, so the whole name is
    // compared and not its beginning. The "alias=x" row has no NUL inside the image, and its text
    // runs to the one that follows the last byte.
    const row rows[] = {
        {module_bytes({"fs-ext2", "block-major-3-*"}, "mb-cache,jbd", {"ext2-iget"}),
         "fs_ext2 block_major_3_* symbol:ext2_iget", "mb_cache jbd"},
        // Aliases come first even when a symbol stands before them.
        {"__ksymtab_early\0alias=late\0"s, "late symbol:early", ""},
        {"__ksymtab_gpl\0__ksymtab_strings\0__ksymtab_gplonly\0"s, "symbol:gplonly", ""},
        {"depends=\0alias=a\0"s, "a", ""},
        {"nothing at all"s, "", ""},
        {"alias=x"s, "x", ""},
        // Markers inside message texts: a newline ends the text, so that no
        // record of modules.dep.bb is broken by it.
        {"alias=real\0bad alias=%s\n\0depends=a,b\nc\0__ksymtab_sym\nmore\0"s, "real %s symbol:sym", "a b"},
    };
    for (const auto& r : rows) {
        char* aliases = nullptr;
        char* deps = nullptr;
        std::string image = r.image;
        // The images contain NULs, so the size is passed separately; c_str supplies the NUL that
        // must stand after those bytes.
        scan_module_image(image.c_str(), image.size(), &aliases, &deps);
        EXPECT_STREQ(aliases, r.aliases.c_str()) << r.image;
        EXPECT_STREQ(deps, r.deps.c_str()) << r.image;
        free(aliases);
        free(deps);
    }
}

// ---- lsmod ----

TEST(Lsmod, CopiesProcModules) {
    auto result = testkit::run_applet("lsmod", {});
    // The expected result depends on the running kernel: without module support there is no
    // /proc/modules, and lsmod has to name the missing file and fail.
    if (testkit::path_exists("/proc/modules")) {
        EXPECT_EQ(result.out, testkit::read_file("/proc/modules"));
        EXPECT_EQ(result.status, 0);
    } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "lsmod: can't open '/proc/modules': No such file or directory\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(Lsmod, FixtureInPlaceOfProcModules) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    const std::string listing =
        "ext2 65536 1 - Live 0x0000000000000000\nmbcache 16384 1 ext2, Live 0x0000000000000000\n";
    dir.write("modules", listing);
    testkit::namespace_options ns;
    // Where the kernel has no module support, /proc has no file to bind over:
    // a directory of our own stands for it, keeping /proc/self.
    ns.setup =
        "if [ -e /proc/modules ]; then mount --bind " + sh_quoted(dir / "modules") +
        " /proc/modules; else mkdir /run/p /run/bare; mount -t proc proc /run/p; ln -s /run/p/self /run/bare/self; cp " +
        sh_quoted(dir / "modules") + " /run/bare/modules; mount --bind /run/bare /proc; fi";
    testkit::check_rows(
        {
            testkit::script_row("lsmod", listing),
            testkit::script_row("lsmod -q ignored operands", listing),
            testkit::script_row("lsmod >/dev/full", "", 1, "lsmod: write error: No space left on device\n"),
        },
        [&](const testkit::applet_row& row) { return testkit::run_script_in_namespaces(row.args[1], ns); });
}

// ---- depmod ----

TEST(Depmod, WritesOneRecordPerModule) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    auto result = f.run("depmod", {});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    expect_dep_file(f, standard_records);

    // Run again over an existing file: rebuilt, not read.
    f.add("kernel/fs/new.ko", module_bytes({"fs-new"}, ""));
    // None of these options may change the result: the expected file differs from the first one
    // only by the new module.
    result = f.run("depmod", {"-a", "-e", "-F", "System.map", "-q", "-r", "-u", "-A"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    auto expected = standard_records;
    expected["kernel/fs/new.ko"] = "kernel/fs/new.ko fs_new\n\n";
    expect_dep_file(f, expected);
}

TEST(Depmod, MarkerTextsWithNewlinesKeepTheRecords) {
    REQUIRE_REFUSALS();
    using namespace std::string_literals;
    module_fixture f;
    // A second, ordinary module, whose record would suffer if a newline from the other one got
    // into the file.
    f.add(mbcache_path, module_bytes({}, "", {"mb_cache_create"}));
    // A message text that holds the markers, then the real .modinfo strings.
    f.add("kernel/lib/chatty.ko", "printk: bad alias=%s\ngiven\0depends=\n\0"s + module_bytes({"chatty-alias"}, ""));
    auto result = f.run("depmod", {});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The marker inside the message yields the alias "%s", cut at its newline, so "given" does not
    // appear. The real alias follows it, and both empty "depends=" texts add nothing.
    expect_dep_file(f, {{mbcache_path, "kernel/fs/mbcache.ko symbol:mb_cache_create\n\n"},
                        {"kernel/lib/chatty.ko", "kernel/lib/chatty.ko %s chatty_alias\n\n"}});
    // Read back: the file still parses and the module has no dependencies.
    result = f.run("modprobe", {"chatty-alias"});
    // One refused load and no other message: the alias was found in the written file and no
    // dependency was tried before the module.
    EXPECT_EQ(result.err, load_error("kernel/lib/chatty.ko"));
}

TEST(Depmod, PathsThatCannotBeRecordedAreLeftOut) {
    REQUIRE_REFUSALS();
    module_fixture f;
    f.add(mbcache_path, module_bytes({}, "", {"mb_cache_create"}));
    // A blank separates the path from its aliases and a newline ends the line, so neither path
    // could be read back from a record. Both modules are left out without a message, and the
    // status stays 0.
    f.add("kernel/odd name.ko", module_bytes({"odd-alias"}, ""));
    f.add("kernel/new\nline.ko", module_bytes({"newline-alias"}, "mbcache"));
    auto result = f.run("depmod", {});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    expect_dep_file(f, {{mbcache_path, "kernel/fs/mbcache.ko symbol:mb_cache_create\n\n"}});
    // The file reads back; the odd names are still found by name in a walk.
    result = f.run("modprobe", {"symbol:mb_cache_create"});
    EXPECT_EQ(result.err, load_error(mbcache_path));
    // With the file emptied no record can answer, so the name has to be found among the files of
    // the tree.
    f.add("modules.dep.bb", "");
    result = f.run("modprobe", {"odd name"});
    EXPECT_EQ(result.err, load_error("kernel/odd name.ko"));
}

TEST(Depmod, DashNPrintsAndLeavesNoFile) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    auto result = f.run("depmod", {"-n"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    bool well_formed;
    // The printed text has the same format as the file, so the same parser and the same records
    // serve for it.
    EXPECT_EQ(parse_records(result.out, &well_formed), standard_records);
    EXPECT_TRUE(well_formed);
    EXPECT_FALSE(f.exists("modules.dep.bb"));
    EXPECT_FALSE(f.exists("modules.dep.bb.new"));
}

TEST(Depmod, OperandNamesTheTree) {
    REQUIRE_REFUSALS();
    module_fixture f;
    // The comma between dependencies becomes a blank and '-' becomes '_', so "a,b-c" is recorded
    // as "a b_c". Neither module exists, and depmod records them all the same.
    f.add("other/kernel/x-y.ko", module_bytes({"char-major-10-*"}, "a,b-c"));
    // Relative operands are under /lib/modules; this one is absolute.
    auto result = f.run("depmod", {f.tree() + "/other"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(f.read("other/modules.dep.bb"), "kernel/x-y.ko char_major_10_*\na b_c\n\n");
    // Only the tree named by the operand gets a file, not the release directory the command was
    // started in.
    EXPECT_FALSE(f.exists("modules.dep.bb"));

    f.add("empty/README", "no modules here\n");
    result = f.run("depmod", {f.tree() + "/empty"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // A tree without modules still gets its file, an empty one.
    EXPECT_TRUE(f.exists("empty/modules.dep.bb"));
    EXPECT_EQ(f.read("empty/modules.dep.bb"), "");
}

TEST(Depmod, FailuresToWriteAreReported) {
    REQUIRE_REFUSALS();
    // A file made in the tree first, and the script that fails to write.
    struct row {
        std::string setup;
        testkit::applet_row run;
    };
    const std::string release_dir = "/lib/modules/" + module_tests::kernel_release();
    const row rows[] = {
        // The rename cannot replace a directory.
        {"modules.dep.bb/keep",
         testkit::script_row("jail depmod", "", 1, "depmod: can't create 'modules.dep.bb': Is a directory\n")},
        {"", testkit::script_row("/bin/mount -o remount,ro,bind " + sh_quoted(release_dir) + "\njail depmod", "", 1,
                                 "depmod: can't create 'modules.dep.bb': Read-only file system\n")},
        {"", testkit::script_row("jail depmod -n >/dev/full", "", 1,
                                 "depmod: can't create 'modules.dep.bb': No space left on device\n")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.run.label);
        module_fixture f;
        f.add(mbcache_path, module_bytes({}, "", {"mb_cache_create"}));
        if (!r.setup.empty()) f.add(r.setup, "");
        testkit::expect_row(r.run, f.script(r.run.args[1]));
        EXPECT_FALSE(f.exists("modules.dep.bb.new"));
    }
}

TEST(Depmod, StaleTemporaryFileIsReplaced) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    f.add("modules.dep.bb.new", "left by a writer that died\n");
    // An old file that lists a missing module: if any of it were reused, the comparison below
    // would find kernel/gone.ko.
    f.add("modules.dep.bb", "kernel/gone.ko\n\n");
    auto result = f.run("depmod", {});
    EXPECT_EQ(result.err, "depmod: deleting stale modules.dep.bb.new\n");
    EXPECT_EQ(result.status, 0);
    expect_dep_file(f, standard_records);
}

TEST(Depmod, StaleTemporaryFileThatCannotBeOpened) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    // Makes the temporary name a directory with a file in it. Deleting it is announced but cannot
    // work, and the open that follows then reports the reason.
    f.add("modules.dep.bb.new/keep", "");
    auto result = f.run("depmod", {});
    EXPECT_EQ(result.err,
              "depmod: deleting stale modules.dep.bb.new\n"
              "depmod: can't open 'modules.dep.bb.new': Is a directory\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(f.exists("modules.dep.bb"));
}

TEST(Modprobe, StaleTemporaryFileIsReplaced) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    f.add("modules.dep.bb.new", "left by a writer that died\n");
    // A symbol is not a file name, so with no modules.dep.bb present modprobe has to build one and
    // meets the stale file just as depmod does.
    auto result = f.run("modprobe", {"symbol:mb_cache_create"});
    EXPECT_EQ(result.err, "modprobe: deleting stale modules.dep.bb.new\n" + load_error(mbcache_path));
    // The status comes from the refused load; the stale file alone does not make the run fail.
    EXPECT_EQ(result.status, 1);
    expect_dep_file(f, standard_records);
}

TEST(Depmod, UsageErrors) {
    REQUIRE_REFUSALS();
    module_fixture f;
    auto result = f.run("depmod", {"-Z"});
    EXPECT_EQ(result.err, "depmod: invalid option -- 'Z'\n" + testkit::usage_text("depmod", module_usage));
    EXPECT_EQ(result.status, 1);
}

// ---- modprobe ----

struct lookup_row {
    testkit::applet_row run;
    bool writes_dep_file;
};

// Every load is refused here, so the messages tell the paths tried, in order.
std::vector<lookup_row> lookup_rows() {
    const std::string ext2 = load_error(mbcache_path) + load_error(ext2_path);
    return {
        {{"by name", {"ext2"}, "", "", 1, ext2}, false},
        {{"by alias", {"fs-ext2"}, "", "", 1, ext2}, true},
        {{"by pattern, with options",
          {"fs-realfs", "a=1"},
          "",
          "",
          1,
          load_error(mbcache_path) + load_error(realfs_path)},
         true},
        {{"by device pattern", {"pci:v00008086d00001234"}, "", "", 1, load_error(e1000_path)}, true},
        {{"by symbol", {"symbol:mb_cache_create"}, "", "", 1, load_error(mbcache_path)}, true},
        {{"by name with a dash", {"e-1000"}, "", "", 1, load_error(e1000_path)}, false},
        {{"by name with an underscore", {"e_1000"}, "", "", 1, load_error(e1000_path)}, false},
        {{"unknown name", {"nothing-here"}, "", "", 1, "modprobe: module 'nothing_here' not found\n"}, true},
        {{"unknown alias", {"fs-notes"}, "", "", 1, "modprobe: module 'fs_notes' not found\n"}, true},
    };
}

TEST(Modprobe, FindsByNameAliasPatternAndSymbol) {
    REQUIRE_REFUSALS();
    for (const auto& r : lookup_rows()) {
        SCOPED_TRACE(r.run.label);
        module_fixture f;
        add_standard_modules(f);
        testkit::expect_row(r.run, f.run("modprobe", r.run.args));
        EXPECT_EQ(f.exists("modules.dep.bb"), r.writes_dep_file);
        if (r.writes_dep_file) expect_dep_file(f, standard_records);
    }
}

TEST(Modprobe, SameAnswersFromTheDependencyFile) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    ASSERT_EQ(f.run("depmod", {}).status, 0);
    for (const auto& r : lookup_rows()) {
        SCOPED_TRACE(r.run.label);
        testkit::expect_row(r.run, f.run("modprobe", r.run.args));
    }
    expect_dep_file(f, standard_records);
}

TEST(Modprobe, TrustsTheDependencyFile) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    // This file contradicts the tree on purpose: ext2 depends on e_1000 instead of mbcache, and
    // mbcache has no record. The order of the refusals shows that the dependency came from here,
    // with e_1000 matched to the file e-1000.ko.gz.
    f.add("modules.dep.bb", std::string(ext2_path) + " fs_ext2\ne_1000\n\n" + e1000_path + "\n\n");
    auto result = f.run("modprobe", {"fs-ext2"});
    EXPECT_EQ(result.err, load_error(e1000_path) + load_error(ext2_path));
    result = f.run("modprobe", {"mbcache"});
    // mbcache.ko is in the tree, but while the file has records it alone decides and no walk
    // follows.
    EXPECT_EQ(result.err, "modprobe: module 'mbcache' not found\n");
    // A listed file that has gone is named as such, not as a kernel refusal.
    f.add("modules.dep.bb", "kernel/gone.ko fs_gone\n\n");
    result = f.run("modprobe", {"fs-gone"});
    EXPECT_EQ(result.err, "modprobe: 'kernel/gone.ko': No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

TEST(Modprobe, DamagedDependencyFile) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    // After a line with dependencies a blank line must follow, and "stray line" stands in its
    // place. The record for ext2 is readable, yet nothing may be loaded: the only message is about
    // the file.
    f.add("modules.dep.bb", std::string(ext2_path) + " fs_ext2\nmbcache\nstray line\n");
    auto result = f.run("modprobe", {"ext2"});
    EXPECT_EQ(result.err, "modprobe: error in modules.dep.bb at 'stray line'\n");
    EXPECT_EQ(result.status, 1);
}

TEST(Modprobe, BlacklistStopsTheModuleNotItsDependencies) {
    REQUIRE_REFUSALS();
    for (bool with_dep_file : {false, true}) {
        module_fixture f;
        add_standard_modules(f);
        if (with_dep_file) {
            ASSERT_EQ(f.run("depmod", {}).status, 0);
        }
        // The word is found on a line of its own after a comment line, so the comment must not get
        // in its way.
        f.option_file("ext2", "# not wanted here\nblacklist\n");
        auto result = f.run("modprobe", {"ext2"});
        // Only mbcache was refused; a second message would mean that ext2 had been tried.
        EXPECT_EQ(result.err, load_error(mbcache_path)) << with_dep_file;
        // The module is now asked for by its alias, with the word also given as an operand;
        // neither may bring the load of ext2 back.
        result = f.run("modprobe", {"fs-ext2", "blacklist"});
        EXPECT_EQ(result.err, load_error(mbcache_path)) << with_dep_file;
    }
}

TEST(Modprobe, DependencyCycleEnds) {
    REQUIRE_REFUSALS();
    module_fixture f;
    f.add("kernel/lib/loop-a.ko", module_bytes({"loop-alias"}, "loop-b"));
    f.add("kernel/lib/loop-b.ko", module_bytes({}, "loop-a"));
    auto result = f.run("modprobe", {"loop-alias"});
    // Each module is tried once: loop-b as the dependency of loop-a, then loop-a itself. Going
    // back to loop-a from loop-b must end there.
    EXPECT_EQ(result.err, load_error("kernel/lib/loop-b.ko") + load_error("kernel/lib/loop-a.ko"));
    EXPECT_EQ(result.status, 1);
}

TEST(Modprobe, RemovalStopsAtTheFirstRefusal) {
    REQUIRE_REFUSALS();
    const std::vector<testkit::applet_row> rows = {
        {"-r ext2", {"-r", "ext2"}, "", "", 1, "modprobe: remove 'ext2': " + remove_refusal() + "\n"},
        {"-r fs-realfs", {"-r", "fs-realfs"}, "", "", 1, "modprobe: remove 'realfs': " + remove_refusal() + "\n"},
        {"-rq ext2", {"-rq", "ext2"}, "", "", 1},
        {"-r -v -s -w -f -b not-there",
         {"-r", "-v", "-s", "-w", "-f", "-b", "not-there"},
         "",
         "",
         1,
         "modprobe: remove 'not_there': " + remove_refusal() + "\n"},
    };
    testkit::check_rows(rows, [](const testkit::applet_row& row) {
        module_fixture f;
        add_standard_modules(f);
        return f.run("modprobe", row.args);
    });
}

TEST(Modprobe, UsageWithoutOperand) {
    REQUIRE_REFUSALS();
    module_fixture f;
    for (const char* applet : {"modprobe", "rmmod", "insmod"}) {
        auto result = f.run(applet, {"-q"});
        EXPECT_EQ(result.err, testkit::usage_text(applet, module_usage));
        EXPECT_EQ(result.status, 1);
    }
}

// ---- rmmod ----

TEST(Rmmod, EveryOperandIsAModule) {
    REQUIRE_REFUSALS();
    const std::string refused = remove_refusal();
    struct row {
        bool tree;
        testkit::applet_row run;
    };
    const row rows[] = {
        {true, {"ext2", {"ext2"}, "", "", 1, "rmmod: remove 'ext2': " + refused + "\n"}},
        {true,
         {"usb-storage a=1",
          {"usb-storage", "a=1"},
          "",
          "",
          1,
          "rmmod: remove 'usb_storage': " + refused + "\nrmmod: remove 'a=1': " + refused + "\n"}},
        {true, {"-q ext2 mbcache", {"-q", "ext2", "mbcache"}, "", "", 1}},
        // Without a module tree there are no dependencies to look up.
        {false, {"ext2", {"ext2"}, "", "", 1, "rmmod: remove 'ext2': " + refused + "\n"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.run.label);
        module_fixture f;
        f.bind_tree = r.tree;
        add_standard_modules(f);
        testkit::expect_row(r.run, f.run("rmmod", r.run.args));
    }
}

// ---- insmod ----

TEST(Insmod, ReadsThePathAndReportsTheKernel) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    f.add("broken.ko.gz", "not gzip data");
    const std::string mbcache = f.tree() + "/" + mbcache_path;
    const std::string e1000 = f.tree() + "/" + e1000_path;
    const std::string broken = f.tree() + "/broken.ko.gz";
    const std::vector<testkit::applet_row> rows = {
        {"mbcache", {mbcache}, "", "", 1, "insmod: can't insert '" + mbcache + "': " + load_refusal() + "\n"},
        {"mbcache a=1 b=2",
         {mbcache, "a=1", "b=2"},
         "",
         "",
         1,
         "insmod: can't insert '" + mbcache + "': " + load_refusal() + "\n"},
        {"e1000", {e1000}, "", "", 1, "insmod: can't insert '" + e1000 + "': " + load_refusal() + "\n"},
        {"/no/such/module.ko",
         {"/no/such/module.ko"},
         "",
         "",
         1,
         "insmod: can't read '/no/such/module.ko': No such file or directory\n"},
        {"broken", {broken}, "", "", 1, "insmod: can't read '" + broken + "': Exec format error\n"},
        // Told once, not also by the reading underneath.
        {"f.tree() + \"/kernel\"",
         {f.tree() + "/kernel"},
         "",
         "",
         1,
         "insmod: can't read '" + f.tree() + "/kernel': Is a directory\n"},
        // insmod takes a path, not a name from the tree.
        {"mbcache", {"mbcache"}, "", "", 1, "insmod: can't read 'mbcache': No such file or directory\n"},
    };
    testkit::check_rows(rows, [&](const testkit::applet_row& row) { return f.run("insmod", row.args); });
}

// ---- the calls themselves, answered by the supervisor ----

// A supervised run: the supervisor's replies, the calls it must see, and
// (without a dependency file at the start) whether the run writes one.
struct call_row {
    std::string applet;
    testkit::applet_row run;
    std::string replies;
    std::string calls;
    // Whether the run leaves a modules.dep.bb; checked only when it started without one.
    bool dep_file = false;
};

void check_calls(const std::vector<call_row>& rows, bool with_dep_file,
                 const std::vector<std::pair<std::string, std::string>>& option_files = {}) {
    for (const auto& r : rows) {
        module_fixture f;
        add_standard_modules(f);
        if (with_dep_file) {
            ASSERT_EQ(f.run("depmod", {}).status, 0);
        }
        for (const auto& [module, text] : option_files) f.option_file(module, text);
        SCOPED_TRACE(r.applet + " " + r.run.label + " replies [" + r.replies + "]");
        std::string calls;
        testkit::expect_row(r.run, f.supervised(r.applet, r.run.args, r.replies, &calls));
        EXPECT_EQ(calls, r.calls);
        if (!with_dep_file) {
            EXPECT_EQ(f.exists("modules.dep.bb"), r.dep_file);
        }
    }
}

std::string sized(const module_fixture& f, const std::string& path) { return std::to_string(f.read(path).size()); }

TEST(ModuleCalls, InsmodPassesImageAndQuotedParameters) {
    REQUIRE_REFUSALS();
    module_fixture f;
    add_standard_modules(f);
    const std::string path = f.tree() + "/" + mbcache_path;
    const std::string size = sized(f, mbcache_path);
    // The supervisor's replies, and the parameters the call must carry.
    struct row {
        testkit::applet_row run;
        std::string replies, options;
    };
    const row rows[] = {
        {{"path", {path}, "", ""}, "", ""},
        {{"path a=1 b=2", {path, "a=1", "b=2"}, "", ""}, "", " \"a=1\" \"b=2\""},
        {{"-f path debug", {"-f", path, "debug"}, "", ""}, "mbcache=0", " \"debug\""},
        {{"path", {path}, "", "", 1, "insmod: can't insert '" + path + "': invalid module format\n"}, "mbcache=8", ""},
        {{"path",
          {path},
          "",
          "",
          1,
          "insmod: can't insert '" + path + "': unknown symbol in module or invalid parameter\n"},
         "mbcache=2",
         ""},
        {{"path", {path}, "", "", 1, "insmod: can't insert '" + path + "': module has wrong symbol version\n"},
         "mbcache=3",
         ""},
        {{"path", {path}, "", "", 1, "insmod: can't insert '" + path + "': invalid parameter\n"}, "mbcache=22", ""},
        {{"path", {path}, "", "", 1, "insmod: can't insert '" + path + "': File exists\n"}, "mbcache=17", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.run.label + " replies [" + r.replies + "]");
        std::string calls;
        testkit::expect_row(r.run, f.supervised("insmod", r.run.args, r.replies, &calls));
        EXPECT_EQ(calls, "init_module mbcache " + size + " [" + r.options + "]\n");
    }
    // A gzipped module reaches the kernel unpacked.
    std::string calls;
    auto result = f.supervised("insmod", {f.tree() + "/" + e1000_path}, "", &calls);
    EXPECT_EQ(calls, "init_module e_1000 " +
                         std::to_string(module_bytes({"pci:v00008086d*"}, "").size() + sizeof "name=e_1000") + " []\n");
    EXPECT_EQ(result.status, 0);
}

TEST(ModuleCalls, ModprobeLoadsWhatTheWalkFindsAtOnce) {
    REQUIRE_REFUSALS();
    module_fixture sizes;
    add_standard_modules(sizes);
    const std::string ext2 = "init_module ext2 " + sized(sizes, ext2_path);
    const std::string mbcache = "init_module mbcache " + sized(sizes, mbcache_path);
    const char unknown[] = "unknown symbol in module or invalid parameter";
    check_calls(
        {
            // Found by file name and loaded during the walk: done, nothing cached.
            {"modprobe", {"ext2", {"ext2"}, "", ""}, "", ext2 + " []\n"},
            {"modprobe", {"ext2 x=1", {"ext2", "x=1"}, "", ""}, "", ext2 + " [\"x=1\"]\n"},
            // Missing symbols: the dependencies first, then the module again.
            {"modprobe",
             {"ext2", {"ext2"}, "", "", 1, std::string("modprobe: 'kernel/fs/ext2/ext2.ko': ") + unknown + "\n"},
             "ext2=2",
             ext2 + " []\n" + mbcache + " []\n" + ext2 + " []\n"},
            {"modprobe", {"fs-ext2", {"fs-ext2"}, "", ""}, "", mbcache + " []\n" + ext2 + " []\n", true},
            // Loaded already is no error.
            {"modprobe",
             {"fs-ext2", {"fs-ext2"}, "", ""},
             "mbcache=17 ext2=17",
             mbcache + " []\n" + ext2 + " []\n",
             true},
            {"modprobe",
             {"fs-ext2", {"fs-ext2"}, "", "", 1, "modprobe: 'kernel/fs/mbcache.ko': invalid module format\n"},
             "mbcache=8",
             mbcache + " []\n" + ext2 + " []\n",
             true},
            {"modprobe", {"nothing", {"nothing"}, "", "", 1, "modprobe: module 'nothing' not found\n"}, "", "", true},
        },
        false);
}

TEST(ModuleCalls, ModprobeOptionsFromFileAndCommandLine) {
    REQUIRE_REFUSALS();
    module_fixture sizes;
    add_standard_modules(sizes);
    const std::string ext2 = "init_module ext2 " + sized(sizes, ext2_path);
    const std::string mbcache = "init_module mbcache " + sized(sizes, mbcache_path);
    const std::vector<std::pair<std::string, std::string>> files = {{"ext2", "x=1\ny=2\n"}, {"mbcache", "size=9"}};
    for (bool cached : {false, true}) {
        check_calls(
            {
                {"modprobe",
                 {"fs-ext2", {"fs-ext2"}, "", ""},
                 "",
                 mbcache + " [size=9]\n" + ext2 + " [x=1 y=2 ]\n",
                 true},
                {"modprobe",
                 {"fs-ext2 z=3 w", {"fs-ext2", "z=3", "w"}, "", ""},
                 "",
                 mbcache + " [size=9]\n" + ext2 + " [\"z=3\" \"w\" x=1 y=2 ]\n",
                 true},
                {"modprobe",
                 {"fs-ext2 blacklist", {"fs-ext2", "blacklist"}, "", ""},
                 "",
                 mbcache + " [size=9]\n",
                 true},
            },
            cached, files);
    }
    // The walk does not load a blacklisted module either.
    check_calls(
        {
            {"modprobe", {"ext2", {"ext2"}, "", ""}, "", mbcache + " []\n"},
        },
        false, {{"ext2", "blacklist"}});
    // Nor one asked for by an alias: its own file counts.
    for (bool cached : {false, true})
        check_calls(
            {
                {"modprobe", {"fs-ext2", {"fs-ext2"}, "", ""}, "", mbcache + " []\n", true},
            },
            cached, {{"ext2", "blacklist"}});
}

TEST(ModuleCalls, RemovalByNameThenDependencies) {
    REQUIRE_REFUSALS();
    const std::string flags = " O_NONBLOCK|O_EXCL\n";
    for (bool cached : {false, true}) {
        check_calls(
            {
                {"rmmod",
                 {"ext2", {"ext2"}, "", ""},
                 "",
                 "delete_module ext2" + flags + "delete_module mbcache" + flags},
                {"modprobe",
                 {"-r fs-realfs", {"-r", "fs-realfs"}, "", ""},
                 "",
                 "delete_module realfs" + flags + "delete_module mbcache" + flags,
                 !cached},
                {"rmmod",
                 {"ext2 mbcache", {"ext2", "mbcache"}, "", ""},
                 "",
                 "delete_module ext2" + flags + "delete_module mbcache" + flags},
                // In use: its dependencies stay.
                {"rmmod",
                 {"ext2", {"ext2"}, "", "", 1, "rmmod: remove 'ext2': Resource temporarily unavailable\n"},
                 "-ext2=11",
                 "delete_module ext2" + flags},
                {"rmmod",
                 {"ext2", {"ext2"}, "", "", 1, "rmmod: remove 'mbcache': Resource temporarily unavailable\n"},
                 "-mbcache=11",
                 "delete_module ext2" + flags + "delete_module mbcache" + flags},
                {"rmmod", {"-q e-1000", {"-q", "e-1000"}, "", "", 1}, "-e_1000=2", "delete_module e_1000" + flags},
            },
            cached);
    }
}

}  // namespace
