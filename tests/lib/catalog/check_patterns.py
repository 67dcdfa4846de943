"""Oracle for the ODBC search-pattern matcher and the listing filter.

Each input line is a JSON object: "p" the pattern, "v" a value, "m" whether
the driver's matcher accepted the value, "e" the filter expression the driver
built from the pattern (empty: no filter). The pattern is read escape-wise:
a backslash makes the next character literal, a last backslash is literal,
"%" is any run and "_" any one character; the empty pattern matches all.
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


def main():
    failures = 0
    cases = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            case = json.loads(line)
            cases += 1
            p, v, m, e = case["p"], case["v"], case["m"], case["e"]
            want = True if p == "" else re.fullmatch(to_regex(p), v, re.DOTALL) is not None
            if want != m:
                failures += 1
                print("matcher differs: pattern %r value %r driver %s oracle %s" % (p, v, m, want))
            if e:
                try:
                    compiled = re.compile(e, re.DOTALL)
                except re.error as err:
                    failures += 1
                    print("expression %r of pattern %r does not compile: %s" % (e, p, err))
                    continue
                if m and compiled.fullmatch(v) is None:
                    failures += 1
                    print("expression %r of pattern %r rejects accepted value %r" % (e, p, v))
    print("%d cases, %d failures" % (cases, failures))
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
