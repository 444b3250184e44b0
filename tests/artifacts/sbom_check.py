"""Checks the SBOM beside each artifact (CREATE_ADMIN_ARTIFACTS, separated by blanks):
ARTIFACT.cdx.json is there, valid CycloneDX 1.5 by the CycloneDX library
(validate-sbom.cjs here, with the library from the node_modules folder that
CREATE_ADMIN_SCANNERS names), names the artifact's SHA-256, and is byte for byte the
SBOM made again from the same artifact, which CREATE_ADMIN_SBOMS_AGAIN holds under the
same name. Prints one "sbom:" line per artifact; exits with 77 (skipped) when a
variable is unset.
"""

import hashlib
import json
import os
import subprocess
import sys


def main():
    artifacts = os.environ.get("CREATE_ADMIN_ARTIFACTS", "").split()
    scanners = os.environ.get("CREATE_ADMIN_SCANNERS")
    again = os.environ.get("CREATE_ADMIN_SBOMS_AGAIN")
    if not artifacts or not scanners or not again:
        print("skipping: no artifacts, validator or SBOMs made again named "
              "(ci/stages/sboms.sh names them)")
        return 77
    # For the test summary: no client library is involved.
    print("client library: none (the artifacts as built)")
    validator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validate-sbom.cjs")
    failed = False
    for artifact in artifacts:
        name = os.path.basename(artifact)
        sbom = artifact + ".cdx.json"
        if not os.path.exists(sbom):
            print(f"{name}: no SBOM beside it", file=sys.stderr)
            failed = True
            continue
        valid = subprocess.run(["node", validator, sbom], capture_output=True, text=True,
                               env={**os.environ,
                                    "NODE_PATH": os.path.join(scanners, "node_modules")})
        if valid.returncode != 0:
            print(valid.stderr, file=sys.stderr)
            failed = True
        bom = json.load(open(sbom))
        digest = hashlib.sha256(open(artifact, "rb").read()).hexdigest()
        if bom["metadata"]["component"]["hashes"] != [{"alg": "SHA-256", "content": digest}]:
            print(f"{name}: its SBOM names another SHA-256", file=sys.stderr)
            failed = True
        remade = os.path.join(again, os.path.basename(sbom))
        if not os.path.exists(remade) or open(remade, "rb").read() != open(sbom, "rb").read():
            print(f"{name}: its SBOM comes out differently when made again", file=sys.stderr)
            failed = True
        print(f"sbom: {os.path.basename(sbom)}: valid CycloneDX 1.5, the artifact's SHA-256, "
              f"{len(bom['components'])} components, the same bytes when made again")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
