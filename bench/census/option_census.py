#!/usr/bin/env python3
"""Census of the options that scripts and Makefiles pass to our applets.

Scans shell scripts and Makefile fragments under the given roots (default:
the usual system directories, plus any generated autotools project given
with --project), finds each applet name in command position and counts the
options that follow it. Prints a table: applet, option, uses, whether POSIX
requires the option, and whether quorlin accepts it (checked by running the
applet with the option and looking for the usage error).

    bench/census/option_census.py [--binary build/quorlin] [--project DIR]... [ROOT]...
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

# Options POSIX (the 2024 utility pages) requires of the utilities we provide.
POSIX_OPTIONS = {
    "basename": "", "cat": "u", "chmod": "R", "chown": "hHLPR", "cp": "fHiLPpR", "cut": "bcdfns",
    "date": "u", "df": "kPt", "dirname": "", "du": "aHkLsx", "env": "i", "false": "", "fold": "bsw",
    "grep": "EFcefhilnqsvx", "head": "n", "kill": "ls", "ln": "fLPs", "ls": "ACFHLRSacdfgiklmnopqrstux1",
    "mkdir": "mp", "more": "ceinpstu", "mv": "fi", "nice": "n", "nohup": "", "od": "AbcdjNostvx",
    "printf": "", "ps": "AadefGglnoptUu", "pwd": "LP", "rm": "fiRr", "rmdir": "p", "sed": "Eefns",
    "sh": "abCefhimnuvx", "sleep": "", "sort": "bCcdfik mnortu", "stty": "ag", "tail": "cfn", "tee": "ai",
    "test": "", "time": "p", "touch": "acdmrt", "tr": "cCds", "true": "", "uname": "amnrsv",
    "unexpand": "at", "uniq": "cdfsu", "wc": "clmw", "who": "abdHlmpqrstTu", "cal": "", "vi": "crRt",
}
# Options that take an argument: the rest of a cluster after them is that argument.
TAKES_ARGUMENT = {
    "cut": "bcdf", "date": "dIrs", "df": "tB", "du": "d", "grep": "efmA BC", "head": "nc", "tail": "nc",
    "kill": "sn", "ln": "S", "ls": "Tw", "mkdir": "m", "nice": "n", "od": "AjNtwS", "ps": "oGgptUu",
    "sed": "ef", "sort": "kotST", "tar": "fCTXb", "tee": "", "touch": "drt", "tr": "", "uniq": "fs",
    "find": "", "chown": "", "cp": "tS", "mv": "tS", "install": "mogt", "xargs": "nIsPL", "gzip": "S",
    "gunzip": "S", "zcat": "S", "fold": "w", "unexpand": "t", "stat": "cf", "seq": "fs", "who": "",
    "mount": "otOL", "umount": "t", "modprobe": "dC", "depmod": "bFC", "watch": "n", "top": "ndp",
    "sysctl": "p", "pgrep": "PUGgstu", "pkill": "PUGgstu", "su": "cs", "passwd": "a", "dmesg": "sn",
    "hwclock": "f", "syslogd": "OsbRlLm", "logread": "", "login": "h", "getty": "IHflt", "md5sum": "",
    "stty": "F", "vi": "c", "less": "", "env": "u", "dd": "", "sh": "co", "ash": "co", "cal": "",
}
COMMAND_PREFIX = r"(?:^|[;&|({`]|\$\(|\bthen\s|\bdo\s|\belse\s|\bexec\s|\bcommand\s|\bxargs\s(?:-\S+\s+)*|\bnice\s|\btime\s|!\s|=\s*)"


def applet_names(binary):
    names = subprocess.run([binary, "--list"], capture_output=True, text=True).stdout.split()
    return [n for n in names if n not in ("[", "[[", "test", "true", "false", "printf", "sh", "ash")] + ["test"]


def is_candidate(path):
    base = os.path.basename(path)
    if base.startswith("Makefile") or base.endswith((".mk", ".am", ".sh", ".m4")) or base in ("configure", "libtool", "ltmain.sh"):
        return True
    try:
        with open(path, "rb") as f:
            head = f.read(128)
    except OSError:
        return False
    return head.startswith(b"#!") and re.match(rb"#!\s*\S*(?:/|\s)(?:ba|da|k|a)?sh\b", head) is not None


def candidate_files(roots):
    seen = set()
    for root in roots:
        for directory, subdirs, files in os.walk(root):
            subdirs[:] = [d for d in subdirs if not os.path.islink(os.path.join(directory, d))]
            for name in files:
                path = os.path.join(directory, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    key = (os.stat(path).st_dev, os.stat(path).st_ino)
                except OSError:
                    continue
                if key in seen or not is_candidate(path):
                    continue
                seen.add(key)
                yield path


def options_in(applet, words):
    """The options of one invocation: words up to the first operand or "--"."""
    found = []
    takes = TAKES_ARGUMENT.get(applet, "")
    skip_next = False
    for word in words:
        if skip_next:
            skip_next = False
            continue
        if word == "--" or not word.startswith("-") or word == "-":
            break
        if word.startswith("--"):
            found.append(word.split("=", 1)[0])
            continue
        if applet in ("find",):
            break
        if applet == "dd":
            break
        if re.fullmatch(r"-[0-9]+", word):
            found.append("-N")
            continue
        if not re.fullmatch(r"-[A-Za-z0-9][A-Za-z0-9]*.*", word):
            break
        letters = word[1:]
        for i, letter in enumerate(letters):
            if not (letter.isalnum()):
                break
            found.append("-" + letter)
            if letter in takes:
                if i == len(letters) - 1:
                    skip_next = True
                break
    return found


def find_primaries(words):
    return [w for w in words if re.fullmatch(r"-[a-z]+|!|\\?\(|\\?\)", w)]


def dd_operands(words):
    out = []
    for w in words:
        m = re.fullmatch(r"(conv|iflag|oflag|status)=([\w,]+)", w)
        if m:
            out += ["%s=%s" % (m.group(1), v) for v in m.group(2).split(",")]
        elif re.fullmatch(r"(bs|ibs|obs|cbs|count|skip|seek|if|of)=\S*", w):
            out.append(w.split("=")[0] + "=")
    return out


def scan(paths, applets):
    pattern = re.compile(COMMAND_PREFIX + r"\s*(?:\S*/)?(" + "|".join(map(re.escape, applets)) + r")(?=\s)([^\n;|&)`]*)")
    uses = collections.Counter()
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        text = text.replace("\\\n", " ")
        for line in text.splitlines():
            stripped = line.lstrip()
            if stripped.startswith("#"):
                continue
            for m in pattern.finditer(line):
                applet, rest = m.group(1), m.group(2)
                words = rest.split()
                if applet == "find":
                    options = find_primaries(words)
                elif applet == "dd":
                    options = dd_operands(words)
                else:
                    options = options_in(applet, words)
                for option in options:
                    uses[(applet, option)] += 1
    return uses


# Applets never run by the census: they reach the machine (signals, clock,
# kernel log, consoles, mounts, modules, accounts). Their options are read
# from the usage text instead.
NOT_RUN = {"kill", "pkill", "halt", "reboot", "poweroff", "init", "hwclock", "mount", "umount", "insmod", "rmmod",
           "modprobe", "depmod", "syslogd", "klogd", "dmesg", "sysctl", "chvt", "openvt", "getty", "login",
           "su", "passwd", "beep", "microcom", "blockdev", "top", "watch", "less", "more", "vi", "logread"}
USAGE_ERROR = re.compile(r"invalid option|unrecognized option|Usage:|unknown (?:predicate|primary|operand|option)|"
                         r"invalid (?:predicate|argument)|bad (?:predicate|option)|illegal option|requires an argument")


def listed_in_usage(binary, applet, option):
    usage = subprocess.run([binary, "--help", applet], capture_output=True, encoding="utf-8", errors="replace").stderr
    usage = usage[usage.find("Usage:"):]
    if option.startswith("--"):
        return option in usage
    return any(option[1] in group for group in re.findall(r"\[-([A-Za-z0-9]+)", usage))


def accepted(binary, applet, option, cache={}):
    """True when quorlin's applet takes the option: some usual way of calling it
    gives no usage error."""
    key = (applet, option)
    if key in cache:
        return cache[key]
    # date sets the clock only with -s or an operand; stty on /dev/null finds no terminal.
    if applet in NOT_RUN or (applet == "date" and option in ("-s", "--set")):
        cache[key] = listed_in_usage(binary, applet, option)
        return cache[key]
    with tempfile.TemporaryDirectory() as scratch:
        link = os.path.join(scratch, applet)
        os.symlink(os.path.abspath(binary), link)
        open(os.path.join(scratch, "f"), "w").write("a b\n")
        if applet == "find":
            variants = [[option], [option, "f"], [option, "f", ";"], [option, "1"]]
            variants = [[".", *v] for v in variants]
        elif applet == "dd":
            variants = [[option + ("f" if option.endswith("=") else ""), "if=f", "of=g", "count=0"]]
        elif applet in ("date", "stty"):
            variants = [[option], [option, "x"]] if applet == "stty" else [[option], [option, "now"]]
            variants = [v for v in variants if applet == "stty" or v == [option] or option in ("-d", "-r", "-I")]
        else:
            variants = [[option], [option, "f"], [option, "1", "f"], [option, "x", "f"], [option, "f", "g"]]
        result = False
        for variant in variants:
            try:
                r = subprocess.run([link, *variant], capture_output=True, encoding="utf-8", errors="replace",
                                   timeout=2, stdin=subprocess.DEVNULL, cwd=scratch, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
                err = r.stderr
            except subprocess.TimeoutExpired:
                err = ""
            if not USAGE_ERROR.search(err):
                result = True
                break
    cache[key] = result
    return result


def posix_required(applet, option):
    letters = POSIX_OPTIONS.get(applet)
    if letters is None:
        return "no"
    if applet == "find":
        return "yes" if option in POSIX_FIND else "no"
    if applet == "dd":
        return "yes" if option in POSIX_DD else "no"
    return "yes" if len(option) == 2 and option[1] in letters else "no"


POSIX_FIND = {"!", "(", ")", "\\(", "\\)", "-a", "-o", "-name", "-path", "-nouser", "-nogroup", "-xdev", "-prune", "-perm",
              "-type", "-links", "-user", "-group", "-size", "-atime", "-ctime", "-mtime", "-exec", "-ok", "-print",
              "-newer", "-depth", "-H", "-L"}
POSIX_DD = {"if=", "of=", "ibs=", "obs=", "bs=", "cbs=", "skip=", "seek=", "count=", "conv=ascii", "conv=ebcdic",
            "conv=ibm", "conv=block", "conv=unblock", "conv=lcase", "conv=ucase", "conv=swab", "conv=noerror",
            "conv=notrunc", "conv=sync"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default="build/quorlin")
    parser.add_argument("--project", action="append", default=[], help="a generated autotools project to include")
    parser.add_argument("--min-uses", type=int, default=1)
    parser.add_argument("--posix", action="store_true", help="list the POSIX-required options we lack instead")
    parser.add_argument("roots", nargs="*", default=["/usr/bin", "/usr/sbin", "/usr/share", "/usr/lib", "/etc"])
    args = parser.parse_args()
    applets = applet_names(args.binary)
    if args.posix:
        print("| applet | POSIX options we lack |")
        print("|---|---|")
        for applet in sorted(POSIX_OPTIONS):
            if applet not in applets and applet != "sh":
                continue
            lacking = [letter for letter in POSIX_OPTIONS[applet].replace(" ", "")
                       if applet != "sh" and not accepted(args.binary, applet, "-" + letter)]
            if lacking:
                print("| %s | %s |" % (applet, " ".join("-" + letter for letter in lacking)))
        return 0
    paths = list(candidate_files(args.roots + args.project))
    uses = scan(paths, applets)
    print("files scanned: %d" % len(paths))
    print()
    print("| applet | option | uses | POSIX | ours |")
    print("|---|---|---|---|---|")
    for (applet, option), count in sorted(uses.items(), key=lambda kv: (kv[0][0], -kv[1])):
        if count < args.min_uses:
            continue
        print("| %s | %s | %d | %s | %s |" % (applet, option, count, posix_required(applet, option),
                                               "yes" if accepted(args.binary, applet, option) else "no"))


if __name__ == "__main__":
    sys.exit(main())
