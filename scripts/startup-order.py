#!/usr/bin/env python3
"""Writes src/corvane/startup_order.ld: the code the provider runs from exec
through GetSchema and Configure, placed together at the start of its code.

The kernel maps a file's pages around each one a process touches (64 KiB at a
time), so start-up code spread over the whole executable makes nearly all of
it resident; gathered in one place, only that place is. The list comes from
a run: the provider is linked once more with a link map, run under callgrind
by bench/provider_startup_bench (one start, GetSchema, Configure, Shutdown),
and every input section that holds an instruction it ran is named in the
script, in the order of the link. The linker places what the list names first
and everything else as before, so a stale list only costs memory, never
correctness: run this again when start-up changes much.

After the start-up code comes the code an apply and a plan of a few hundred
ACL rules add (bench/acl_scale.sh through the host, terraform on PATH; leave
it out with --no-plan).

    scripts/startup-order.py [--no-plan] [build-dir]      (default build/release)

Needs valgrind and a release build (static dependencies) with the benchmarks.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "corvane", "startup_order.ld")
TARGET = "bin/terraform-provider-corvane"


def link_with_map(build, exe, map_file):
    """Relinks the provider to exe as the build does, without the list, plus a map."""
    cmds = subprocess.run(["ninja", "-C", build, "-t", "commands", TARGET], check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()
    link = cmds[-1]
    if " -o " + TARGET + " " not in link:
        sys.exit("startup-order: the last build step of %s is not its link" % TARGET)
    link = link.replace(" -o " + TARGET + " ", " -o %s -Wl,-Map=%s " % (shlex.quote(exe), shlex.quote(map_file)))
    # Profiled in the plain layout, so that the list never depends on itself.
    link = re.sub(r" -Wl,-T,\S*startup_order\.ld", "", link)
    subprocess.run(link, shell=True, check=True, cwd=build)


def input_sections(map_file):
    """(address, size, section, file) of every input section in the executable's code."""
    out = []
    in_map = in_code = False
    pending = None
    entry = re.compile(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+))?$")
    cont = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
    with open(map_file) as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            if line and not line.startswith(" "):
                # An output section: the code is in .text and our own (older lists).
                in_code = line.split()[0].startswith(".text")
                pending = None
                continue
            if not in_code:
                continue
            m = entry.match(line)
            if m:
                if m.group(2) is not None:
                    out.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4)))
                    pending = None
                else:
                    pending = m.group(1)
                continue
            m = cont.match(line)
            if m and pending is not None:
                out.append((int(m.group(1), 16), int(m.group(2), 16), pending, m.group(3)))
                pending = None
    return sorted(s for s in out if s[1] > 0)


def executed_addresses(callgrind_out, exe):
    """Instruction addresses callgrind saw run in the executable (--dump-instr=yes)."""
    objects, addrs = {}, set()
    current = None
    last = 0
    name = re.compile(r"\((\d+)\)(?: (.*))?")
    with open(callgrind_out) as f:
        for line in f:
            if line.startswith(("ob=", "cob=")):
                m = name.match(line.split("=", 1)[1].strip())
                if m and m.group(2) is not None:
                    objects[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    current = objects.get(m.group(1)) if m else line[3:].strip()
                continue
            if not line or line[0] not in "+-*0123456789":
                continue
            tok = line.split()[0]
            if tok.startswith("0x"):
                last = int(tok, 16)
            elif tok[0] == "+":
                last += int(tok[1:], 16) if tok[1:].startswith("0x") else int(tok[1:])
            elif tok[0] == "-":
                last -= int(tok[1:], 16) if tok[1:].startswith("0x") else int(tok[1:])
            elif tok != "*":
                last = int(tok, 16) if tok.startswith("0x") else int(tok)
            if current is not None and os.path.realpath(current) == os.path.realpath(exe):
                addrs.add(last)
    return addrs


def list_line(section, file):
    """The linker script's name for one input section: a section of its own
    function (a name no other function's section has; for an inline function
    any copy, whichever object the linker keeps) by its name alone, a whole
    object file's code by its file."""
    if section not in (".text", ".text.unlikely"):
        return "*(%s)" % section
    m = re.match(r"^(.*)\(([^()]+)\)$", file)
    if m:  # archive(member)
        return "*%s:%s(%s)" % (os.path.basename(m.group(1)), m.group(2), section)
    return "*%s(%s)" % (os.path.basename(file), section)


def sections_run(sections, addrs):
    """The sections that hold an executed address, in address order, each
    with the number of its 64-byte lines that ran."""
    hot, lines_run, i, placed = [], {}, 0, 0
    for a in sorted(addrs):
        while i < len(sections) and sections[i][0] + sections[i][1] <= a:
            i += 1
        if i < len(sections) and sections[i][0] <= a:
            placed += 1
            if not hot or hot[-1] is not sections[i]:
                hot.append(sections[i])
            lines_run.setdefault(sections[i], set()).add(a >> 6)
    if placed < len(addrs) * 0.9:
        sys.exit("startup-order: only %d of %d executed addresses fall in the map's code" % (placed, len(addrs)))
    # Static initialisers (all of which run) and exit code, which the default
    # script gathers already, and the program's entry code stay where the
    # default script puts them; the cold parts that ran come along (the
    # default script gathers every cold part, of which few run, at the start).
    hot = [s for s in hot if not re.match(r"^\.text\.(startup|hot|exit)\b", s[2])
           and not s[3].endswith(("crt1.o", "crti.o", "crtn.o", "crtbeginS.o", "crtendS.o", "Scrt1.o"))]
    return hot, {s: len(lines_run[s]) for s in hot}


def dense_then_sparse(hot, lines_run):
    """Dense sections first (most of a small function runs), then the large
    ones of which little runs (a whole object file's code, from archives built
    without a section per function), densest first: their untouched parts then
    lie together at the end instead of between hot code."""
    def density(s):
        return lines_run[s] * 64.0 / s[1]
    dense = [s for s in hot if density(s) >= 0.25 or s[1] <= 1024]
    sparse = sorted((s for s in hot if not (density(s) >= 0.25 or s[1] <= 1024)), key=density, reverse=True)
    return dense + sparse


def profile_plan(build, exe, tmp):
    """Callgrind outputs of the provider processes of an apply and a plan of
    PLAN_RULES rules (default 200) through the host (bench/acl_scale.sh)."""
    fake = os.path.join(tmp, "plan-build")
    os.makedirs(os.path.join(fake, "bin"))
    with open(os.path.join(fake, "bin", "terraform-provider-corvane"), "w") as w:
        w.write("#!/bin/sh\nexec valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file=%s/plan.%%p %s \"$@\"\n"
                % (shlex.quote(tmp), shlex.quote(exe)))
    os.chmod(os.path.join(fake, "bin", "terraform-provider-corvane"), 0o755)
    env = dict(os.environ, SKIP_SCALE="1", SKIP_DELAY="1", SKIP_READS="1", PLAN_PAIRS="1",
               PAIR_RULES=os.environ.get("PLAN_RULES", "200"), SIM=os.path.join(build, "sim", "corvane-sim"))
    subprocess.run([os.path.join(ROOT, "bench", "acl_scale.sh"), fake], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return [os.path.join(tmp, f) for f in os.listdir(tmp) if f.startswith("plan.")]


def main():
    args = [a for a in sys.argv[1:] if a != "--no-plan"]
    with_plan = "--no-plan" not in sys.argv[1:]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "release"))
    bench = os.path.join(build, "bench", "provider_startup_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("startup-order: no %s (a release build with the benchmarks)" % bench)
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "terraform-provider-corvane")
        map_file = os.path.join(tmp, "provider.map")
        link_with_map(build, exe, map_file)
        wrapper = os.path.join(tmp, "under-callgrind")
        with open(wrapper, "w") as w:
            w.write("#!/bin/sh\nexec valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file=%s/cg.out %s \"$@\"\n"
                    % (shlex.quote(tmp), shlex.quote(exe)))
        os.chmod(wrapper, 0o755)
        subprocess.run([bench, wrapper, "1"], check=True, stdout=subprocess.DEVNULL)
        sections = input_sections(map_file)
        start_addrs = executed_addresses(os.path.join(tmp, "cg.out"), exe)
        plan_addrs = set()
        if with_plan:
            for out in profile_plan(build, exe, tmp):
                plan_addrs |= executed_addresses(out, exe)

    start, start_lines = sections_run(sections, start_addrs)
    order = dense_then_sparse(start, start_lines)
    first = len(order)
    if plan_addrs:
        plan, plan_lines = sections_run(sections, plan_addrs)
        seen = set(order)
        order += dense_then_sparse([s for s in plan if s not in seen], plan_lines)
    # One line per name, in the order first met (dict keys keep it).
    lines = list(dict.fromkeys(list_line(s[2], s[3]) for s in order))
    size_start = sum(s[1] for s in order[:first])
    size_plan = sum(s[1] for s in order[first:])
    with open(OUT, "w") as f:
        f.write("/* The code the provider runs from exec through GetSchema and Configure,\n"
                "   then the code an apply and a plan add, gathered before the rest of its\n"
                "   code so that a provider process maps few of its pages. Written by\n"
                "   scripts/startup-order.py (%d input sections: %.2f MiB of start-up code,\n"
                "   %.2f MiB more for a plan); a section it names that no longer exists is\n"
                "   simply not found. */\n" % (len(lines), size_start / 1048576.0, size_plan / 1048576.0))
        f.write("SECTIONS\n{\n  .text.startup_order :\n  {\n")
        for line in lines:
            f.write("    %s\n" % line)
        f.write("  }\n}\nINSERT BEFORE .text;\n")
    print("startup-order: %d input sections, %.2f MiB for start-up, %.2f MiB more for a plan, in %s"
          % (len(lines), size_start / 1048576.0, size_plan / 1048576.0, OUT))


if __name__ == "__main__":
    main()
