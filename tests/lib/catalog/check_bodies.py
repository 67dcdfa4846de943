"""Oracle for request bodies: each input line is a JSON object with "body",
the text the driver sent, and "want", the expected object. Both are read with
their keys in order, so a body must hold exactly the expected keys, in the
expected order, with the expected values."""
import json
import sys


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: ("object", pairs))


def main():
    failures = 0
    cases = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            case = json.loads(line)
            cases += 1
            got = ordered(case["body"])
            want = ordered(json.dumps(case["want"], separators=(",", ":")))
            if got != want:
                failures += 1
                print("body %s, expected %s" % (case["body"], json.dumps(case["want"])))
    print("%d bodies, %d failures" % (cases, failures))
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
