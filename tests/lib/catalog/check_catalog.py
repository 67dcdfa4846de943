"""Oracles of the catalog tests, run as `check_catalog.py patterns|bodies cases-file`.

patterns: each input line is a JSON object: "p" the pattern, "v" a value, "m"
whether the driver's matcher accepted the value, "e" the filter expression the
driver built from the pattern (empty: no filter). The pattern is read
escape-wise: a backslash makes the next character literal, a last backslash is
literal, "%" is any run and "_" any one character; the empty pattern matches
all. Every expression must compile and accept every value the matcher accepts.

bodies: each input line holds "body", the text the driver sent, and "want",
the expected object. Both are read with their keys in order, so a body must
hold exactly the expected keys, in the expected order, with the expected values.
"""
import json
import re
import sys


def to_regex(pattern):
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            if i + 1 < len(pattern):
                out.append(re.escape(pattern[i + 1]))
                i += 2
                continue
            out.append(re.escape("\\"))
        elif c == "%":
            out.append(".*")
        elif c == "_":
            out.append(".")
        else:
            out.append(re.escape(c))
        i += 1
    return "".join(out)


def check_pattern(case):
    p, v, m, e = case["p"], case["v"], case["m"], case["e"]
    problems = []
    want = True if p == "" else re.fullmatch(to_regex(p), v, re.DOTALL) is not None
    if want != m:
        problems.append("matcher differs: pattern %r value %r driver %s oracle %s" % (p, v, m, want))
    if e:
        try:
            compiled = re.compile(e, re.DOTALL)
        except re.error as err:
            return problems + ["expression %r of pattern %r does not compile: %s" % (e, p, err)]
        if m and compiled.fullmatch(v) is None:
            problems.append("expression %r of pattern %r rejects accepted value %r" % (e, p, v))
    return problems


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: ("object", pairs))


def check_body(case):
    if ordered(case["body"]) != ordered(json.dumps(case["want"], separators=(",", ":"))):
        return ["body %s, expected %s" % (case["body"], json.dumps(case["want"]))]
    return []


def main():
    check = {"patterns": check_pattern, "bodies": check_body}[sys.argv[1]]
    failures = 0
    cases = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            cases += 1
            for problem in check(json.loads(line)):
                failures += 1
                print(problem)
    print("%d cases, %d failures" % (cases, failures))
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
