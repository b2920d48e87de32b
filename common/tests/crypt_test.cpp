// The password hashes beyond DES and MD5: the published vectors of each
// algorithm, and both ways against the system's own tools (its crypt(3)
// through perl, openssl passwd, mkpasswd).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/crypt_hashes.h"
#include "common/crypt_sha2.h"
#include "common/passwords.h"
#include "core/testing/runner.h"

namespace {

std::string hex_of(const unsigned char* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::string hex_of(const std::string& text) {
    // Reading the text as unsigned char keeps bytes from 0x80 up positive; as signed ones they
    // would index digits below zero.
    return hex_of(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string sha256_hex(const std::string& text) {
    // A SHA-256 block is 64 bytes: the first 61 wait, the next piece completes the block with 3
    // bytes and leaves 58 waiting. std::min shortens the last piece.
    sha256_state s;
    sha256_begin(&s);
    // In uneven pieces, so that the pending block is exercised.
    for (size_t at = 0; at < text.size(); at += 61)
        sha256_add(&s, text.data() + at, std::min<size_t>(61, text.size() - at));
    unsigned char digest[32];
    sha256_end(&s, digest);
    return hex_of(digest, sizeof digest);
}

std::string sha512_hex(const std::string& text) {
    // Pieces of 127 against the 128-byte block of SHA-512: the second piece gives one byte to the
    // waiting block and leaves 126.
    sha512_state s;
    sha512_begin(&s);
    for (size_t at = 0; at < text.size(); at += 127)
        sha512_add(&s, text.data() + at, std::min<size_t>(127, text.size() - at));
    unsigned char digest[64];
    sha512_end(&s, digest);
    return hex_of(digest, sizeof digest);
}

// FIPS 180 examples, RFC 4231 and the PBKDF2-HMAC-SHA256 vector of RFC 7914's companion set.
TEST(CryptDigests, PublishedVectors) {
    // At 61 bytes a piece this text takes 16394 calls of sha256_add, the last with 27 bytes, so an
    // error in carrying the pending block or the length over would show.
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room in the block for the padding byte and the 8-byte length, so
    // sha256_end must run a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(
        sha512_hex("abc"),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643"
        "ce80e2a9ac94fa54ca49f");
    // The same edge for SHA-512: 112 bytes, a padding byte and a 16-byte length make 129, one more
    // than a block.
    EXPECT_EQ(
        sha512_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
                   "rsmnopqrstnopqrstu"),
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb"
        "6dd26545e96e55b874be909");
    EXPECT_EQ(
        sha512_hex(million),
        "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2"
        "c49aa2e4eadb217ad8cc09b");

    unsigned char mac[32];
    const char* message = "what do ya want for nothing?";
    hmac_sha256("Jefe", 4, message, strlen(message), mac);
    EXPECT_EQ(hex_of(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // 131 bytes exceed the 64-byte block, so the key must be hashed before it is padded.
    std::string long_key(131, '\xaa');
    message = "Test Using Larger Than Block-Size Key - Hash Key First";
    hmac_sha256(long_key.data(), long_key.size(), message, strlen(message), mac);
    EXPECT_EQ(hex_of(mac, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // 40 bytes need two 32-byte blocks of output, the second cut to 8, which tests both the block
    // counter and the short end.
    unsigned char derived[40];
    pbkdf2_sha256_once("password", 8, "salt", 4, derived, sizeof derived);
    EXPECT_EQ(hex_of(derived, sizeof derived),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b4dbf3a2f3dad3377");
}

std::string hash_of(const std::string& clear, const std::string& setting) {
    char* hash = hash_password(clear.c_str(), setting.c_str(), true);
    std::string text = hash ? hash : "<none>";
    free(hash);
    return text;
}

struct vector_row {
    const char* clear;
    const char* setting;
    const char* hash;
};

// The SHA crypt description's own examples, the classic bcrypt
// implementation's test set (with the sign-extension cases of $2x$ and the
// guard of $2a$), and a yescrypt hash of the yescrypt documentation.
TEST(CryptVectors, PublishedVectorsOfEachAlgorithm) {
    // Some rows check how a setting is rewritten in the result: rounds=10 comes back as
    // rounds=1000, the least allowed, and a longer salt is cut to 16 characters. In some bcrypt
    // rows the literal is split after an escape, since "\xa3ab" in one piece would be read as a
    // single longer hexadecimal escape.
    const vector_row rows[] = {
        {"Hello world!", "$5$saltstring", "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5"},
        {"Hello world!", "$5$rounds=10000$saltstringsaltstring",
         "$5$rounds=10000$saltstringsaltst$3xv.VbSHBb41AL9AvLeujZkZRBAwqFMz2.opqey6IcA"},
        {"This is just a test", "$5$rounds=5000$toolongsaltstring",
         "$5$rounds=5000$toolongsaltstrin$Un/5jzAHMgOGZ5.mWJpuVolil07guHPvOW8mGRcvxa5"},
        {"a very much longer text to encrypt.  This one even stretches over morethan one line.",
         "$5$rounds=1400$anotherlongsaltstring",
         "$5$rounds=1400$anotherlongsalts$Rx.j8H.h8HjEDGomFU8bDkXm3XIUnzyxf12oP84Bnq1"},
        {"we have a short salt string but not a short password", "$5$rounds=77777$short",
         "$5$rounds=77777$short$JiO1O3ZpDAxGJeaDIuqCoEFysAe1mZNJRs3pw0KQRd/"},
        {"a short string", "$5$rounds=123456$asaltof16chars..gaga",
         "$5$rounds=123456$asaltof16chars..$gP3VQ/6X7UUEW3HkBn2w1/Ptq2jxPyzV/cZKmF/wJvD"},
        {"the minimum number is still observed", "$5$rounds=10$roundstoolow",
         "$5$rounds=1000$roundstoolow$yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC"},
        {"Hello world!", "$6$saltstring",
         "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
        {"Hello world!", "$6$rounds=10000$saltstringsaltstring",
         "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/"
         "y3RnOaw5v."},
        {"This is just a test", "$6$rounds=5000$toolongsaltstring",
         "$6$rounds=5000$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/"
         "e1JSbq3y6JMxxl8audkUEm0"},
        {"a very much longer text to encrypt.  This one even stretches over morethan one line.",
         "$6$rounds=1400$anotherlongsaltstring",
         "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGq"
         "d8p4ur1"},
        {"we have a short salt string but not a short password", "$6$rounds=77777$short",
         "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0"},
        {"a short string", "$6$rounds=123456$asaltof16chars..gaga",
         "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu.Ec6ycULevoBK25fs2xXgMNrCzIMVcgE"
         "JAstJeonj1"},
        {"the minimum number is still observed", "$6$rounds=10$roundstoolow",
         "$6$rounds=1000$roundstoolow$kUMsbe306n21p9R.FRkW3IGn.S9NPN0x50YhH1xhLsPuWGsUSklZt58jaTfF4ZEQpyUNGc0dqbpBYYBaHH"
         "rsX."},
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
        {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
        {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXO", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
         "$2a$05$abcdefghijklmnopqrstuu", "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
        {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
        {"\xa3", "$2x$05$/OK.fbVrR/bpIqNJ5ianF.", "$2x$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
        {"\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
        {"\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
        {"\xd1\x91", "$2x$05$6bNw2HLQYeqHYyBfLMsv/O", "$2x$05$6bNw2HLQYeqHYyBfLMsv/OiwqTymGIGzFsA4hOTWebfehXHNprcAS"},
        {"\xd0\xc1\xd2\xcf\xcc\xd8", "$2x$05$6bNw2HLQYeqHYyBfLMsv/O",
         "$2x$05$6bNw2HLQYeqHYyBfLMsv/O9LIGgn8OMzuDoHfof8AQimSGfcSWxnS"},
        {"\xff\xa3"
         "345",
         "$2y$05$/OK.fbVrR/bpIqNJ5ianF.", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.nRht2l/HRhr6zmCp9vYUvvsqynflf9e"},
        {"\xa3"
         "ab",
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.6IflQkJytoRVc1yuaNtHfiuq.FRlSIS"},
        // Bytes the bug reads alike: $2a$ guards, $2y$ and $2b$ do not need to.
        {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.",
         "$2a$05$/OK.fbVrR/bpIqNJ5ianF.nqd1wy.pTMdcvrRWxyiGL2eMz.2a85."},
        {"\xff\xff\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.",
         "$2y$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
        {"pleaseletmein", "$y$jD5.7$LdJMENpBABJJ3hIHjB1Bi.",
         "$y$jD5.7$LdJMENpBABJJ3hIHjB1Bi.$HboGM6qPrsK.StKYGt6KErmUYtioHreJd98oIugoNB6"},
    };
    for (auto& row : rows) {
        EXPECT_EQ(hash_of(row.clear, row.setting), row.hash) << row.setting;
        // A stored hash is its own setting.
        EXPECT_EQ(hash_of(row.clear, row.hash), row.hash) << row.hash;
    }
}

TEST(CryptVectors, SettingsThatCannotBeUsedGiveNoHash) {
    // Two yescrypt salts fail on bit counts: 22 characters carry 132 bits, four more than 16
    // bytes, and those four must be zero; a single character has only 6 of the 8 bits a byte
    // needs.
    const char* refused[] = {
        "$2b$03$CCCCCCCCCCCCCCCCCCCCC.",  // cost below 4
        "$2b$32$CCCCCCCCCCCCCCCCCCCCC.",  // cost above 31
        "$2b$5$CCCCCCCCCCCCCCCCCCCCC.",   // one digit
        "$2b$05$CCCCCCCCCCCC!CCCCCCCC.",  // outside the alphabet
        "$2b$05$CCCCCCCCCC",              // short salt
        "$2c$05$CCCCCCCCCCCCCCCCCCCCC.",  // no such kind
        "$y$j9T$abcdefghijklmnopqrstuv",  // leftover bits in the last salt character
        "$y$j9T$a",                       // one character makes no byte
        "$y$k9T$abcd",                    // a read-write shape nobody writes
        "$y$j.T$abcd",                    // N of 2
        "$y$.9T/.$abcd",                  // classic scrypt takes no t
        "$y$j9T1.$abcd",                  // nor upgrades (g)
        "$y$j9T",                         // no salt part
        "$9$salt$hash",                   // no such form
        "$md5$salt$hash",
    };
    for (const char* setting : refused) EXPECT_EQ(hash_of("secret", setting), "<none>") << setting;
}

// One pass of the system's crypt(3) (through perl) over clear:setting pairs
// given in hexadecimal, one per line: its hash, or FAIL.
std::vector<std::string> system_crypt(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string input;
    // Hexadecimal lets any password byte, a colon or a newline included, pass through the line
    // format: "x" with "$1$" is sent as 78:243124.
    for (auto& [clear, setting] : pairs) input += hex_of(clear) + ":" + hex_of(setting) + "\n";
    // The limit -1 makes split keep an empty last field, and the block prints one line for each
    // pair, in order. crypt's failure strings begin with "*" and are turned into FAIL along with
    // an undefined result.
    auto r =
        testkit::run_program("/usr/bin/perl",
                             {"perl", "-ne",
                              "chomp; my ($p, $s) = map { pack(\"H*\", $_) } split /:/, $_, -1; "
                              "my $h = crypt($p, $s); print((defined $h && $h !~ /^\\*/) ? $h : \"FAIL\", \"\\n\")"},
                             {.input = input});
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool system_crypt_knows(const char* setting) {
    auto answer = system_crypt({{"x", setting}});
    return answer.size() == 1 && answer[0] != "FAIL";
}

// A number of a yescrypt parameter part, as the format writes it.
std::string encode_parameter(uint32_t value, uint32_t minimum) {
    const char* alphabet = crypt_alphabet;
    // The smallest allowed value is written as 0, so value must not be below minimum or the
    // unsigned subtraction wraps.
    value -= minimum;
    // start to end are the first characters that announce the current length: positions 0-47 for
    // one character, 48-55 for two. Each longer form takes about half of what remains, and bits
    // counts the bits held by the characters after the first.
    uint32_t start = 0, end = 47, characters = 1, bits = 0;
    for (;;) {
        // The number of values this length can hold: 48 for one character, then 8 << 6, which is
        // 512, for two.
        uint32_t count = (end + 1 - start) << bits;
        if (value < count) break;
        start = end + 1;
        end = start + (62 - end) / 2;
        // The values of the shorter form are taken off, so the next length starts at 0. 68 fails
        // the first round, becomes 20 and is written as positions 48 and 20.
        value -= count;
        characters++;
        bits += 6;
    }
    std::string text(1, alphabet[start + (value >> bits)]);
    while (--characters) {
        bits -= 6;
        text += alphabet[(value >> bits) & 63];
    }
    return text;
}

// Random passwords (any byte but NUL, up to 300 long) with random settings
// of every form: the read-write, write-once and classic yescrypt modes with
// N, r (one or more characters), p and t varied, bcrypt of every kind and
// cost 4 to 6, SHA crypt with and without rounds. Our hash or refusal must
// be the system's.
TEST(CryptPeers, RandomSettingsMatchTheSystemCrypt) {
    // Without both forms the peer would answer FAIL where we make a hash, and the mismatches would
    // say nothing about our code.
    if (!system_crypt_knows("$y$j9T$abcd") || !system_crypt_knows("$2b$04$CCCCCCCCCCCCCCCCCCCCC."))
        GTEST_SKIP() << "the system's crypt does not know yescrypt and bcrypt";
    const char* alphabet = crypt_alphabet;
    const char* bcrypt_alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The fixed seed gives the same 240 cases in each run, so a failure can be repeated. Adding or
    // moving a call of next changes the cases after it.
    uint32_t x = 2024;
    auto next = [&x](uint32_t n) {
        // Arithmetic wraps at 32 bits; the shift drops the low bits, which repeat soonest in a
        // generator of this kind. The result is 0 to n - 1, so n must not be 0.
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    // The lengths sit around known edges: 55 and 56 for SHA-256 padding, 64 for its block, 72 and
    // 80 for the part bcrypt reads and beyond.
    static constexpr size_t lengths[] = {0, 1, 3, 8, 20, 55, 56, 64, 72, 80, 300};
    for (int i = 0; i < 240; i++) {
        std::string clear;
        size_t length = lengths[next(sizeof lengths / sizeof lengths[0])];
        // About two characters of three are printable, 32 to 126, the others any byte from 1 to
        // 255. Zero is left out because hash_of passes the password as a C string.
        for (size_t n = 0; n < length; n++) clear += static_cast<char>(next(3) ? 32 + next(95) : 1 + next(255));
        std::string setting;
        switch (i % 4) {
        case 0:
        case 1: {
            // Repeating 47 makes it three draws of seven; 48 is the first value that needs two
            // characters from encode_parameter.
            static constexpr uint32_t flavors[] = {0, 1, 47, 47, 47, 48, 3};
            // r is 1 to 9, or in about a third of the cases 40 to 69, where values from 49 up take
            // two characters.
            uint32_t flavor = flavors[next(7)], log_n = 1 + next(8), r = next(3) ? 1 + next(9) : 40 + next(30);
            uint32_t p = next(3) ? 1 : 2 + next(3), t = next(2) ? 0 : next(4);
            // Large r with large N would be slow and use much memory: r 60 with log_n 3 makes 180
            // and drops r to 2.
            if (r * log_n > 120) r = 2;
            setting = "$y$" + encode_parameter(flavor, 0) + encode_parameter(log_n, 1) + encode_parameter(r, 1);
            // have tells which optional numbers follow, 1 for p and 2 for t, and is left out when
            // neither is given. With p 3 and t 2 it is 3, and the three numbers are written as
            // positions 2, 1 and 1.
            uint32_t have = (p > 1 ? 1 : 0) | (t ? 2 : 0);
            if (have) setting += encode_parameter(have, 1);
            if (have & 1) setting += encode_parameter(p, 2);
            if (have & 2) setting += encode_parameter(t, 1);
            setting += "$";
            // The salt has 0 to 23 characters; some of these, a single character among them,
            // cannot be decoded and must be refused by both sides.
            for (uint32_t n = next(24); n > 0; n--) setting += alphabet[next(64)];
            break;
        }
        case 2:
            setting = std::string("$2") + "abxy"[next(4)] + "$0" + static_cast<char>('4' + next(3)) + "$";
            for (int n = 0; n < 22; n++) setting += bcrypt_alphabet[next(64)];
            break;
        default:
            // Salts reach 19 characters, past the 16 that are used, and the rounds part, 1000 to
            // 2499, is there in about half the cases.
            setting = next(2) ? "$5$" : "$6$";
            if (next(2)) setting += "rounds=" + std::to_string(1000 + next(1500)) + "$";
            for (uint32_t n = next(20); n > 0; n--) setting += alphabet[next(64)];
        }
        cases.emplace_back(clear, setting);
    }
    // All pairs go through one perl process, and answers are matched to cases by position, hence
    // the size check before theirs[i] is read.
    auto theirs = system_crypt(cases);
    ASSERT_EQ(theirs.size(), cases.size());
    size_t refused = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string ours = hash_of(cases[i].first, cases[i].second);
        if (ours == "<none>") ours = "FAIL", refused++;
        EXPECT_EQ(ours, theirs[i]) << hex_of(cases[i].first) << " / " << cases[i].second;
    }
    // Both kinds of answer were compared.
    EXPECT_GT(refused, 5u);
    // Refusals must stay under 120 of the 240, so that most of the comparisons are between real
    // hashes.
    EXPECT_LT(refused, cases.size() / 2);
}

bool have_program(const char* path) { return access(path, X_OK) == 0; }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct peer_row {
    const char* method;   // mkpasswd's name, or null
    const char* openssl;  // openssl passwd's option, or null
    int algorithm;        // ours, or -1 when we only verify
    const char* prefix;
};

// Theirs verifies here, ours verifies there: each format made by openssl
// passwd and mkpasswd, and made by our make_salt and hash_password.
TEST(CryptPeers, HashesOfTheSystemToolsVerifyHereAndOursThere) {
    if (!have_program("/usr/bin/mkpasswd") || !have_program("/usr/bin/openssl"))
        GTEST_SKIP() << "needs mkpasswd (Debian package whois) and openssl";
    const peer_row rows[] = {
        {"yescrypt", nullptr, ALGORITHM_YESCRYPT, "$y$j9T$"},
        {"bcrypt", nullptr, -1, "$2b$05$"},
        {"sha512crypt", "-6", ALGORITHM_SHA512, "$6$"},
        {"sha256crypt", "-5", ALGORITHM_SHA256, "$5$"},
        {"md5crypt", "-1", ALGORITHM_MD5, "$1$"},
        {"descrypt", nullptr, ALGORITHM_DES, ""},
    };
    const std::string passwords[] = {"correct horse", "p\xe4ss:w\xf6rd", "x"};
    for (auto& row : rows) {
        for (auto& password : passwords) {
            SCOPED_TRACE(std::string(row.method) + " " + hex_of(password));
            // DES crypt reads only eight characters, so "correct horse" is cut to "correct "
            // before either side sees it.
            std::string clear = row.algorithm == ALGORITHM_DES ? password.substr(0, 8) : password;
            auto made = testkit::run_program("/usr/bin/mkpasswd", {"mkpasswd", "-m", row.method, "--stdin"},
                                             {.input = clear + "\n"});
            ASSERT_EQ(made.status, 0) << made.err;
            std::string theirs = first_line(made.out);
            // rfind with position 0 tests for a prefix; the empty one of DES fits any text.
            EXPECT_EQ(theirs.rfind(row.prefix, 0), 0u) << theirs;
            char* ours = hash_password(clear.c_str(), theirs.c_str(), true);
            ASSERT_NE(ours, nullptr) << theirs;
            // Their hash is used as the setting, so the salt and cost are theirs and the entire
            // string must come out the same.
            EXPECT_EQ(std::string(ours), theirs);
            free(ours);
            std::string wrong = clear;
            // Flipping the lowest bit turns "x" into "y"; the first character is one that each
            // format reads, and it does not become NUL here.
            wrong[0] ^= 1;
            EXPECT_FALSE(password_matches(wrong.c_str(), theirs.c_str(), nullptr)) << theirs;
            if (row.openssl) {
                auto other = testkit::run_program("/usr/bin/openssl", {"openssl", "passwd", row.openssl, "-stdin"},
                                                  {.input = clear + "\n"});
                ASSERT_EQ(other.status, 0) << other.err;
                // openssl picks a salt of its own here, so its hash is verified and not compared
                // with the one from mkpasswd.
                EXPECT_TRUE(password_matches(clear.c_str(), first_line(other.out).c_str(), nullptr)) << other.out;
            }
            if (row.algorithm < 0) continue;
            char salt[salt_buffer_size];
            make_salt(salt, row.algorithm);
            char* mine = hash_password(clear.c_str(), salt, true);
            ASSERT_NE(mine, nullptr) << salt;
            auto verified = system_crypt({{clear, mine}});
            ASSERT_EQ(verified.size(), 1u);
            EXPECT_EQ(verified[0], mine);
            if (row.openssl) {
                // openssl takes the salt alone and makes the same hash.
                std::string salt_only = std::string(salt).substr(3);
                // The rows with an openssl option have prefixes of three characters, "$6$" and the
                // like, which substr(3) removes since the option already names the method.
                auto again = testkit::run_program("/usr/bin/openssl",
                                                  {"openssl", "passwd", row.openssl, "-salt", salt_only, "-stdin"},
                                                  {.input = clear + "\n"});
                EXPECT_EQ(first_line(again.out), mine);
            }
            free(mine);
        }
    }
}

TEST(MakeSalt, EachAlgorithmsFormFromTheKernelsGenerator) {
    struct {
        int algorithm;
        const char* prefix;
        size_t random_characters;
    } rows[] = {{ALGORITHM_DES, "", 2},
                {ALGORITHM_MD5, "$1$", 8},
                {ALGORITHM_SHA256, "$5$", 16},
                {ALGORITHM_SHA512, "$6$", 16},
                {ALGORITHM_YESCRYPT, "$y$j9T$", 22}};
    for (auto& row : rows) {
        std::set<std::string> seen;
        for (int i = 0; i < 50; i++) {
            char salt[salt_buffer_size];
            // make_salt returns a pointer into salt, to the first random character; the text
            // before it is the prefix.
            char* random = make_salt(salt, row.algorithm);
            EXPECT_EQ(std::string(salt, random - salt), row.prefix);
            EXPECT_EQ(strlen(random), row.random_characters) << salt;
            // strspn stops at the first character outside the alphabet, so equality means that all
            // of them belong to it.
            EXPECT_EQ(strspn(random, crypt_alphabet), row.random_characters) << salt;
            seen.insert(salt);
            if (i == 0) {
                char* hash = hash_password("x", salt, true);
                EXPECT_NE(hash, nullptr) << salt;
                free(hash);
            }
        }
        // Made in one instant by one process, and different (two DES
        // characters give only 4096 salts, so a few may repeat there).
        EXPECT_GE(seen.size(), row.random_characters > 2 ? 50u : 40u) << row.prefix;
    }
    EXPECT_EQ(password_algorithm_by_name("SHA512"), ALGORITHM_SHA512);
    EXPECT_EQ(password_algorithm_by_name("yescrypt"), ALGORITHM_YESCRYPT);
    EXPECT_EQ(password_algorithm_by_name("blowfish"), -1);
    EXPECT_EQ(password_algorithm_by_name("d"), -1);
}

TEST(PasswordMatches, LockedEmptyAndUnknownFormsNeverPassAWrongPassword) {
    char salt[salt_buffer_size];
    make_salt(salt, ALGORITHM_SHA512);
    char* good = hash_password("right", salt, true);
    std::string locked = std::string("!") + good;
    // The rows hold pointers into good and locked, so good may be freed only after the last check.
    struct {
        const char* stored;
        stored_hash_kind kind;
        bool right_passes;
    } rows[] = {
        {good, HASH_KNOWN, true},
        {locked.c_str(), HASH_LOCKED, false},
        {"*", HASH_LOCKED, false},
        {"", HASH_EMPTY, false},  // only the empty password
        {"$9$abc$def", HASH_UNKNOWN, false},
        {"$7$CU..../....GOsYOuq1Wgga51UfauCs70$Egj0JcgbM2FPJnrMTEj8Vid.oTaMTa9Eulk2Om2DUn.", HASH_UNKNOWN, false},
        {"$gy$j9T$salt$hash", HASH_UNKNOWN, false},
        {"_J9..CCCCXBrJUJV154M", HASH_UNKNOWN, false},
        {"x", HASH_UNKNOWN, false},
        {"abcdefghijkl", HASH_UNKNOWN, false},
        {"$y$j9T$a$b", HASH_KNOWN, false},  // known form, unusable setting
    };
    for (auto& row : rows) {
        EXPECT_EQ(classify_stored_hash(row.stored), row.kind) << row.stored;
        EXPECT_EQ(password_matches("right", row.stored, nullptr), row.right_passes) << row.stored;
        EXPECT_FALSE(password_matches("wrong", row.stored, nullptr)) << row.stored;
    }
    EXPECT_TRUE(password_matches("", "", nullptr));
    // A hash that differs only in its last character, or is a prefix, fails.
    std::string near = good;
    // The replacement always differs from the old character: "a" becomes "b" and anything else
    // "a".
    near.back() = near.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(password_matches("right", near.c_str(), nullptr));
    EXPECT_FALSE(password_matches("right", std::string(good).substr(0, strlen(good) - 1).c_str(), nullptr));
    free(good);
}

}  // namespace
