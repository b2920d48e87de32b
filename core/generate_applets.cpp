// Build-time generator: reads the applet list and writes the applet table
// with the bzip2-packed usage text. Refuses unsorted or repeated names.
#include <bzlib.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct applet_line {
    std::string name, entry, dir, usage;
    int line_number;
};

[[noreturn]] void fail(const char* list_path, int line_number, const char* why) {
    fprintf(stderr, "%s:%d: %s\n", list_path, line_number, why);
    exit(1);
}

bool decode_literal(const char*& p, std::string& out) {
    if (*p != '"') return false;
    p++;
    while (*p && *p != '"') {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        p++;
        switch (*p) {
        case 'n':
            out += '\n';
            p++;
            break;
        case 't':
            out += '\t';
            p++;
            break;
        case 'b':
            out += '\b';
            p++;
            break;
        case '\\':
            out += '\\';
            p++;
            break;
        case '"':
            out += '"';
            p++;
            break;
        default:
            if (*p >= '0' && *p <= '7') {
                int value = 0;
                for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; i++) value = value * 8 + (*p++ - '0');
                out += static_cast<char>(value);
            } else {
                return false;
            }
        }
    }
    if (*p != '"') return false;
    p++;
    return true;
}

std::string next_token(const char*& p) {
    while (*p == ' ' || *p == '\t') p++;
    std::string token;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') token += *p++;
    return token;
}

void print_c_string(FILE* out, const std::string& text) {
    fputc('"', out);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') fprintf(out, "\\%c", c);
        else if (c >= 32 && c < 127 && c != '?') fputc(c, out);
        else fprintf(out, "\\%03o", c);
    }
    fputc('"', out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: generate_applets LIST OUTPUT.cpp\n");
        return 1;
    }
    const char* list_path = argv[1];
    FILE* in = fopen(list_path, "r");
    if (!in) {
        perror(list_path);
        return 1;
    }
    std::vector<applet_line> applets;
    char* line = nullptr;
    size_t capacity = 0;
    int line_number = 0;
    while (getline(&line, &capacity, in) > 0) {
        line_number++;
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '#' || *p == '\n' || *p == '\0') continue;
        applet_line entry;
        entry.line_number = line_number;
        entry.name = next_token(p);
        entry.entry = next_token(p);
        entry.dir = next_token(p);
        while (*p == ' ' || *p == '\t') p++;
        if (entry.name.empty() || entry.entry.empty() || entry.dir.empty())
            fail(list_path, line_number, "expected: NAME ENTRY DIR \"USAGE\"");
        if (entry.dir != "bin" && entry.dir != "sbin" && entry.dir != "root")
            fail(list_path, line_number, "install directory must be bin, sbin or root");
        if (!decode_literal(p, entry.usage)) fail(list_path, line_number, "bad usage literal");
        if (entry.usage.find('\0') != std::string::npos) fail(list_path, line_number, "NUL in usage");
        if (!applets.empty() && strcmp(applets.back().name.c_str(), entry.name.c_str()) >= 0)
            fail(list_path, line_number,
                 strcmp(applets.back().name.c_str(), entry.name.c_str()) == 0 ? "repeated applet name"
                                                                              : "names out of byte order");
        applets.push_back(entry);
    }
    free(line);
    fclose(in);
    if (applets.empty()) fail(list_path, line_number, "no applets");

    std::string usage;
    for (auto& a : applets) {
        usage += a.usage;
        usage += '\0';
    }
    std::vector<char> packed(usage.size() + 1024);
    unsigned packed_size = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, usage.data(), static_cast<unsigned>(usage.size()), 1, 0,
                                 30) != BZ_OK) {
        fprintf(stderr, "bzip2 compression failed\n");
        return 1;
    }

    std::string temporary = std::string(argv[2]) + ".tmp";
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) {
        perror(temporary.c_str());
        return 1;
    }
    fprintf(out, "// Generated from %s; do not edit.\n#include \"core/applet_table.h\"\n\n", list_path);
    std::vector<std::string> declared;
    for (auto& a : applets) {
        bool seen = false;
        for (auto& d : declared) seen = seen || d == a.entry;
        if (!seen) {
            fprintf(out, "int %s(int argc, char** argv);\n", a.entry.c_str());
            declared.push_back(a.entry);
        }
    }
    fprintf(out, "\nconst unsigned applet_count = %zu;\n", applets.size());
    fprintf(out, "const char applet_name_text[] =");
    for (auto& a : applets) {
        fprintf(out, "\n    ");
        print_c_string(out, a.name + '\0');
    }
    fprintf(out, ";\n\nconst uint16_t applet_name_offsets[] = {");
    size_t offset = 0;
    for (auto& a : applets) {
        fprintf(out, "%zu, ", offset);
        offset += a.name.size() + 1;
    }
    fprintf(out, "};\n\napplet_entry_function* const applet_entries[] = {");
    for (auto& a : applets) fprintf(out, "\n    %s,", a.entry.c_str());
    fprintf(out, "\n};\n\nconst uint8_t applet_install_dirs[] = {");
    for (size_t i = 0; i < applets.size(); i += 2) {
        auto code = [](const std::string& dir) { return dir == "root" ? 0 : dir == "bin" ? 1 : 2; };
        int low = code(applets[i].dir);
        int high = i + 1 < applets.size() ? code(applets[i + 1].dir) : 0;
        fprintf(out, "0x%02x, ", low | (high << 4));
    }
    fprintf(out, "};\n\nconst unsigned packed_usage_size = %u;\n", packed_size - 2);
    fprintf(out, "const unsigned unpacked_usage_size = %zu;\n", usage.size());
    fprintf(out, "const unsigned char packed_usage_text[] = {");
    for (unsigned i = 2; i < packed_size; i++)
        fprintf(out, "%s%u,", (i - 2) % 20 == 0 ? "\n    " : "", static_cast<unsigned char>(packed[i]));
    fprintf(out, "\n};\n");
    if (fclose(out) != 0 || rename(temporary.c_str(), argv[2]) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
