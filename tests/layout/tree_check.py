"""What the tree checks of tests/layout share: planting a small tree for a
self-test, and the command line (a root to check, or --self-test).

A check is a function of a root folder that returns its findings, one line
each; no finding means the tree passes."""
import os
import sys
import tempfile


def check_planted(planted, check):
    """The findings of `check` over a temporary tree holding `planted`
    (relative path -> file text)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in planted.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return check(root)


def self_test_result(found, ok):
    """Prints what the planted tree gave and whether that was right; the exit code."""
    print("\n".join(found))
    print("self-test %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv, check, summary, self_test):
    """`check` over the tree at argv[1] (default: the checkout) or, with
    --self-test, `self_test()`. Prints each finding, then `summary % count`."""
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = check(os.path.abspath(root))
    for line in found:
        print(line)
    print(summary % len(found))
    return 1 if found else 0


def run(check, summary, self_test):
    sys.exit(main(sys.argv, check, summary, self_test))
