"""Checks the SBOM beside each artifact (CREATE_ADMIN_ARTIFACTS, separated by blanks):
ARTIFACT.cdx.json is there, valid CycloneDX 1.6 by the CycloneDX library
(validate-sbom.cjs here, with the library from the node_modules folder that
CREATE_ADMIN_SCANNERS names), names the artifact's SHA-256, gives every licence, lists
for a Debian package only what it needs from the installation (each package of its
Depends, with no version or package URL a scanner could match), and is byte for byte
the SBOM made again from the same artifact, which CREATE_ADMIN_SBOMS_AGAIN holds under
the same name. Prints one "sbom:" line per artifact; exits with 77 (skipped) when a
variable is unset.
"""

import hashlib
import json
import os
import re
import subprocess
import sys


def lists_only_what_the_installation_provides(deb, bom):
    """A Debian package contains no library: each package of its Depends is a
    dependency of the program, without a version or a package URL that a scanner
    would match against the build host's version."""
    depends = subprocess.run(["dpkg-deb", "--field", deb, "Depends"], check=True,
                             capture_output=True, text=True).stdout
    wanted = sorted(re.split(r"[\s(]", clause.strip())[0] for clause in depends.split(","))
    listed = sorted(part["name"] for part in bom["components"])
    matchable = [part["name"] for part in bom["components"]
                 if {"version", "purl", "cpe"} & part.keys()]
    needs = next((d["dependsOn"] for d in bom.get("dependencies", [])
                  if d["ref"] == bom["metadata"]["component"]["bom-ref"]), [])
    name = os.path.basename(deb)
    if listed != wanted or matchable or len(needs) != len(wanted):
        print(f"{name}: its SBOM lists {listed} ({matchable} with a version or package URL, "
              f"{len(needs)} as the program's dependencies); Depends names {wanted}",
              file=sys.stderr)
        return False
    return True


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
        if bom["specVersion"] != "1.6":
            print(f"{name}: its SBOM is CycloneDX {bom['specVersion']}", file=sys.stderr)
            failed = True
        unnamed = [part["name"] for part in bom["components"]
                   if "copyright file" in json.dumps(part.get("licenses", "no licence"))
                   or part.get("version") and not part.get("licenses")]
        if unnamed:
            print(f"{name}: its SBOM gives no licence for {unnamed}", file=sys.stderr)
            failed = True
        if artifact.endswith(".deb"):
            failed |= not lists_only_what_the_installation_provides(artifact, bom)
        remade = os.path.join(again, os.path.basename(sbom))
        if not os.path.exists(remade) or open(remade, "rb").read() != open(sbom, "rb").read():
            print(f"{name}: its SBOM comes out differently when made again", file=sys.stderr)
            failed = True
        print(f"sbom: {os.path.basename(sbom)}: valid CycloneDX 1.6, the artifact's SHA-256, "
              f"{len(bom['components'])} components, the same bytes when made again")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
