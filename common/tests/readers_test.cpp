/*
 * Checks the line, whole-file and config readers on in-memory streams, pipes and scratch files,
 * down to the exact text of their messages. Lines go through read_all_lines, which drains a stream
 * with either form of the line reader. Config cases go through run_config, which writes the text
 * to a file, reads it to the end and returns what appeared on standard error, so tokens and
 * complaints are judged together. Readers that end the process run in death tests, where a child
 * does the exiting.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/config_reader.h"
#include "common/readers.h"
#include "core/testing/runner.h"

namespace {

// Null means the end of the input and stops the loop; an empty line arrives as a non-null "" and
// does not. Each line is a heap block that the caller must free.
std::vector<std::string> read_all_lines(const std::string& text, bool keep_newline) {
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::vector<std::string> lines;
    while (char* line = keep_newline ? read_line_alloc_keep_newline(stream) : read_line_alloc(stream)) {
        lines.emplace_back(line);
        free(line);
    }
    fclose(stream);
    return lines;
}

TEST(ReadLine, SplitsAtNewlinesAndNul) {
    using lines = std::vector<std::string>;
    // A NUL ends a line as a newline does but is not kept, so the six bytes of "ab\0cd\n" give
    // "ab" and then "cd\n". That input needs its explicit length, or the string would stop at the
    // NUL.
    const struct {
        std::string input;
        lines plain, kept;
    } cases[] = {
        {"", {}, {}},
        {"\n", {""}, {"\n"}},
        {"a\nb", {"a", "b"}, {"a\n", "b"}},
        {"a\n\nb\n", {"a", "", "b"}, {"a\n", "\n", "b\n"}},
        {std::string("ab\0cd\n", 6), {"ab", "cd"}, {"ab", "cd\n"}},
        // Lengths on the growth steps, without a newline to end them.
        {std::string(256, 'a'), {std::string(256, 'a')}, {std::string(256, 'a')}},
        {std::string(512, 'b'), {std::string(512, 'b')}, {std::string(512, 'b')}},
        {std::string(255, 'c') + "\n", {std::string(255, 'c')}, {std::string(255, 'c') + "\n"}},
        {std::string(1000, 'x') + "\n" + std::string(256, 'y'),
         {std::string(1000, 'x'), std::string(256, 'y')},
         {std::string(1000, 'x') + "\n", std::string(256, 'y')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_all_lines(c.input, false), c.plain) << c.input;
        EXPECT_EQ(read_all_lines(c.input, true), c.kept) << c.input;
    }
}

// The size argument works both ways: it brings in a limit and takes back the number of bytes read.
// Null asks for the whole file.
TEST(ReadFile, WholeFileAndLimits) {
    testkit::scratch_dir dir;
    std::string big(200000, 'q');
    // One odd byte deep inside shows up a block that lands in the wrong place, which equal bytes
    // would hide.
    big[123456] = 'Z';
    dir.write("big", big);
    dir.write("empty", "");
    dir.write("short", "0123456789abcdef");

    size_t size = 0;
    char* data = read_file_alloc((dir / "big").c_str(), nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data), big);
    free(data);

    size = 10;
    data = read_file_alloc((dir / "short").c_str(), &size);
    EXPECT_EQ(size, 10u);
    EXPECT_STREQ(data, "0123456789");
    free(data);

    size = 1000;
    data = read_file_alloc((dir / "short").c_str(), &size);
    EXPECT_EQ(size, 16u);
    EXPECT_STREQ(data, "0123456789abcdef");
    free(data);

    // An empty file is a success: the result is an empty string, not null, and the size goes from
    // 99 to 0.
    size = 99;
    data = read_file_alloc((dir / "empty").c_str(), &size);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(data, "");
    free(data);

    EXPECT_EQ(read_file_alloc((dir / "missing").c_str(), nullptr), nullptr);
    // A directory opens but cannot be read.
    EXPECT_EQ(read_file_alloc(dir.path().c_str(), nullptr), nullptr);
}

TEST(ReadFile, PipesHaveNoSizeToStartFrom) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string text(5000, 'p');
    // The whole text is written before anything reads it, which works because 5000 bytes fit in
    // the pipe's buffer.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With a write end left open the reader would wait for more instead of seeing the end of the
    // file.
    close(fds[1]);
    size_t size = 0;
    size_t* no_limit = nullptr;
    char* data = read_fd_alloc(fds[0], no_limit);
    close(fds[0]);
    ASSERT_NE(data, nullptr);
    size = strlen(data);
    EXPECT_EQ(size, text.size());
    free(data);
}

TEST(ReadFileDeathTest, DyingFormNamesTheFile) {
    // The threadsafe style starts the test program afresh for the child. The anchors in the
    // pattern make this message the whole of standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(read_file_alloc_or_die("/nonexistent/x", nullptr), testing::ExitedWithCode(1),
                "^quorlin: can't read '/nonexistent/x': No such file or directory\n$");
}

struct config_case {
    const char* name;
    std::string file;
    uint32_t flags;
    const char* delims;
    // A row has one entry for each slot up to the maximum, then the returned count as text: "3"
    // after three tokens, even with a fourth slot empty.
    std::vector<std::vector<std::string>> lines;  // "(null)" for an absent token
    std::string errors;
};

// Appends to lines and numbers without clearing them, so callers pass empty vectors.
std::string run_config(const config_case& c, std::vector<std::vector<std::string>>* lines,
                       std::vector<unsigned>* numbers = nullptr) {
    testkit::scratch_dir dir;
    dir.write("conf", c.file);
    testing::internal::CaptureStderr();
    config_reader* reader = config_reader_open((dir / "conf").c_str());
    EXPECT_NE(reader, nullptr);
    char* tokens[8];
    int max = static_cast<int>(c.flags & 0xff);
    while (int n = config_reader_next(reader, tokens, c.flags, c.delims)) {
        std::vector<std::string> row;
        // Reads every slot up to the maximum, not just the n filled ones, so the reader must set
        // the unused ones to null.
        for (int i = 0; i < max; i++) row.emplace_back(tokens[i] ? tokens[i] : "(null)");
        EXPECT_LE(n, max);
        row.push_back(std::to_string(n));
        lines->push_back(row);
        if (numbers) numbers->push_back(reader->line_number);
    }
    config_reader_close(reader);
    return testing::internal::GetCapturedStderr();
}

TEST(ConfigReader, TokenizesWithEveryFlag) {
    const uint32_t inittab = config_token_counts(4, 0) | config_greedy_last;
    const uint32_t sysctl =
        config_token_counts(2, 2) | config_collapse_delims | config_skip_leading | config_greedy_last;
    // The first delimiter character starts comments and the rest separate tokens; in "\0:" the NUL
    // takes that first place, so '#' is ordinary text. Greedy gives the rest of the line to the
    // last slot, "d:e" for a:b:c:d:e, whereas without it the surplus "c" of a:b:c is dropped. A
    // greedy token loses its trailing separators under the sysctl flags but keeps them, as in "b
    // ", when greedy stands alone.
    const config_case cases[] = {
        {"inittab greedy", "a:b:c:d:e\n", inittab, "#:", {{"a", "b", "c", "d:e", "4"}}, ""},
        {"inittab empty fields",
         "::sysinit:/etc/init.d/rcS\n",
         inittab,
         "#:",
         {{"", "", "sysinit", "/etc/init.d/rcS", "4"}},
         ""},
        {"inittab comments and blank lines",
         "# c\n\nx:y # tail\n",
         inittab,
         "#:",
         {{"x", "y ", "(null)", "(null)", "2"}},
         ""},
        {"inittab short line", "tty1::respawn\n", inittab, "#:", {{"tty1", "", "respawn", "(null)", "3"}}, ""},
        {"sysctl",
         "  kernel.x = 1 2  \n# c\nvm.y=3\n",
         sysctl,
         "# \t=",
         {{"kernel.x", "1 2", "2"}, {"vm.y", "3", "2"}},
         ""},
        {"sysctl comment after value", "a = b # note\n", sysctl, "# \t=", {{"a", "b", "2"}}, ""},
        {"sysctl short line reported",
         "lonely\nk=v\n",
         sysctl,
         "# \t=",
         {{"k", "v", "2"}},
         "quorlin: bad line 1: 1 tokens found, 2 needed\n"},
        {"no collapse keeps empty tokens", "a  b\n", config_token_counts(3, 0), "# ", {{"a", "", "b", "3"}}, ""},
        {"collapse",
         "a  b\n",
         config_token_counts(3, 0) | config_collapse_delims,
         "# ",
         {{"a", "b", "(null)", "2"}},
         ""},
        {"leading separators without skip", " a\n", config_token_counts(2, 0), "# ", {{"", "a", "2"}}, ""},
        {"skip leading",
         "   # only comment\n  a\n",
         config_token_counts(2, 0) | config_skip_leading,
         "# ",
         {{"a", "(null)", "1"}},
         ""},
        {"greedy keeps trailing separators without skip",
         "a b  \n",
         config_token_counts(2, 0) | config_greedy_last,
         "# ",
         {{"a", "b  ", "2"}},
         ""},
        {"more tokens than max", "a:b:c\n", config_token_counts(2, 0), "#:", {{"a", "b", "2"}}, ""},
        {"comment ends a token", "a#b:c\n", config_token_counts(3, 0), "#:", {{"a", "(null)", "(null)", "1"}}, ""},
        {"no comment character",
         std::string("a#b:c\n"),
         config_token_counts(3, 0),
         "\0:",
         {{"a#b", "c", "(null)", "2"}},
         ""},
        {"continuation", "x\\\ny\nz\n", config_token_counts(1, 0), "#:", {{"xy", "1"}, {"z", "1"}}, ""},
        {"backslash at end of file", "x\\", config_token_counts(1, 0), "#:", {{"x", "1"}}, ""},
        {"last line without newline", "p:q", config_token_counts(2, 0), "#:", {{"p", "q", "2"}}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> lines;
        std::string errors = run_config(c, &lines);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

TEST(ConfigReader, CountsPhysicalLines) {
    const config_case c = {"", "a\\\nb\\\nc\n\nbad\nd e\n", config_token_counts(2, 2), "# ", {}, ""};
    std::vector<std::vector<std::string>> lines;
    std::vector<unsigned> numbers;
    std::string errors = run_config(c, &lines, &numbers);
    // The three joined lines and "bad" are too short; "bad" is line 5.
    EXPECT_EQ(errors,
              "quorlin: bad line 3: 1 tokens found, 2 needed\n"
              "quorlin: bad line 5: 1 tokens found, 2 needed\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(numbers, std::vector<unsigned>{6});
}

TEST(ConfigReader, NullReaderAndMissingFile) {
    char* tokens[2] = {};
    // A null reader behaves like a file already at its end and may be closed, so a caller can run
    // the same loop after a failed open.
    EXPECT_EQ(config_reader_next(nullptr, tokens, config_token_counts(2, 0), "#:"), 0);
    config_reader_close(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_reader_open("/nonexistent/conf"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorlin: can't open '/nonexistent/conf': No such file or directory\n");
}

TEST(ConfigReaderDeathTest, DiesOnShortLinesWhenAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testkit::scratch_dir dir;
    dir.write("conf", "a b\nc\nd e\n");
    auto read_through = [&] {
        config_reader* reader = config_reader_open((dir / "conf").c_str());
        char* tokens[2];
        while (config_reader_next(reader, tokens, config_token_counts(2, 2) | config_die_on_short, "# ")) {}
        // Reached only if the short line did not end the process; status 0 then fails the expected
        // 1.
        exit(0);
    };
    EXPECT_EXIT(read_through(), testing::ExitedWithCode(1), "^quorlin: bad line 2: 1 tokens found, 2 needed\n$");
}

TEST(CopyStream, CopiesToStandardOutput) {
    testkit::scratch_dir dir;
    dir.write("in", "line one\nline two\n");
    int saved = dup(STDOUT_FILENO);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    close(out);
    FILE* in = fopen((dir / "in").c_str(), "r");
    copy_stream_to_stdout(in);
    // Standard output must be back before the check below, or a failure report would go into the
    // scratch file.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(dir.read("out"), "line one\nline two\n");
}

}  // namespace
