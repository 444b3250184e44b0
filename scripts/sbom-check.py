#!/usr/bin/python3
"""Checks the SBOM beside each artifact (CREATE_ADMIN_ARTIFACTS, separated by blanks):
ARTIFACT.cdx.json is there, valid CycloneDX 1.5 by the CycloneDX library
(CREATE_ADMIN_SBOM_VALIDATOR, validate-sbom.cjs from scripts/scanners.sh), names the
artifact's SHA-256 and is made again byte for byte. Prints one "sbom:" line per
artifact; exits with 77 (skipped) when either variable is unset.
"""

import calendar
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

KINDS = {".deb": "deb", ".zip": "windows", ".tar": "image"}


def main():
    artifacts = os.environ.get("CREATE_ADMIN_ARTIFACTS", "").split()
    validator = os.environ.get("CREATE_ADMIN_SBOM_VALIDATOR")
    if not artifacts or not validator:
        print("skipping: no artifacts or no validator named (scripts/test.sh names both)")
        return 77
    # For the test summary: no client library is involved.
    print("client library: none (the artifacts as built)")
    failed = False
    for artifact in artifacts:
        name = os.path.basename(artifact)
        sbom = artifact + ".cdx.json"
        if not os.path.exists(sbom):
            print(f"{name}: no SBOM beside it", file=sys.stderr)
            failed = True
            continue
        valid = subprocess.run(["node", validator, sbom], capture_output=True, text=True)
        if valid.returncode != 0:
            print(valid.stderr, file=sys.stderr)
            failed = True
        bom = json.load(open(sbom))
        digest = hashlib.sha256(open(artifact, "rb").read()).hexdigest()
        if bom["metadata"]["component"]["hashes"] != [{"alg": "SHA-256", "content": digest}]:
            print(f"{name}: its SBOM names another SHA-256", file=sys.stderr)
            failed = True
        with tempfile.TemporaryDirectory() as folder:
            again = os.path.join(folder, "again.json")
            kind = KINDS[os.path.splitext(artifact)[1]]
            subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "sbom.py"),
                            kind, artifact, again], check=True,
                           env={**os.environ, "SOURCE_DATE_EPOCH": str(calendar.timegm(
                               time.strptime(bom["metadata"]["timestamp"], "%Y-%m-%dT%H:%M:%SZ")))})
            if open(again, "rb").read() != open(sbom, "rb").read():
                print(f"{name}: its SBOM comes out differently when made again", file=sys.stderr)
                failed = True
        print(f"sbom: {os.path.basename(sbom)}: valid CycloneDX 1.5, the artifact's SHA-256, "
              f"{len(bom['components'])} components, the same bytes when made again")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
