// Word expansion: tilde, parameters, command substitution, arithmetic,
// field splitting, pathname expansion and quote removal.
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "shell/shell.h"

// Turns a parsed word, whose text carries marker bytes for quotes, parameters, command
// substitutions and arithmetic, into finished strings. expand_word tries two shortcuts, then
// start_expansion runs expand_part over the text, which appends results to one output buffer and
// records as regions the stretches still open to field splitting. split_fields cuts the buffer
// along those regions, expand_pathname matches fields holding glob characters against the file
// system, and the marks come off last, because splitting and matching need them to tell literal
// characters from active ones. Command substitutions are not in the text: their trees hang in a
// list consumed in text order, so code that passes over a marker must also advance that list. The
// exit status of the latest substitution is left in last_cmdsub_status.
int last_cmdsub_status;
// Texts of the form name=value belonging to the command being expanded, or null. fetch_value
// searches them before the variable table, and expand_lone_variable declines its shortcut while
// the list has entries.
std::vector<std::string>* command_assignment_texts;

namespace {

// A byte range [start, end) of expansion::out that split_fields may cut. Text outside the regions
// is literal or quoted and joins the fields beside it uncut. Regions are appended as out grows, so
// they stay in ascending order without overlap, which split_fields relies on.
struct split_region {
    size_t start;
    size_t end;
    // Cut at NUL bytes instead of IFS characters. The NULs are put between positional parameters
    // by fetch_value, so spaces inside a parameter do not split it.
    bool nul_only;
    bool drop_empty;  // unquoted $@ and $* with an empty IFS: no empty fields
};

// A list that keeps its first few items in place: most words have one or two
// split regions or arithmetic expansions, and a heap block each would cost
// more than the expansion itself.
template <typename T>
class short_list {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& back() { return data()[count_ - 1]; }
    T& operator[](size_t i) { return data()[i]; }
    const T* begin() const { return count_ <= inline_size ? inline_ : more_.data(); }
    const T* end() const { return begin() + count_; }
    // Up to inline_size items live in place, beyond that all of them in more_.
    void pop_back() {
        // Dropping from five items to four moves the survivors back into inline_, because data()
        // and begin() choose the storage from count_ alone. The copy must come before more_ is
        // cleared.
        if (count_ > inline_size) {
            more_.pop_back();
            if (count_ - 1 == inline_size) {
                for (size_t i = 0; i < inline_size; i++) inline_[i] = more_[i];
                more_.clear();
            }
        }
        count_--;
    }
    void push_back(const T& item) {
        if (count_ < inline_size) {
            inline_[count_++] = item;
            return;
        }
        // The fifth item moves the first four over as well, so the items are contiguous in one
        // place or the other. References from back() or operator[] do not survive this switch.
        if (count_ == inline_size) more_.assign(inline_, inline_ + inline_size);
        more_.push_back(item);
        count_++;
    }

private:
    static constexpr size_t inline_size = 4;
    T* data() { return count_ <= inline_size ? inline_ : more_.data(); }
    T inline_[inline_size];
    std::vector<T> more_;
    size_t count_ = 0;
};

// State of one expansion in progress. Region offsets index into out, so code that shortens out
// must first cut back the regions reaching past the new end, as the arithmetic case in expand_part
// does.
struct expansion {
    std::string out;
    short_list<split_region> regions;
    node* commands;  // next command substitution cell
    int flags;
    // Whether out keeps its escape and quote marks for a later step (splitting, globbing, pattern
    // matching). When false, the text in out is final as it is written.
    bool keep_escapes;
};

// Marks out from start to its current end as splittable; call it right after appending the text.
void add_region(expansion& e, size_t start, bool nul_only, bool drop_empty = false) {
    // An expansion that produced nothing leaves no region. A NUL-separated one is recorded even
    // when empty: "$@" with a single empty parameter must still yield one empty field, and
    // split_fields learns of it from this region.
    if (start >= e.out.size() && !nul_only) return;
    // Adjacent IFS regions are joined, so $a$b splits as one text: with a="x " and b=" y" the two
    // blanks act as one separator. Regions cut at NULs are kept apart since their separator
    // differs.
    if (!e.regions.empty() && !nul_only && !e.regions.back().nul_only && e.regions.back().end == start) {
        e.regions.back().end = e.out.size();
        return;
    }
    e.regions.push_back({start, e.out.size(), nul_only, drop_empty});
}

// Backslash counts along with the class that needs an escape: in glob form an escaped backslash
// becomes two, so a backslash in a value stays a character instead of quoting the one after it.
bool escape_needed(unsigned char c, bool quoted) {
    int cls = char_class(c, quoted ? SYNTAX_DQUOTE : SYNTAX_BASE);
    return cls == CLASS_NEEDS_ESCAPE || cls == CLASS_BACKSLASH;
}

// Bytes that take an escape mark in unquoted and quoted values (bits 1 and 2),
// read once from the class table; runs of other bytes are copied whole.
struct escape_table {
    uint8_t bits[256];
    escape_table() {
        for (int c = 0; c < 256; c++)
            bits[c] = static_cast<uint8_t>((escape_needed(static_cast<unsigned char>(c), false) ? 1 : 0) |
                                           (escape_needed(static_cast<unsigned char>(c), true) ? 2 : 0));
    }
};

const escape_table& escapes() {
    static const escape_table table;
    return table;
}

// Appends an expansion's result to out, putting an escape mark before the bytes that need one when
// marks are kept. NUL bytes are dropped unless keep_nul says they are the separators between
// positional parameters; command output may contain stray ones.
void append_value(expansion& e, const char* value, size_t length, bool quoted, bool keep_nul = false) {
    if (!e.keep_escapes) {
        if (keep_nul) {
            e.out.append(value, length);
            return;
        }
        const char* end = value + length;
        while (value < end) {
            const char* nul = static_cast<const char*>(memchr(value, '\0', static_cast<size_t>(end - value)));
            const char* stop = nul ? nul : end;
            e.out.append(value, static_cast<size_t>(stop - value));
            value = nul ? nul + 1 : end;
        }
        return;
    }
    e.out.reserve(e.out.size() + length);
    const uint8_t* bits = escapes().bits;
    uint8_t want = quoted ? 2 : 1;
    size_t run = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c != '\0' || keep_nul) && !(bits[c] & want)) continue;
        // Flushes the unmarked bytes before position i, then restarts the run after it. The byte
        // at i is either dropped (NUL) or written by hand behind its mark.
        e.out.append(value + run, i - run);
        run = i + 1;
        if (c == '\0' && !keep_nul) continue;
        e.out += static_cast<char>(MARK_ESCAPE);
        e.out += static_cast<char>(c);
    }
    e.out.append(value + run, length - run);
}

void append_value(expansion& e, std::string_view value, bool quoted, bool keep_nul = false) {
    append_value(e, value.data(), value.size(), quoted, keep_nul);
}

// Skips an operand (up to its MARK_END_VAR) and the command substitutions in it.
const char* skip_operand(expansion& e, const char* p) {
    int depth = 0;
    for (;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') return p;
        if (c == MARK_ESCAPE) {
            // The byte after an escape mark is data even if its value equals a marker, so it is
            // stepped over unseen.
            if (p[1]) p++;
            continue;
        }
        if (c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED) {
            // The cell of a skipped substitution must be passed over too, or the next substitution
            // in the word would run this one's command.
            if (e.commands) e.commands = e.commands->next;
            continue;
        }
        if (c == MARK_VAR) {
            int subtype = static_cast<unsigned char>(p[1]) & 0xf;
            p++;
            while (p[1] && p[1] != '=') p++;
            p++;
            // A plain $name has no MARK_END_VAR, while the other forms do. Counting plain ones
            // would make the scan run past the end of this operand.
            if (subtype != SUB_PLAIN) depth++;
            continue;
        }
        if (c == MARK_END_VAR) {
            if (depth == 0) return p + 1;
            depth--;
        }
    }
}

void expand_part(expansion& e, const char*& p, int flags, bool in_operand);

// Whether an operand (up to its MARK_END_VAR) holds an arithmetic expansion
// or a ${name=word}, the expansions that may assign variables.
bool operand_may_assign(const char* p) {
    int depth = 0;
    for (;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') return false;
        if (c == MARK_ESCAPE) {
            if (p[1]) p++;
            continue;
        }
        if (c == MARK_ARITH) return true;
        if (c == MARK_VAR) {
            int subtype = static_cast<unsigned char>(p[1]) & 0xf;
            if (subtype == SUB_ASSIGN) return true;
            p++;
            while (p[1] && p[1] != '=') p++;
            p++;
            if (subtype != SUB_PLAIN) depth++;
            continue;
        }
        if (c == MARK_END_VAR) {
            if (depth == 0) return false;
            depth--;
        }
    }
}

std::string dollar_text(int64_t value) {
    char text[24];
    size_t n = decimal_text(value, text);
    return std::string(text, n);
}

// Fetches a parameter's value; false when it is unset. Computed values are
// made in storage; variables and positional parameters are only viewed.
bool fetch_value(const std::string& name, bool nul_separated, std::string& storage, std::string_view& view,
                 bool* multiple) {
    *multiple = false;
    std::string& value = storage;
    view = {};
    if (name.size() == 1 && !isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') {
        char c = name[0];
        switch (c) {
        case '!':
            // No background job yet means $! is unset, so ${!:-none} takes its default and the
            // nounset option applies.
            if (last_background_pid <= 0) return false;
            value = dollar_text(last_background_pid);
            view = value;
            return true;
        case '#': view = value = dollar_text(positionals.count); return true;
        case '$': view = value = dollar_text(static_cast<int>(root_pid)); return true;
        case '?': view = value = dollar_text(exit_status); return true;
        case '-': view = value = option_letters(); return true;
        case '@':
        case '*': {
            const char* ifs = ifs_value();
            std::string separator;
            // Three joins for parameters a and b: a NUL when they must become separate fields, a
            // space when IFS is unset, and the first character of IFS otherwise. An empty IFS
            // gives no separator, hence "ab".
            if (nul_separated) separator.assign(1, '\0');
            else if (!ifs) separator = " ";
            else if (*ifs) separator.assign(1, *ifs);
            value.clear();
            for (int i = 0; i < positionals.count; i++) {
                if (i) value += separator;
                value += positionals.items[i];
            }
            view = value;
            *multiple = true;
            return true;
        }
        default: break;
        }
    }
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        long n = strtol(name.c_str(), nullptr, 10);
        if (n == 0) {
            view = arg0 ? arg0 : "";
            return true;
        }
        // Positional parameters past the count are unset rather than empty. The negative check
        // comes first in effect for safety of the index below, which is n - 1.
        if (n > positionals.count || n < 0) return false;
        view = positionals.items[n - 1];
        return true;
    }
    // Assignments of the same command come first.
    const char* found = nullptr;
    if (command_assignment_texts) {
        // The loop runs on after a hit, so with x=1 x=2 the later text wins. Testing for '=' right
        // after the name keeps x from matching xy=3.
        for (const auto& t : *command_assignment_texts) {
            const char* text = t.c_str();
            if (strncmp(text, name.c_str(), name.size()) == 0 && text[name.size()] == '=')
                found = text + name.size() + 1;
        }
    }
    if (!found) found = lookup_variable(name.c_str());
    if (!found) return false;
    view = found;
    return true;
}

std::string run_command_substitution(node* tree);

// Turns an expanded operand into matcher syntax, where a marked character is written with a
// backslash and so matches itself.
std::string pattern_of(const std::string& expanded) { return remove_escapes(expanded, true); }

// The byte a match must begin or end with when the pattern begins or ends
// with a plain character; -1 when it does not (or holds a bracket).
struct pattern_ends {
    int first = -1;
    int last = -1;
};

pattern_ends ends_of(const char* glob) {
    pattern_ends ends;
    // A bracket expression can match several characters, and telling where it ends is left to the
    // matcher, so both ends are reported as unknown.
    if (strchr(glob, '[')) return ends;
    bool at_start = true;
    for (const char* p = glob; *p; p++) {
        int literal = -1;
        if (*p == '\\') {
            // A lone trailing backslash quotes nothing, so no claim is made about either end and
            // the matcher decides.
            if (!p[1]) return pattern_ends{};
            literal = static_cast<unsigned char>(*++p);
        } else if (*p != '*' && *p != '?') {
            literal = static_cast<unsigned char>(*p);
        }
        // For "a*" this gives first 'a' and last -1; for "*.c" first -1 and last 'c'. An escaped
        // star counts as the plain character '*'.
        if (at_start) ends.first = literal;
        at_start = false;
        ends.last = literal;
    }
    return ends;
}

// Candidates are pieces of the value, matched in place without copies; a
// plain first or last character of the pattern rules most of them out at once.
std::string_view trim(std::string_view value, const std::string& pattern, int subtype) {
    size_t n = value.size();
    const char* text = value.data();
    const char* glob = pattern.c_str();
    pattern_ends ends = ends_of(glob);
    auto byte_at = [&](size_t k) { return static_cast<int>(static_cast<unsigned char>(text[k])); };
    bool prefix_possible = ends.first < 0 || (n > 0 && byte_at(0) == ends.first);
    bool suffix_possible = ends.last < 0 || (n > 0 && byte_at(n - 1) == ends.last);
    // Whether the first i bytes match. A pattern with a known end character cannot match the empty
    // piece, and byte i - 1 must equal its last character; these checks save a matcher call for
    // most lengths.
    auto prefix_matches = [&](size_t i) {
        if (ends.first >= 0 && (i == 0 || !prefix_possible)) return false;
        if (ends.last >= 0 && (i == 0 || byte_at(i - 1) != ends.last)) return false;
        return pattern_match_length(glob, text, i);
    };
    auto suffix_matches = [&](size_t i) {
        if (ends.last >= 0 && (i == 0 || !suffix_possible)) return false;
        if (ends.first >= 0 && (i == 0 || byte_at(n - i) != ends.first)) return false;
        return pattern_match_length(glob, text + n - i, i);
    };
    switch (subtype) {
    case SUB_TRIM_PREFIX:
        for (size_t i = 0; i <= n; i++)
            if (prefix_matches(i)) return value.substr(i);
        break;
    case SUB_TRIM_PREFIX_LONGEST:
        // Counts i from n down to 0 inclusive. The test-then-decrement form is needed because
        // size_t cannot go below zero.
        for (size_t i = n + 1; i-- > 0;)
            if (prefix_matches(i)) return value.substr(i);
        break;
    case SUB_TRIM_SUFFIX:
        for (size_t i = 0; i <= n; i++)
            if (suffix_matches(i)) return value.substr(0, n - i);
        break;
    case SUB_TRIM_SUFFIX_LONGEST:
        for (size_t i = n + 1; i-- > 0;)
            if (suffix_matches(i)) return value.substr(0, n - i);
        break;
    }
    return value;
}

// Scans left to right and takes the longest match at each position, continuing after it so that
// inserted text is not matched again. With "banana" and the operand a/o, the result is "bonana",
// or "bonono" when all is set.
std::string replace(std::string_view value, const std::string& operand, bool all) {
    // The pattern ends at the first unescaped slash.
    size_t slash = std::string::npos;
    for (size_t i = 0; i < operand.size(); i++) {
        // An escaped slash belongs to the pattern, so both the mark and the byte after it are
        // passed over.
        if (static_cast<unsigned char>(operand[i]) == MARK_ESCAPE) {
            i++;
            continue;
        }
        if (operand[i] == '/') {
            slash = i;
            break;
        }
    }
    std::string pattern_text = operand.substr(0, slash);
    // Without a slash there is no replacement text and matches are deleted.
    std::string replacement = slash == std::string::npos ? "" : remove_escapes(operand.substr(slash + 1), false);
    std::string pattern = pattern_of(pattern_text);
    // An empty pattern replaces nothing. The matching loop below also stops at length 1, so a
    // pattern that could match empty text, such as "*", still consumes at least one byte each
    // time.
    if (pattern.empty()) return std::string(value);
    std::string out;
    size_t i = 0;
    bool replaced = false;
    while (i < value.size()) {
        if (!replaced || all) {
            size_t found = 0;
            for (size_t len = value.size() - i; len > 0; len--) {
                if (pattern_match_length(pattern.c_str(), value.data() + i, len)) {
                    found = len;
                    break;
                }
            }
            if (found) {
                out += replacement;
                i += found;
                replaced = true;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

// Expands an operand into a string of its own instead of the word's output, for forms that use it
// as a pattern, number, message or new value. Marks are kept only for the flags that ask for them,
// and p ends up after the operand's closing marker.
std::string expand_operand(expansion& e, const char*& p, int flags) {
    expansion sub;
    sub.commands = e.commands;
    sub.flags = flags;
    sub.keep_escapes = (flags & (EXPAND_FULL | EXPAND_REDIRECTION | EXPAND_CASE_PATTERN)) != 0;
    expand_part(sub, p, flags, true);
    // Hands the advanced list position back, so substitutions after this operand are paired with
    // their own cells.
    e.commands = sub.commands;
    return sub.out;
}

// On entry p is at the subtype byte after MARK_VAR; the name follows, ended by '=', then the
// operand for forms other than the plain one. Each branch for those forms must consume the operand
// through expand_part, expand_operand or skip_operand, or its text would be taken as part of the
// word.
void expand_parameter(expansion& e, const char*& p) {
    int subtype = static_cast<unsigned char>(*p++);
    const char* name_start = p;
    while (*p != '=') p++;
    std::string name(name_start, p);
    p++;
    bool quoted = subtype & SUB_FLAG_QUOTED;
    bool colon = subtype & SUB_FLAG_COLON;
    int base = subtype & 0xf;
    bool splitting = (e.flags & EXPAND_FULL) != 0;
    std::string storage;
    std::string_view value;
    bool multiple;
    // Each positional parameter its own field: "$@", and unquoted $@ and $*
    // when IFS is empty and so cannot split them.
    bool at = name.size() == 1 && name[0] == '@';
    bool all_params = at || (name.size() == 1 && name[0] == '*');
    const char* ifs = all_params && splitting && !quoted ? ifs_value() : nullptr;
    bool unsplit_all = ifs && !*ifs;
    // With parameters "a b" and "c", a fully expanded "$@" is fetched as a b, NUL, c and cut into
    // two fields. Quoted $* is left out: it is joined with the first IFS character and stays one
    // field.
    bool nul_split = (quoted && at && splitting) || unsplit_all;
    bool set = fetch_value(name, nul_split, storage, value, &multiple);
    // The colon forms treat an empty value like an unset one: with x empty, ${x-d} gives nothing
    // and ${x:-d} gives d.
    if (set && colon && value.empty()) set = false;
    // Decides whether the value may be split at all. Quoted values get no region and stay whole,
    // except "$@", which needs one for its NULs. With no parameters it gets none, so it adds no
    // empty field.
    bool simple = !quoted || (at && positionals.count > 0);
    // A quoted operand starts out inside quotes. An unquoted one in a fully expanded word is
    // flagged so that its plain text can split too: ${x:-a b} gives two fields.
    int operand_flags = EXPAND_TILDE | (quoted ? EXPAND_QUOTED : (e.flags & EXPAND_FULL ? EXPAND_WORD_OF_PARAM : 0)) |
                        (e.flags & (EXPAND_FULL | EXPAND_CASE_PATTERN | EXPAND_REDIRECTION));

    auto emit_value = [&](std::string_view v) {
        size_t start = e.out.size();
        append_value(e, v, quoted, nul_split);
        if (simple && (e.flags & EXPAND_FULL)) add_region(e, start, nul_split, unsplit_all);
    };

    switch (base) {
    case SUB_ALTERNATE:
        if (set) {
            // The operand goes straight into the word's own output, so its regions and marks take
            // part in splitting and globbing like the rest of the word.
            expand_part(e, p, operand_flags, true);
        } else {
            p = skip_operand(e, p);
        }
        return;
    case SUB_DEFAULT:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            expand_part(e, p, operand_flags, true);
        }
        return;
    case SUB_ASSIGN:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            // Expanded without the mark-keeping flags, so the variable receives finished text with
            // no marker bytes in it.
            std::string operand = expand_operand(e, p, EXPAND_TILDE);
            set_variable(name.c_str(), operand.c_str(), 0);
            // Read back so that the result is the variable's stored value; the earlier view
            // described the unset or empty state.
            fetch_value(name, nul_split, storage, value, &multiple);
            emit_value(value);
        }
        return;
    case SUB_ERROR:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            std::string operand = expand_operand(e, p, EXPAND_TILDE);
            // ${x:?} reports "x: parameter not set or null", ${x?} leaves out "or null", and
            // ${x?gone} reports "x: gone".
            if (operand.empty())
                shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), "parameter not set",
                            colon ? " or null" : "");
            shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), operand.c_str(), "");
        }
        return;
    default: break;
    }
    // The default, alternate, assign and error forms have returned by now, as they handle an unset
    // parameter themselves. The remaining forms would otherwise quietly use an empty value.
    if (!set && option_on(OPT_NOUNSET) && name != "@" && name != "*")
        shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), "parameter not set", "");
    // The value is a view of the variable: keep a copy when expanding the
    // operand could assign and so free the variable's text.
    if (set && base != SUB_PLAIN && base != SUB_LENGTH && value.data() != storage.data() &&
        (name == "RANDOM" || operand_may_assign(p))) {
        storage.assign(value);
        value = storage;
    }
    switch (base) {
    case SUB_PLAIN:
        if (set) emit_value(value);
        return;
    case SUB_LENGTH:
        p = skip_operand(e, p);
        // The length is a count of bytes, and 0 for an unset parameter when nounset is off.
        emit_value(dollar_text(set ? static_cast<int>(value.size()) : 0));
        return;
    case SUB_TRIM_SUFFIX:
    case SUB_TRIM_SUFFIX_LONGEST:
    case SUB_TRIM_PREFIX:
    case SUB_TRIM_PREFIX_LONGEST: {
        std::string operand = expand_operand(e, p, EXPAND_CASE_PATTERN | EXPAND_TILDE);
        if (set) emit_value(trim(value, pattern_of(operand), base));
        return;
    }
    case SUB_SUBSTRING: {
        // The operand is expanded before the check for an unset parameter, because p and the list
        // of substitutions must move past it either way.
        std::string operand = expand_operand(e, p, 0);
        if (!set) return;
        size_t colon_at = operand.find(':');
        long offset = atol(operand.substr(0, colon_at).c_str());
        long size = static_cast<long>(value.size());
        // A negative offset counts from the end and is held at the start if it reaches too far.
        // For "abcdef" and the operand -3:2, the offset becomes 6 - 3 = 3, the length stays min(2,
        // 3) = 2, and the result is "de".
        if (offset < 0) offset = std::max(0L, size + offset);
        long length = size;
        if (colon_at != std::string::npos) length = parse_strict_number(operand.c_str() + colon_at + 1);
        if (offset >= size) {
            emit_value("");
            return;
        }
        length = std::min(length, size - offset);
        emit_value(value.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
        return;
    }
    case SUB_REPLACE:
    case SUB_REPLACE_ALL: {
        std::string operand = expand_operand(e, p, EXPAND_CASE_PATTERN);
        if (set) emit_value(replace(value, operand, base == SUB_REPLACE_ALL));
        return;
    }
    default: return;
    }
}

// Replaces ~ or ~user at p with a home directory. When it cannot, it returns with p still on the
// tilde, and expand_part then copies the tilde as plain text.
void expand_tilde(expansion& e, const char*& p, bool assignment) {
    const char* start = p + 1;
    const char* q = start;
    // The name ends at a slash, at the end of an operand or, in assignments, at a colon, as in
    // PATH=~/bin:~/lib.
    while (*q && *q != '/' && static_cast<unsigned char>(*q) != MARK_END_VAR && !(assignment && *q == ':')) {
        unsigned char c = static_cast<unsigned char>(*q);
        // A quote, escape or expansion inside the name turns tilde expansion off, so ~"user" stays
        // as written.
        if (c == MARK_ESCAPE || c == MARK_QUOTE || c == MARK_VAR || c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED ||
            c == MARK_ARITH)
            return;
        q++;
    }
    std::string user(start, q);
    const char* home;
    if (user.empty()) {
        home = lookup_variable("HOME");
    } else {
        struct passwd* pw = getpwnam(user.c_str());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return;
    for (const char* h = home; *h; h++) {
        // Characters of the path that are special to later steps get a mark, so that they are
        // taken literally when the word is used as a pattern.
        if (e.keep_escapes && char_class(static_cast<unsigned char>(*h), SYNTAX_SQUOTE) == CLASS_NEEDS_ESCAPE)
            e.out += static_cast<char>(MARK_ESCAPE);
        e.out += *h;
    }
    // The directory is one field whatever IFS holds.
    p = q;
}

// The main loop over marked text, used for whole words and, through recursion, for operands. For
// an operand it returns just past the closing MARK_END_VAR; for a word it runs to the terminator.
// Literal text is appended without a region, which is what keeps it from being split.
void expand_part(expansion& e, const char*& p, int flags, bool in_operand) {
    int saved_flags = e.flags;
    // An operand inherits the outer word's full, pattern and redirection modes but not its tilde,
    // quoting or assignment flags, which depend on where the operand stands. The saved flags are
    // restored at both normal exits.
    e.flags = flags | (saved_flags & (EXPAND_FULL | EXPAND_CASE_PATTERN | EXPAND_REDIRECTION));
    bool in_quotes = flags & EXPAND_QUOTED;
    bool assignment = flags & EXPAND_ASSIGNMENT;
    bool seen_equals = false;
    short_list<std::pair<size_t, bool>> arith_starts;
    if ((flags & EXPAND_TILDE) && *p == '~') expand_tilde(e, p, assignment);
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case MARK_ESCAPE:
            p++;
            if (!*p) break;
            if (e.keep_escapes) e.out += static_cast<char>(MARK_ESCAPE);
            e.out += *p++;
            continue;
        case MARK_QUOTE: {
            // "$@" alone with no parameters gives no field at all.
            static const char quoted_all[] = {static_cast<char>(MARK_QUOTE),
                                              static_cast<char>(MARK_VAR),
                                              static_cast<char>(SUB_PLAIN | SUB_FLAG_QUOTED),
                                              '@',
                                              '=',
                                              static_cast<char>(MARK_QUOTE),
                                              0};
            // Skipping the whole sequence leaves out without even quote marks, so the word can
            // come out empty and give no field. Written inside a longer word, as in a"$@", it
            // simply adds nothing.
            if (!in_quotes && positionals.count == 0 && strncmp(p, quoted_all, 6) == 0) {
                p += 6;
                continue;
            }
            in_quotes = !in_quotes;
            // The mark stays in out so that "" is not empty there: expand_word sees two quote
            // marks, makes a field of them and strips it to an empty string.
            if (e.keep_escapes) e.out += static_cast<char>(MARK_QUOTE);
            p++;
            continue;
        }
        case MARK_VAR:
            p++;
            expand_parameter(e, p);
            continue;
        case MARK_END_VAR:
            p++;
            if (in_operand) {
                e.flags = saved_flags;
                return;
            }
            continue;
        case MARK_CMDSUB:
        case MARK_CMDSUB_QUOTED: {
            p++;
            node* cell = e.commands;
            // Takes the next cell in text order. This matches the markers because skipped operands
            // advance the list as well.
            if (cell) e.commands = cell->next;
            std::string output = run_command_substitution(cell ? cell->a : nullptr);
            size_t start = e.out.size();
            bool quoted = c == MARK_CMDSUB_QUOTED;
            append_value(e, output, quoted);
            if (!quoted && (e.flags & EXPAND_FULL)) add_region(e, start, false);
            continue;
        }
        case MARK_ARITH:
            p++;
            // Remembers where the expression's text begins in out and whether its result is
            // quoted. Parameters and substitutions inside are expanded into out as usual, and the
            // end marker collects the finished text; the stack allows nesting.
            arith_starts.push_back({e.out.size(), *p == '"'});
            if (*p) p++;
            continue;
        case MARK_END_ARITH: {
            p++;
            if (arith_starts.empty()) continue;
            auto [start, quoted] = arith_starts.back();
            arith_starts.pop_back();
            std::string text = e.out.substr(start);
            // Regions made inside the expression refer to text about to be removed. Those starting
            // within it are dropped, and one begun earlier and joined across the boundary is cut
            // back. With out "7" and region 0 to 1, an unquoted 20 added after it widens the
            // region to 0 to 3, and this brings it back to 0 to 1.
            while (!e.regions.empty() && e.regions.back().end > start) {
                if (e.regions.back().start >= start) {
                    e.regions.pop_back();
                } else {
                    e.regions.back().end = start;
                    break;
                }
            }
            // The evaluator gets plain text, so marks kept for the word are taken out first.
            if (e.keep_escapes) text = remove_escapes(text, false);
            e.out.resize(start);
            int64_t value = arith_evaluate_shell(text.c_str());
            append_value(e, dollar_text(value), quoted);
            if (!quoted && (e.flags & EXPAND_FULL)) add_region(e, start, false);
            continue;
        }
        default: break;
        }
        // Only the first '=' divides name from value; a later one, as in a=b=c, falls through and
        // is copied as plain text. A tilde after a colon is expanded only once that first '=' has
        // been seen.
        if (assignment && ((c == '=' && !seen_equals) || c == ':')) {
            if (c == '=') seen_equals = true;
            e.out += static_cast<char>(c);
            p++;
            if (*p == '~' && (seen_equals || c == '=')) expand_tilde(e, p, true);
            continue;
        }
        // A run of plain bytes goes over at once.
        size_t start = e.out.size();
        // The first byte is taken without testing, which guarantees progress when it is a '=' or
        // similar byte that would end a run.
        const char* run = p++;
        for (;;) {
            unsigned char d = static_cast<unsigned char>(*p);
            // This range test stands for all markers, so it depends on the marker values lying
            // between MARK_ESCAPE and MARK_QUOTE. is_plain_word makes the same assumption.
            if (d == '\0' || (d >= MARK_ESCAPE && d <= MARK_QUOTE) || (assignment && (d == '=' || d == ':'))) break;
            p++;
        }
        e.out.append(run, static_cast<size_t>(p - run));
        if ((e.flags & EXPAND_WORD_OF_PARAM) && !in_quotes) add_region(e, start, false);
    }
    e.flags = saved_flags;
}

bool is_ifs_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Membership of each byte in IFS, rebuilt only when IFS changes.
const bool* ifs_members() {
    static std::string cached;
    static bool built;
    static bool members[256];
    const char* ifs_text = ifs_value();
    const char* ifs = ifs_text ? ifs_text : " \t\n";
    if (built && cached == ifs) return members;
    cached = ifs;
    built = true;
    for (bool& m : members) m = false;
    for (const char* c = ifs; *c; c++) members[static_cast<unsigned char>(*c)] = true;
    return members;
}

// Walks the regions in order, building one field at a time and appending to fields. Marks are
// copied along, since the caller still needs them to spot glob characters. For x"$@"y with
// parameters a and "b c", the fields become xa and "b cy" once the marks are gone.
void split_fields(const expansion& e, std::vector<std::string>& fields) {
    const std::string& s = e.out;
    if (e.regions.empty()) {
        if (!s.empty()) fields.push_back(s);
        return;
    }
    const bool* ifs = ifs_members();
    std::string current;
    bool started = false;
    size_t pos = 0;
    bool last_nul_only = false;
    for (const auto& r : e.regions) {
        // Text between regions joins the current field whole. Setting started makes whitespace
        // after it end the field instead of being skipped as leading blanks.
        if (r.start > pos) {
            current.append(s, pos, r.start - pos);
            started = true;
        }
        pos = r.start;
        // Lets the last positional parameter count even when empty: "$@" with a and "" must give
        // two fields. With drop_empty, empty ones are left out.
        last_nul_only = r.nul_only && !r.drop_empty;
        size_t i = r.start;
        while (i < r.end) {
            char c = s[i];
            // The mark and its byte are judged and copied as a pair. A value's character that
            // needed a mark can still be an IFS separator, so the test below looks at the byte
            // behind the mark.
            bool escaped = static_cast<unsigned char>(c) == MARK_ESCAPE && i + 1 < r.end;
            char examined = escaped ? s[i + 1] : c;
            bool separator = r.nul_only ? c == '\0' : (examined != '\0' && ifs[static_cast<unsigned char>(examined)]);
            if (!separator) {
                current += c;
                if (escaped) current += s[i + 1];
                i += escaped ? 2 : 1;
                started = true;
                continue;
            }
            size_t width = escaped ? 2 : 1;
            if (r.nul_only) {
                if (!r.drop_empty || !current.empty()) fields.push_back(current);
                current.clear();
                started = false;
                i += 1;
                continue;
            }
            bool white = is_ifs_white(examined);
            // Leading IFS whitespace makes no empty field, while any other separator does: with
            // IFS set to ":", the value ":a" gives an empty field and then a.
            if (white && !started && current.empty()) {
                i += width;
                continue;
            }
            fields.push_back(current);
            current.clear();
            started = false;
            i += width;
            auto in_ifs = [&](char k) { return k != '\0' && ifs[static_cast<unsigned char>(k)]; };
            auto white_at = [&](size_t k) { return k < r.end && is_ifs_white(s[k]) && in_ifs(s[k]); };
            while (white_at(i)) i++;
            // Whitespace around one other separator counts with it as a single separator. With IFS
            // holding a space and a colon, "a : b" gives a and b, while "a::b" gives a, an empty
            // field and b.
            if (white && i < r.end && in_ifs(s[i]) && !is_ifs_white(s[i])) {
                i++;
                while (white_at(i)) i++;
            }
        }
        pos = r.end;
    }
    if (pos < s.size()) {
        current.append(s, pos, std::string::npos);
        started = true;
    }
    // A separator at the very end leaves current empty and adds no field, so "a:" split at ":" is
    // just a.
    if (!current.empty() || last_nul_only) fields.push_back(current);
}

// ---- pathname expansion ----

bool has_glob_chars(const std::string& field) {
    for (size_t i = 0; i < field.size(); i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == MARK_ESCAPE) {
            i++;
            continue;
        }
        if (c == '*' || c == '?' || c == '[') return true;
    }
    return false;
}

// A component has metacharacters when it holds *, ? or a [ closed by ].
bool component_has_meta(const std::string& component) {
    for (size_t i = 0; i < component.size(); i++) {
        char c = component[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (c == '*' || c == '?') return true;
        if (c == '[' && component.find(']', i + 1) != std::string::npos) return true;
    }
    return false;
}

std::string unescape_component(const std::string& component) {
    std::string out;
    for (size_t i = 0; i < component.size(); i++) {
        if (component[i] == '\\' && i + 1 < component.size()) i++;
        out += component[i];
    }
    return out;
}

// Matches the path components from index on, starting at the directory path in prefix, and
// recurses once for each entry that matches a component before the last. Results come in directory
// order; expand_pathname sorts them.
void walk(const std::string& prefix, const std::vector<std::string>& parts, size_t index,
          std::vector<std::string>& results) {
    std::string path = prefix;
    while (index < parts.size() && !component_has_meta(parts[index])) {
        path += unescape_component(parts[index]);
        if (index + 1 < parts.size()) path += '/';
        index++;
    }
    if (index == parts.size()) {
        struct stat st;
        // A path ending in literal components has not been seen in a listing, so its existence is
        // checked here. lstat also accepts a symbolic link whose target is gone.
        if (!path.empty() && lstat(path.c_str(), &st) == 0) results.push_back(path);
        return;
    }
    const std::string& component = parts[index];
    // An empty path reads the current directory, but results keep no "./" before them. A directory
    // that cannot be opened, or an entry that is no directory, simply contributes no matches.
    DIR* dir = opendir(path.empty() ? "." : path.c_str());
    if (!dir) return;
    bool last = index + 1 == parts.size();
    bool dot_ok = component[0] == '.' || (component[0] == '\\' && component.size() > 1 && component[1] == '.');
    while (struct dirent* entry = readdir(dir)) {
        if (interrupt_pending) break;
        // Names starting with a dot must be asked for by a literal dot, plain or escaped, at the
        // start of the component, so * skips them, along with "." and "..".
        if (entry->d_name[0] == '.' && !dot_ok) continue;
        if (!pattern_match(component.c_str(), entry->d_name)) continue;
        std::string next = path + entry->d_name;
        if (last) {
            results.push_back(next);
        } else {
            walk(next + "/", parts, index + 1, results);
        }
    }
    closedir(dir);
}

// Appends the sorted matches of one field, or the field itself without marks if nothing matches,
// so an unmatched *.xyz reaches the command as typed.
void expand_pathname(const std::string& field, std::vector<std::string>& out) {
    std::string pattern = remove_escapes(field, true);
    std::vector<std::string> parts;
    std::string prefix;
    size_t start = 0;
    if (!pattern.empty() && pattern[0] == '/') {
        prefix = "/";
        start = 1;
    }
    for (size_t i = start; i <= pattern.size(); i++) {
        if (i == pattern.size() || pattern[i] == '/') {
            parts.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    bool any_meta = false;
    for (const auto& part : parts) any_meta = any_meta || component_has_meta(part);
    if (!any_meta) {
        // Nothing to match: the field is its own result whether it exists or not.
        out.push_back(remove_escapes(field, false));
        return;
    }
    std::vector<std::string> results;
    walk(prefix, parts, 0, results);
    if (results.empty()) {
        out.push_back(remove_escapes(field, false));
        return;
    }
    // strcmp orders by byte value, independent of locale, so upper-case ASCII letters sort before
    // lower-case ones.
    std::stable_sort(results.begin(), results.end(),
                     [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    for (auto& r : results) out.push_back(std::move(r));
}

// Runs the tree in a child with its standard output on a pipe and returns what it wrote, less
// trailing newlines. It blocks until the pipe is closed and the child has been waited for.
std::string run_command_substitution(node* tree) {
    if (!tree) {
        last_cmdsub_status = 0;
        return "";
    }
    int fds[2];
    if (pipe(fds) != 0) shell_error("pipe call failed");
    // Buffered output must be written before the fork; otherwise the child would inherit a copy
    // and could send it into the pipe.
    flush_stdout_status();
    pid_t pid = fork_for_job(nullptr, tree, FORK_NO_JOB);
    if (pid == 0) {
        close(fds[0]);
        // If standard output was closed beforehand, pipe may hand back that very descriptor, and
        // closing it here would lose the pipe.
        if (fds[1] != STDOUT_FILENO) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
        }
        run_in_child(tree, EVAL_EXIT);
    }
    // The parent must drop its write end, or read would never report end of file. Reading comes
    // before waiting, as a child with more output than the pipe holds would block and never exit.
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    last_cmdsub_status = wait_for_pid(pid);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Sets up the state for a word and expands its whole text. Splitting, globbing and removal of
// marks are left to the caller.
expansion start_expansion(node* word, int flags) {
    expansion e;
    e.commands = word->commands;
    e.flags = flags;
    e.keep_escapes = (flags & (EXPAND_FULL | EXPAND_REDIRECTION | EXPAND_CASE_PATTERN)) != 0;
    const char* p = word->text;
    expand_part(e, p, flags, false);
    return e;
}

}  // namespace

// Writes the number with a terminating NUL and returns its length without it. The longest 64-bit
// result, -9223372036854775808, takes 20 characters, so buffer needs room for 21.
size_t decimal_text(long long value, char* buffer) {
    char digits[24];
    size_t n = 0;
    // Negating in unsigned arithmetic also covers the smallest negative value, whose positive
    // counterpart does not fit in a signed type.
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits come out lowest first and are reversed below: 120 is collected as 0, 2, 1. Testing at
    // the end makes 0 print one digit.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = 0;
    if (value < 0) buffer[length++] = '-';
    while (n) buffer[length++] = digits[--n];
    buffer[length] = '\0';
    return length;
}

// Drops quote marks and resolves escape marks. A marked star becomes * in the plain form and \* in
// the glob form, where it must match itself.
std::string remove_escapes(const std::string& text, bool glob_form) {
    bool marked = false;
    for (unsigned char c : text)
        if (c == MARK_QUOTE || c == MARK_ESCAPE) {
            marked = true;
            break;
        }
    if (!marked) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == MARK_QUOTE) continue;
        if (c == MARK_ESCAPE) {
            if (i + 1 >= text.size()) break;
            char next = text[++i];
            // A slash gets no backslash, because expand_pathname cuts the pattern at slashes and a
            // backslash would be left at the end of the component before it.
            if (glob_form && next != '/') out += '\\';
            out += next;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// remove_escapes(text, false) in place.
static void strip_marks(std::string& text) {
    size_t n = text.size();
    size_t from = 0;
    while (from < n && static_cast<unsigned char>(text[from]) != MARK_QUOTE &&
           static_cast<unsigned char>(text[from]) != MARK_ESCAPE)
        from++;
    size_t to = from;
    for (; from < n; from++) {
        unsigned char c = static_cast<unsigned char>(text[from]);
        if (c == MARK_QUOTE) continue;
        if (c == MARK_ESCAPE) {
            if (from + 1 >= n) break;
            c = static_cast<unsigned char>(text[++from]);
        }
        // The write position never passes the read position, since marks are removed and nothing
        // is added.
        text[to++] = static_cast<char>(c);
    }
    text.resize(to);
}

// A word without markers, tilde or glob characters expands to itself.
static bool is_plain_word(const char* text, int flags) {
    // A tilde anywhere in the text declines the shortcut, though only some positions expand; the
    // general path sorts that out.
    if ((flags & (EXPAND_TILDE | EXPAND_ASSIGNMENT)) && strchr(text, '~')) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p >= MARK_ESCAPE && *p <= MARK_QUOTE) return false;
        if ((flags & EXPAND_FULL) && (*p == '*' || *p == '?' || *p == '[')) return false;
    }
    return true;
}

// $name or "$name" alone, the commonest words, without the general machinery;
// false leaves the word to it (special parameters, forms that split or glob).
static bool expand_lone_variable(const char* text, std::vector<std::string>* fields, int flags, std::string* single) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool quoted = *p == MARK_QUOTE;
    if (quoted) p++;
    if (p[0] != MARK_VAR || p[1] != (quoted ? (SUB_PLAIN | SUB_FLAG_QUOTED) : SUB_PLAIN)) return false;
    const char* name = reinterpret_cast<const char*>(p + 2);
    const char* end = name_end(name);
    size_t length = static_cast<size_t>(end - name);
    // The limit leaves room in key for the name and its terminating NUL; longer names take the
    // general path.
    if (length == 0 || length >= 64 || *end != '=') return false;
    if (quoted ? (static_cast<unsigned char>(end[1]) != MARK_QUOTE || end[2]) : end[1] != '\0') return false;
    if (command_assignment_texts && !command_assignment_texts->empty()) return false;
    bool full = (flags & EXPAND_FULL) != 0;
    if (fields ? !full : (flags & (EXPAND_FULL | EXPAND_REDIRECTION | EXPAND_CASE_PATTERN)) != 0) return false;
    char key[64];
    memcpy(key, name, length);
    key[length] = '\0';
    const char* value = lookup_variable(key);
    // Leaves an unset variable to expand_parameter, which reports the error.
    if (!value && option_on(OPT_NOUNSET)) return false;
    if (!value) value = "";
    if (!fields) {
        if (single) *single = value;
        return true;
    }
    if (!quoted) {
        // An unquoted variable that is unset or empty gives no field, while a quoted one goes on
        // to add an empty string.
        if (!*value) return true;
        const bool* ifs = ifs_members();
        const uint8_t* bits = escapes().bits;
        for (const unsigned char* v = reinterpret_cast<const unsigned char*>(value); *v; v++)
            if (*v >= 0x80 || *v == '*' || *v == '?' || *v == '[' || ifs[*v] || (bits[*v] & 1)) return false;
    }
    fields->emplace_back(value);
    return true;
}

// With fields, appends the word's fields: any number under EXPAND_FULL, exactly one otherwise.
// Without fields, the text goes to single when that is given. In that mode EXPAND_CASE_PATTERN
// without EXPAND_REDIRECTION leaves the marks in, so the caller can still tell literal characters
// from pattern ones.
void expand_word(node* word, std::vector<std::string>* fields, int flags, std::string* single) {
    if (expand_lone_variable(word->text, fields, flags, single)) return;
    if (is_plain_word(word->text, flags)) {
        if (fields) {
            if (word->text[0] || !(flags & EXPAND_FULL)) fields->emplace_back(word->text);
        } else if (single) {
            *single = word->text;
        }
        return;
    }
    expansion e = start_expansion(word, flags);
    if (!fields) {
        if (flags & EXPAND_REDIRECTION) strip_marks(e.out);
        if (single) *single = std::move(e.out);
        return;
    }
    if (!(flags & EXPAND_FULL)) {
        if (e.keep_escapes) strip_marks(e.out);
        fields->push_back(std::move(e.out));
        return;
    }
    // One expansion making the whole word, with no separator or pattern in it.
    if (e.regions.size() == 1 && e.regions[0].start == 0 && e.regions[0].end == e.out.size() &&
        !e.regions[0].nul_only) {
        const bool* ifs = ifs_members();
        bool simple = !e.out.empty();
        // The bytes turned away are those that would need stripping, matching or splitting, so
        // what passes can be used unchanged.
        for (unsigned char c : e.out)
            if (c >= MARK_ESCAPE || c == '*' || c == '?' || c == '[' || ifs[c] || c == '\0') simple = false;
        if (simple) {
            fields->push_back(std::move(e.out));
            return;
        }
    }
    // Nothing to split: the word is one field (quoted expansions land here).
    if (e.regions.empty()) {
        // Nothing was produced and no quote marks are left, as from an unset unquoted variable:
        // the word vanishes. A quoted empty word still holds its marks and becomes an empty field
        // below.
        if (e.out.empty()) return;
        if (option_on(OPT_NOGLOB) || !has_glob_chars(e.out)) {
            strip_marks(e.out);
            fields->push_back(std::move(e.out));
            return;
        }
    }
    // Fields go straight to the caller's list; only when some of them are
    // patterns are they taken back out for pathname expansion.
    size_t first = fields->size();
    split_fields(e, *fields);
    bool globbing = false;
    if (!option_on(OPT_NOGLOB))
        for (size_t i = first; i < fields->size() && !globbing; i++) globbing = has_glob_chars((*fields)[i]);
    if (!globbing) {
        for (size_t i = first; i < fields->size(); i++) strip_marks((*fields)[i]);
        return;
    }
    // The fields are moved out and the list cut back before refilling, because one pattern can
    // expand to many names and these must stand in its place, in order.
    std::vector<std::string> split(std::make_move_iterator(fields->begin() + static_cast<long>(first)),
                                   std::make_move_iterator(fields->end()));
    fields->resize(first);
    for (auto& field : split) {
        if (!option_on(OPT_NOGLOB) && has_glob_chars(field)) {
            expand_pathname(field, *fields);
            continue;
        }
        strip_marks(field);
        fields->push_back(std::move(field));
    }
}

std::string expand_single(node* word, int flags) {
    std::string out;
    expand_word(word, nullptr, flags, &out);
    return out;
}

void expand_here_document(node* body, int fd) {
    if (!body) return;
    // With no flags set, the body's expansions are carried out but nothing is split or matched,
    // and the text comes back without marks, ready to write.
    std::string text = expand_single(body, 0);
    write_all(fd, text.data(), text.size());
}
