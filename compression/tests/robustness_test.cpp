// Damaged input, many times over: the decoder and the tar reader must end
// with a verdict, never a crash (run these under the address sanitizer too).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "compression/gzip_io.h"
#include "compression/tests/fixtures.h"
#include "core/testing/runner.h"

namespace {

// QUORLIN_FUZZ_ROUNDS and QUORLIN_FUZZ_SEED change the run for a long one.
int rounds(int normal) {
    // Text that is not a number gives 0 from atoi, and that, like a negative count, falls back to
    // the normal number of rounds.
    const char* text = getenv("QUORLIN_FUZZ_ROUNDS");
    int n = text ? atoi(text) : 0;
    return n > 0 ? n : normal;
}

unsigned fuzz_seed(unsigned normal) {
    // Without the variable the seed is fixed, so an ordinary run damages its input the same way
    // each time and a failure can be repeated.
    const char* text = getenv("QUORLIN_FUZZ_SEED");
    return text ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : normal;
}

// Applies one kind of damage to a copy of the seed. Callers pass the intact original each round,
// so damage does not pile up and inputs stay close enough to valid to get past the first checks.
std::string mutate(const std::string& seed, std::mt19937& gen) {
    std::string s = seed;
    switch (gen() % 4) {
    case 0:  // flip a few bits
        // One to four flips. The same bit may be drawn twice and come back, so the result can
        // equal the seed.
        for (unsigned n = 1 + gen() % 4; n-- && !s.empty();)
            s[gen() % s.size()] ^= static_cast<char>(1u << (gen() % 8));
        break;
    case 1:  // cut short
        if (!s.empty()) s.resize(gen() % s.size());
        break;
    case 2:  // overwrite a run with one byte
        // The position is at most size - 9 and the run at most 8 bytes, so the replaced part lies
        // inside the string. The old and new lengths are drawn separately, which also shifts the
        // bytes after it.
        if (s.size() > 16) {
            size_t at = gen() % (s.size() - 8);
            s.replace(at, 1 + gen() % 8, 1 + gen() % 8, static_cast<char>(gen()));
        }
        break;
    default:  // insert random bytes
        // One byte value repeated up to 16 times, put in front of an existing byte.
        s.insert(s.empty() ? 0 : gen() % s.size(), std::string(1 + gen() % 16, static_cast<char>(gen())));
        break;
    }
    return s;
}

// Silences standard error for the life of the guard.
struct quiet_stderr {
    int saved;
    quiet_stderr() {
        fflush(stderr);
        saved = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    // Runs on an early return from a failed assertion too, so standard error comes back on each
    // way out of the scope.
    ~quiet_stderr() {
        dup2(saved, 2);
        close(saved);
    }
};

}  // namespace

TEST(InflateRobustness, MutatedStreamsEndWithAVerdict) {
    std::vector<std::string> seeds;
    std::string text;
    for (int i = 0; i < 3000; i++) text += "word" + std::to_string(i % 97) + (i % 11 ? " " : "\n");
    for (const std::string& data : {text, std::string(70000, 'a'), std::string("x")}) {
        auto packed = testkit::run_applet("gzip", {"-c"}, {.input = data});
        ASSERT_EQ(packed.status, 0);
        seeds.push_back(packed.out);
    }
    // A stored block adds the decoder's uncompressed path to the seeds.
    seeds.push_back(fixtures::member(fixtures::stored_block("stored data"), "stored data"));
    std::mt19937 gen(fuzz_seed(12345));
    int in = memfd_create("inflate-input", 0);
    int out = open("/dev/null", O_WRONLY);
    ASSERT_GE(in, 0);
    unsigned successes = 0, failures = 0;
    {
        quiet_stderr quiet;
        for (int i = 0, n = rounds(4000); i < n; i++) {
            std::string input = mutate(seeds[i % seeds.size()], gen);
            // The descriptor is reused for each round. Without the truncation, the tail of a
            // longer earlier input would stay behind a shorter one; pwrite leaves the offset
            // alone, so it is moved back to the start separately.
            ASSERT_EQ(ftruncate(in, 0), 0);
            ASSERT_EQ(pwrite(in, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
            lseek(in, 0, SEEK_SET);
            unpack_info info{};
            info.check_magic = true;
            int result = gunzip_stream(&info, in, out);
            // Damaged input may decode or be refused, and nothing else: other results count as a
            // failure of the test.
            ASSERT_TRUE(result == 0 || result == -1) << result;
            (result == 0 ? successes : failures)++;
        }
    }
    close(in);
    close(out);
    // Most damage is caught by the checks.
    EXPECT_GT(failures, (successes + failures) * 3 / 4);
}

TEST(TarRobustness, MutatedArchivesEndWithAVerdict) {
    testkit::scratch_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    dir.write("src/a", "alpha\n");
    dir.write("src/b", std::string(3000, 'b'));
    symlink("a", (dir / "src/l").c_str());
    auto made = testkit::run_applet("tar", {"-cf", "seed.tar", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string seed = dir.read("seed.tar");
    std::mt19937 gen(fuzz_seed(777));
    // Each round runs the applet twice, so the normal count is far below that of the decoder test.
    for (int i = 0, n = rounds(150); i < n; i++) {
        std::string input = mutate(seed, gen);
        auto listed = testkit::run_applet("tar", {"-tv"}, {.input = input, .cwd = dir.path()});
        ASSERT_TRUE(listed.status == 0 || listed.status == 1) << listed.status << " " << listed.err;
        // A new directory each round, removed at the end of it, so that what one damaged archive
        // left behind cannot change how the next one extracts.
        mkdir((dir / "out").c_str(), 0755);
        auto extracted = testkit::run_applet("tar", {"-x"}, {.input = input, .cwd = dir / "out"});
        ASSERT_TRUE(extracted.status == 0 || extracted.status == 1) << extracted.status << " " << extracted.err;
        testkit::remove_tree_for_tests(dir / "out");
    }
}
