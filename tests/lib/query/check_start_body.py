"""Checks start-request bodies against expected ones with python's own json and
uuid: members and their order must match exactly; "ClientRequestToken" must be
an upper-case version-4 UUID, different in every body.

Input (stdin): one JSON object per line: {"expected": "<json>", "actual": "<json>"};
the expected token is "*". Exit status 0 when every body matches, else 1.
"""
import json
import sys
import uuid


def pairs(text):
    return json.loads(text, object_pairs_hook=lambda items: [list(i) for i in items])


def main():
    failures = 0
    tokens = set()
    for number, line in enumerate(sys.stdin, 1):
        case = json.loads(line)
        expected, actual = pairs(case["expected"]), pairs(case["actual"])
        names = [name for name, _ in actual]
        if "ClientRequestToken" not in names:
            print(f"case {number}: no ClientRequestToken in {case['actual']}")
            failures += 1
            continue
        token = actual[names.index("ClientRequestToken")][1]
        parsed = uuid.UUID(token)
        if parsed.version != 4 or str(parsed).upper() != token or token in tokens:
            print(f"case {number}: bad or repeated token {token}")
            failures += 1
        tokens.add(token)
        actual[names.index("ClientRequestToken")][1] = "*"
        if expected != actual:
            print(f"case {number}:\n  want {expected}\n  got  {actual}")
            failures += 1
    return 1 if failures else 0


sys.exit(main())
