"""Prints which client library and which servers each test run used, with the count
of passed, failed and skipped tests for each server (and, among them, the TLS,
client-certificate and token-login tests),
what an image scanner saw and what the SBOM checks found where a test says so
("scanner: ...", "sbom: ..."), then the totals.

    summary.py RUN [RUN ...]      RUN: BUILD_DIR or BUILD_DIR:NAME

A run is the file BUILD_DIR/NAME.xml (default junit) from `ctest --output-junit`,
with each test's labels from CTest; every test program names the client library the
run exercised in its own output ("client library: ..."), which the file keeps. Runs
without their file are left out.
"""

import json
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

GROUPS = [
    ("server-mariadb", "mariadb", "Debian 12"),
    ("server-mysql-9", "mysql-9", "Debian sid, chroot"),
    ("server-mariadb-11.8", "mariadb-11.8", "Debian trixie, chroot"),
    ("server-galera", "galera", "Debian 12, galera-4, three nodes"),
    ("server-group-replication", "group-replication", "Debian sid, chroot, three members"),
    ("peer", None, "scripted MySQL peer"),
    ("container", "mariadb", "container image only"),
    ("container-mariadb-11.8", "mariadb-11.8", "container image only"),
    ("unit", None, "unit tests, no server"),
    ("fuzz", None, "fuzz targets (libFuzzer, bounded time)"),
    ("windows", "mariadb", "Windows program only"),
    ("artifacts", None, "the artifacts' SBOMs"),
]
NAMES = {"mariadb": "MariaDB", "mysql-9": "MySQL", "mariadb-11.8": "MariaDB",
         "galera": "MariaDB Galera", "group-replication": "MySQL Group Replication"}
# Kinds of tests counted apart under each server, by a word in their names.
SUBSETS = [("TLS", "Tls"), ("client certificates", "ClientCertificate"),
           ("token logins", "Token")]


def client_library(junit):
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        said = re.search(r"^client library: (.*)$", case.findtext("system-out") or "", re.M)
        if said:
            return said.group(1)
    return "client library not named"


def labels(build):
    shown = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    out = {}
    for test in json.loads(shown)["tests"]:
        properties = {prop["name"]: prop["value"] for prop in test.get("properties", [])}
        # A server's start and stop carry its label but are not tests of it.
        fixture = {"FIXTURES_SETUP", "FIXTURES_CLEANUP"} & properties.keys()
        if "LABELS" in properties and not fixture:
            out[test["name"]] = properties["LABELS"][0]
    return out


def main():
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    print("\nTest summary")
    for run in sys.argv[1:]:
        build_dir, _, name = run.partition(":")
        build, name = pathlib.Path(build_dir), name or "junit"
        junit = build / f"{name}.xml"
        if not junit.exists():
            continue
        by_label = labels(build)
        counts = {}
        subsets = {}  # (label, kind) -> counts of the tests of that kind
        servers = {}
        scanned = []  # what a scanner saw in the image, as the scan test says it
        for case in ElementTree.parse(junit).getroot().iter("testcase"):
            test_name = case.get("name")
            out = case.findtext("system-out") or ""
            started = re.search(r"^(\S+) ([\d.]+) on 127\.0\.0\.1", out, re.M)
            skipping = re.search(r"^skipping (\S+): (.*)$", out, re.M)
            scanned += re.findall(r"^(?:scanner|sbom): (.*)$", out, re.M)
            if started:
                servers[started.group(1)] = started.group(2)
            elif skipping:
                servers[skipping.group(1)] = "skipped: " + skipping.group(2)
            label = by_label.get(test_name)
            if label is None:
                continue
            if case.get("status") == "fail" or case.find("failure") is not None:
                outcome = "failed"
            elif case.get("status") == "run" and case.find("skipped") is None:
                outcome = "passed"
            else:
                outcome = "skipped"
            counts.setdefault(label, {"passed": 0, "failed": 0, "skipped": 0})[outcome] += 1
            for kind, word in SUBSETS:
                if word in test_name:
                    subsets.setdefault((label, kind), {"passed": 0, "failed": 0,
                                                       "skipped": 0})[outcome] += 1
            totals[outcome] += 1
        title = build.name if name == "junit" else f"{name.removeprefix('junit-')} ({build.name})"
        print(f"  {title}: {client_library(junit)}")
        for label, kind, where in GROUPS:
            if label not in counts:
                continue
            c = counts[label]
            if kind:
                version = servers.get(kind, "?")
                what = (f"{NAMES[kind]} {version} ({where})" if not version.startswith("skipped")
                        else f"{NAMES[kind]} ({where}) {version}")
            else:
                what = where
            print(f"    {what:<44} {c['passed']} passed, {c['failed']} failed, "
                  f"{c['skipped']} skipped")
            for kind, _ in SUBSETS:
                if (label, kind) in subsets:
                    t = subsets[(label, kind)]
                    print(f"      {'of which ' + kind:<42} {t['passed']} passed, "
                          f"{t['failed']} failed, {t['skipped']} skipped")
        for line in scanned:
            print(f"    {line}")
    print(f"total: {totals['passed']} passed, {totals['failed']} failed, "
          f"{totals['skipped']} skipped")


if __name__ == "__main__":
    main()
