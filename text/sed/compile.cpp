// sed: turning script text into the command list.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "core/messages.h"
#include "core/wrappers.h"
#include "text/sed/sed.h"

// Turns script text into a linked list of commands hung on the shared state sed, with blocks and
// branches linked by pointers. Text enters through parse_script_text, or line by line through
// parse_script_line, which joins continued lines and hands complete text to parse_commands; that
// reads the addresses and the letter, then calls the helper for the letter's arguments. Regex
// flags and the quiet count must be set beforehand, because patterns are compiled as they are read
// and "#n" adds to the count. finish_script comes last, since labels can be linked only when the
// whole list exists.
sed_state sed;
// A marker for an empty regex address: parse_address stores its address in place of a compiled
// regex, so it must be told apart by pointer and not freed like the others.
regex_t previous_regex_mark;

static constexpr char command_separators[] = "; \n\r\t\v";
// Letters accepted by parse_commands. One without its own case in the switch there takes no
// argument, so a new command with arguments needs both an entry here and a case.
static constexpr char command_letters[] = "saicrw:btTydDgGhHlnNpPqx={}";

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static const char* skip_blanks(const char* p) {
    while (is_blank(*p)) p++;
    return p;
}

// The closing delimiter of a regex or replacement; inside a bracket
// expression the delimiter does not count.
static const char* find_unescaped_delimiter(char delimiter, const char* p, bool regex_mode) {
    for (; *p; p++) {
        if (*p == '\\') {
            // A lone backslash at the end escapes nothing, so the scan falls through to the error.
            // Callers get a valid pointer or no return, which is why they can use the result plus
            // one unchecked.
            if (!p[1]) break;
            p++;
            continue;
        }
        if (regex_mode && *p == '[') {
            const char* q = p + 1;
            if (*q == '^') q++;
            // A "]" directly after "[" or "[^" is a member of the set, not its end: in /[]/]/ the
            // regex is []/] and the last slash closes it.
            if (*q == ']') q++;
            while (*q && *q != ']') {
                // [:class:], [=e=] and [.c.] are units: their "]" does not end the brackets.
                if (*q == '[' && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
                    const char terminator[] = {q[1], ']', '\0'};
                    const char* close = strstr(q + 2, terminator);
                    if (close) {
                        // In [[:digit:]/] the scan resumes at the slash after ":]", still inside
                        // the outer brackets.
                        q = close + 2;
                        continue;
                    }
                }
                q++;
            }
            if (!*q) break;
            // Leaves p on the closing "]", and the loop's own step moves past it.
            p = q;
            continue;
        }
        if (*p == delimiter) return p;
    }
    die("unmatched '%c'", delimiter);
}

// \n, \t and \r become the bytes; other backslash pairs stay as they are,
// except that an escaped delimiter loses its backslash.
static std::string decode_sed_escapes(const char* p, const char* end, char delimiter) {
    std::string out;
    for (; p < end; p++) {
        if (*p != '\\' || p + 1 >= end) {
            out += *p;
            continue;
        }
        // Characters are taken in pairs, so two backslashes followed by n stay a backslash pair
        // and a plain n, not a backslash and a newline. An escaped "&" or digit keeps its
        // backslash even when it is the delimiter, as dropping it would change its meaning in a
        // replacement.
        char c = *++p;
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == delimiter && c != '\n' && c != '&' && !(c >= '0' && c <= '9')) out += c;
        else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

static regex_t* compile_regex(const std::string& text, int flags) {
    regex_t* regex = static_cast<regex_t*>(checked_malloc(sizeof(regex_t)));
    int error = regcomp(regex, text.c_str(), flags);
    if (error) {
        char message[256];
        regerror(error, regex, message, sizeof message);
        die("bad regex '%s': %s", text.c_str(), message);
    }
    return regex;
}

// A line number, "$", /regex/ or \cregexc; returns the position after it.
static const char* parse_address(const char* p, int* line, regex_t** regex) {
    if (*p >= '0' && *p <= '9') {
        // strtol also moves p past the digits. Its result is capped below, since the field is an
        // int and a plain cast could turn a huge number into a small or negative one.
        long value = strtol(p, const_cast<char**>(&p), 10);
        // 0 would read as no address at all and select every line.
        if (value == 0) die("invalid usage of line address 0");
        *line = value > 0x7fffffff ? 0x7fffffff : static_cast<int>(value);
        return p;
    }
    if (*p == '$') {
        *line = address_last;
        return p + 1;
    }
    char delimiter;
    if (*p == '/') delimiter = '/';
    else if (*p == '\\' && p[1]) delimiter = *++p;
    else return p;
    p++;
    const char* end = find_unescaped_delimiter(delimiter, p, true);
    std::string text = decode_sed_escapes(p, end, delimiter);
    // Without REG_NEWLINE: ^ and $ anchor at the ends of the whole pattern
    // space, as scripts working on several lines after N expect.
    *regex = text.empty() ? &previous_regex_mark : compile_regex(text, sed.regex_flags);
    return end + 1;
}

static sed_output* open_write_file(const char* name) {
    // Shares the buffer and line state of standard output instead of racing it.
    if (strcmp(name, "/dev/stdout") == 0) return &sed_stdout;
    // One stream per name: opening the same file again with "w" would truncate it and leave two
    // buffers overwriting each other. The file is created or emptied while the script is parsed,
    // even if its command never runs.
    for (sed_output* out = sed.write_files; out; out = out->next)
        if (strcmp(out->name, name) == 0) return out;
    sed_output* out = static_cast<sed_output*>(checked_zalloc(sizeof(sed_output)));
    out->stream = checked_fopen(name, "w");
    out->last = '\n';
    out->name = checked_strdup(name);
    out->next = sed.write_files;
    sed.write_files = out;
    return out;
}

// Standard output is not in this list, so sed_main flushes it separately after this call.
void flush_write_files() {
    for (sed_output* out = sed.write_files; out; out = out->next)
        if (fflush(out->stream) != 0) die_write_error();
}

// The rest of the line as a file name.
static const char* parse_file_name(const char* p, std::string* name) {
    p = skip_blanks(p);
    // Only a newline ends the name, so semicolons, braces and trailing blanks belong to it: "w
    // out;p" writes to a file called "out;p".
    const char* end = strchrnul(p, '\n');
    if (end == p) die("empty filename");
    name->assign(p, static_cast<size_t>(end - p));
    return end;
}

static const char* parse_substitution(sed_command* command, const char* p) {
    char delimiter = *p;
    // A backslash cannot delimit, because the scan for the closing delimiter always takes it as an
    // escape.
    if (!delimiter || delimiter == '\n' || delimiter == '\\') die("bad format in substitution expression");
    p++;
    const char* regex_end = find_unescaped_delimiter(delimiter, p, true);
    std::string regex_text = decode_sed_escapes(p, regex_end, delimiter);
    p = regex_end + 1;
    const char* replacement_end = find_unescaped_delimiter(delimiter, p, false);
    command->text = checked_strdup(decode_sed_escapes(p, replacement_end, delimiter).c_str());
    p = replacement_end + 1;
    command->which_match = 1;
    // Starts from the script-wide flags. The regex is compiled only after the loop, as a later "I"
    // changes how it must be compiled.
    int flags = sed.regex_flags;
    for (;;) {
        while (is_blank(*p) || *p == '\n' || *p == '\r' || *p == '\v') p++;
        char c = *p;
        // The ";" or "}" is left unread for parse_commands, so in /x/{s/a/b/} the brace still
        // closes the block.
        if (!c || c == ';' || c == '}') break;
        if (c == '#') {
            p = strchrnul(p, '\n');
            continue;
        }
        if (c >= '0' && c <= '9') {
            // The number and "g" are kept in separate fields, so "2g" gives which_match 2 with
            // global set.
            long n = strtol(p, const_cast<char**>(&p), 10);
            if (n <= 0) die("bad option in substitution expression");
            command->which_match = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
            continue;
        }
        p++;
        if (c == 'g') {
            command->global = true;
        } else if (c == 'I') {
            flags |= REG_ICASE;
        } else if (c == 'p') {
            command->print = true;
        } else if (c == 'w') {
            std::string name;
            p = parse_file_name(p, &name);
            command->write_file = open_write_file(name.c_str());
        } else {
            die("bad option in substitution expression");
        }
    }
    // An empty regex leaves sub_regex unset.
    if (!regex_text.empty()) {
        command->sub_regex = compile_regex(regex_text, flags);
        // A pattern with no operators is also kept as plain bytes. "a+b" qualifies in basic
        // syntax, where "+" is ordinary, but not in extended syntax. Ignoring case rules it out,
        // since the bytes alone would no longer describe every match.
        const char* special = (sed.regex_flags & REG_EXTENDED) ? "\\.[]*^$+?(){}|" : "\\.[]*^$";
        if (!(flags & REG_ICASE) && regex_text.find_first_of(special) == std::string::npos &&
            regex_text.find('\0') == std::string::npos) {
            command->literal = checked_strdup(regex_text.c_str());
            command->literal_length = regex_text.size();
        }
    }
    return p;
}

// In y a doubled backslash stands for one backslash.
static void unescape_backslashes(std::string* text) {
    size_t w = 0;
    for (size_t r = 0; r < text->size(); r++) {
        // Skips the first of a pair and copies the second, so four backslashes become two. The
        // write index never passes the read index, which makes working in place possible.
        if ((*text)[r] == '\\' && r + 1 < text->size() && (*text)[r + 1] == '\\') r++;
        (*text)[w++] = (*text)[r];
    }
    text->resize(w);
}

static const char* parse_translation(sed_command* command, const char* p) {
    char delimiter = *p;
    if (!delimiter || delimiter == '\n' || delimiter == '\\') die("bad format in substitution expression");
    p++;
    // Brackets have no special meaning in y, hence no regex mode: y/[/(/ is complete.
    const char* first_end = find_unescaped_delimiter(delimiter, p, false);
    std::string from = decode_sed_escapes(p, first_end, delimiter);
    p = first_end + 1;
    const char* second_end = find_unescaped_delimiter(delimiter, p, false);
    std::string to = decode_sed_escapes(p, second_end, delimiter);
    unescape_backslashes(&from);
    unescape_backslashes(&to);
    command->translation = static_cast<unsigned char*>(checked_malloc(256));
    bool seen[256] = {};
    // Starts as the identity, so bytes the command does not mention map to themselves.
    for (int i = 0; i < 256; i++) command->translation[i] = static_cast<unsigned char>(i);
    size_t pairs = from.size() < to.size() ? from.size() : to.size();
    // The first pair that has a byte decides its partner.
    for (size_t i = 0; i < pairs; i++) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        unsigned char c = static_cast<unsigned char>(from[i]);
        // With y/aba/123/ a becomes 1 and b becomes 2; the third pair is skipped.
        if (seen[c]) continue;
        seen[c] = true;
        command->translation[c] = static_cast<unsigned char>(to[i]);
    }
    return second_end + 1;
}

// a, i, c: the rest of the text, with each backslash before a character removed.
static const char* parse_edit_text(sed_command* command, const char* p) {
    p = skip_blanks(p);
    // Continued lines arrive with a bare newline in place of backslash and newline, so either form
    // is accepted. Blanks are skipped only before this point, so indentation on the following line
    // survives as part of the text.
    if (*p == '\\' || *p == '\n') p++;
    std::string text;
    for (; *p; p++) {
        if (*p == '\\' && p[1]) p++;
        text += *p;
    }
    command->text = checked_strdup(text.c_str());
    return p;
}

static void parse_commands(const char* p) {
    // "#n" as the first two characters of the script means -n; any other
    // comment is only a comment.
    const char* script_start = sed.script_text_seen ? nullptr : p;
    sed.script_text_seen = true;
    for (;;) {
        while (*p && strchr(command_separators, *p)) p++;
        if (!*p) return;
        if (*p == '#') {
            if (p == script_start && p[1] == 'n') sed.quiet++;
            p = strchrnul(p, '\n');
            continue;
        }
        sed_command* command = static_cast<sed_command*>(checked_zalloc(sizeof(sed_command)));
        p = parse_address(p, &command->begin_line, &command->begin_regex);
        command->saved_begin_line = command->begin_line;
        bool has_end = false;
        if (*p == ',') {
            const char* after = parse_address(p + 1, &command->end_line, &command->end_regex);
            if (after == p + 1) die("no address after comma");
            p = after;
            has_end = true;
        }
        p = skip_blanks(p);
        if (*p == '!') {
            command->invert = true;
            p = skip_blanks(p + 1);
        }
        char letter = *p;
        // Must come before the letter lookup, because strchr also finds the terminating null and
        // would accept it as a command.
        if (!letter) die("missing command");
        if (!strchr(command_letters, letter)) die("unsupported command %c", letter);
        command->letter = letter;
        p++;
        switch (letter) {
        case 's': p = parse_substitution(command, p); break;
        case 'a':
        case 'i':
        case 'c':
            if (has_end && letter != 'c') die("only a beginning address can be specified for edit commands");
            p = parse_edit_text(command, p);
            break;
        case 'r':
        case 'w': {
            if (has_end) die("command only uses one address");
            std::string name;
            p = parse_file_name(p, &name);
            command->text = checked_strdup(name.c_str());
            if (letter == 'w') command->write_file = open_write_file(name.c_str());
            break;
        }
        case ':':
        case 'b':
        case 't':
        case 'T': {
            p = skip_blanks(p);
            // As in GNU sed, "}" ends a label too: /x/{s/a/b/;b}
            const char* end = p + strcspn(p, "; \n\r\t\v}");
            // A bare branch keeps a null text, and resolve_labels then leaves its jump null.
            if (end > p) command->text = checked_strndup(p, static_cast<size_t>(end - p));
            p = end;
            break;
        }
        case 'y': p = parse_translation(command, p); break;
        case 'l':
            // An optional line width, as in GNU sed; 0 never folds.
            p = skip_blanks(p);
            // l has no match number, so it reuses that field for its width.
            command->which_match = 70;
            if (*p >= '0' && *p <= '9') {
                long width = strtol(p, const_cast<char**>(&p), 10);
                command->which_match = width > 0x7fffffff ? 0x7fffffff : static_cast<int>(width);
            }
            break;
        case '{': sed.open_blocks.push_back(command); break;
        case '}':
            if (sed.open_blocks.empty()) die("unexpected '}'");
            // The innermost open "{" gets a pointer to its "}". Both stay in the flat list as
            // ordinary commands, so nesting exists only through these pointers.
            sed.open_blocks.back()->jump = command;
            sed.open_blocks.pop_back();
            break;
        default: break;
        }
        *sed.script_tail = command;
        // The tail is the address of the last next field, so appending needs no walk and no
        // special case for an empty list.
        sed.script_tail = &command->next;
    }
}

void parse_script_line(const char* line) {
    std::string text;
    if (sed.continuation_pending) {
        text = sed.pending_continuation + '\n' + line;
        sed.continuation_pending = false;
    } else {
        text = line;
    }
    size_t backslashes = 0;
    while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') backslashes++;
    // An odd count means the last backslash is unpaired and continues the line; with two, the text
    // ends in an escaped backslash and is complete. The held text lasts across calls, so -e 'a\'
    // followed by -e 'text' forms one command.
    if (backslashes % 2 == 1) {
        text.pop_back();
        sed.pending_continuation = text;
        sed.continuation_pending = true;
        return;
    }
    parse_commands(text.c_str());
    sed.pending_continuation.clear();
}

void parse_script_text(const char* text) {
    std::string piece;
    for (const char* p = text; *p; p++) {
        if (*p != '\n') {
            piece += *p;
            continue;
        }
        size_t backslashes = 0;
        while (backslashes < piece.size() && piece[piece.size() - 1 - backslashes] == '\\') backslashes++;
        if (backslashes % 2 == 1) {
            // An escaped newline stays in the command, without its backslash.
            piece.back() = '\n';
            continue;
        }
        parse_script_line(piece.c_str());
        piece.clear();
    }
    // The last piece has no newline after it. If it ends in an unpaired backslash,
    // parse_script_line holds it for the next piece of script.
    parse_script_line(piece.c_str());
}

// Branches go to the first ":" of their label, found once here.
static void resolve_labels() {
    for (sed_command* c = sed.script; c; c = c->next) {
        // Runs after all parsing so that a branch can name a label further down.
        if (!strchr("btT", c->letter) || !c->text) continue;
        for (sed_command* label = sed.script; label && !c->jump; label = label->next)
            if (label->letter == ':' && label->text && strcmp(label->text, c->text) == 0) c->jump = label;
        if (!c->jump) die("can't find label for jump to '%s'", c->text);
    }
}

void finish_script() {
    // An empty line completes any text still held for continuation. This precedes the block check
    // because the held text may contain the closing brace or a label.
    parse_script_line("");
    if (!sed.open_blocks.empty()) die("unterminated {");
    resolve_labels();
}
