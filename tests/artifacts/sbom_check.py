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


def what_the_installation_provides_differs(deb, bom):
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
    if listed != wanted or matchable or len(needs) != len(wanted):
        return [f"it lists {listed} ({matchable} with a version or package URL, "
                f"{len(needs)} as the program's dependencies); Depends names {wanted}"]
    return []


def problems_of(artifact, validator, scanners, again):
    """What is wrong with the SBOM beside the artifact, one short clause each."""
    sbom = artifact + ".cdx.json"
    if not os.path.exists(sbom):
        return ["no SBOM beside it"]
    problems = []
    valid = subprocess.run(["node", validator, sbom], capture_output=True, text=True,
                           env={**os.environ,
                                "NODE_PATH": os.path.join(scanners, "node_modules")})
    if valid.returncode != 0:
        problems.append("invalid: " + " ".join(valid.stderr.split())[:400])
    bom = json.load(open(sbom))
    digest = hashlib.sha256(open(artifact, "rb").read()).hexdigest()
    if bom["metadata"]["component"]["hashes"] != [{"alg": "SHA-256", "content": digest}]:
        problems.append("it names another SHA-256")
    if bom["specVersion"] != "1.6":
        problems.append(f"it is CycloneDX {bom['specVersion']}")
    unnamed = [part["name"] for part in bom["components"]
               if "copyright file" in json.dumps(part.get("licenses", "no licence"))
               or part.get("version") and not part.get("licenses")]
    if unnamed:
        problems.append(f"no licence for {unnamed}")
    if artifact.endswith(".deb"):
        problems += what_the_installation_provides_differs(artifact, bom)
    remade = os.path.join(again, os.path.basename(sbom))
    if not os.path.exists(remade) or open(remade, "rb").read() != open(sbom, "rb").read():
        problems.append("it comes out differently when made again")
    return problems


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
        problems = problems_of(artifact, validator, scanners, again)
        name = os.path.basename(artifact)
        if problems:
            failed = True
            print(f"sbom: {name}.cdx.json: " + "; ".join(problems))
        else:
            components = len(json.load(open(artifact + ".cdx.json"))["components"])
            print(f"sbom: {name}.cdx.json: valid CycloneDX 1.6, the artifact's SHA-256, "
                  f"{components} components, the same bytes when made again")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
