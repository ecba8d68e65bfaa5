#!/usr/bin/env python3
"""Decides which failed tests of a ctest run may run once more.

    ctest_retry_filter.py JUNIT_XML SIGNATURE [SIGNATURE ...]

Reads the JUnit file a ctest run wrote (--output-junit). A failed test may
run again only when its output holds one of the given signatures (a known
fault of a sanitizer runtime, not of the code under test) and no sanitizer
report of its own. Prints a ctest -R expression naming exactly those tests
and exits 0 when every failure may run again; prints the failures that may
not, one per line on stderr, and exits 1 otherwise.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# Reports a sanitizer makes about the code under test: a failure showing one
# is never retried, whatever else its output shows.
REPORTS = (
    "WARNING: ThreadSanitizer:",
    "ERROR: AddressSanitizer",
    "ERROR: LeakSanitizer: detected",
    "runtime error:",
)


def failed_tests(junit_path):
    """(name, output) of each test the run did not pass."""
    root = ElementTree.parse(junit_path).getroot()
    for case in root.iter("testcase"):
        if case.get("status") != "fail":
            continue
        output = "".join(node.text or "" for node in case.iter("system-out"))
        output += "".join(node.get("message", "") for node in case.iter("failure"))
        yield case.get("name"), output


def may_retry(output, signatures):
    if any(report in output for report in REPORTS):
        return False
    return any(signature in output for signature in signatures)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    junit_path, signatures = argv[1], argv[2:]
    retry, refused = [], []
    for name, output in failed_tests(junit_path):
        (retry if may_retry(output, signatures) else refused).append(name)
    for name in refused:
        sys.stderr.write(name + "\n")
    if refused or not retry:
        return 1
    # CMake's regular expressions take a backslash before any character as
    # that character itself.
    names = [re.sub(r"([^A-Za-z0-9_])", r"\\\1", name) for name in retry]
    print("^(" + "|".join(names) + ")$")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
