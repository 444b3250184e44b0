"""Checks that an image scanner sees what the image holds: Trivy (CREATE_ADMIN_TRIVY)
reads each one-architecture archive as shipped, without a warning or an error, and
must report the OS as
Debian 13 and list every package the image records in var/lib/dpkg/status.d, each
at its exact version and architecture, and nothing else; the archive's SBOM
(ARCHIVE.cdx.json) must list exactly those too. Prints one "scanner:" line per
architecture.

    image_scan.py [ARCHIVE ...]

Without arguments it checks the archives beside CREATE_ADMIN_IMAGE (NAME.tar:
NAME-ARCH.tar). Exits with 77 (skipped) when CREATE_ADMIN_TRIVY or CREATE_ADMIN_IMAGE
is not set.
"""

import gzip
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile


def recorded_packages(archive):
    """(name, version, architecture) of each dpkg record the archive's image holds, read
    from its layer here rather than through the image's own tools."""
    with tarfile.open(archive) as outer:
        blob = lambda d: outer.extractfile("blobs/sha256/" + d.split(":")[1]).read()
        index = json.loads(outer.extractfile("index.json").read())
        manifest = json.loads(blob(index["manifests"][0]["digest"]))
        while "manifests" in manifest:  # an index of one image
            manifest = json.loads(blob(manifest["manifests"][0]["digest"]))
        layer = gzip.decompress(blob(manifest["layers"][0]["digest"]))
    found = set()
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        for name in tar.getnames():
            if not re.fullmatch(r"var/lib/dpkg/status\.d/[^/]+", name):
                continue
            fields = dict(re.findall(r"^([\w-]+): (.*)$", tar.extractfile(name).read().decode(),
                                     re.M))
            # Package URLs, and so scanners, give the epoch apart.
            found.add((fields["Package"], re.sub(r"^\d+:", "", fields["Version"]),
                       fields["Architecture"]))
    return found


def main():
    trivy = os.environ.get("CREATE_ADMIN_TRIVY")
    archives = sys.argv[1:]
    if not archives and os.environ.get("CREATE_ADMIN_IMAGE"):
        multi = os.environ["CREATE_ADMIN_IMAGE"]
        folder = os.path.dirname(multi)
        stem = os.path.basename(multi).removesuffix(".tar")
        archives = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                          if re.fullmatch(re.escape(stem) + r"-[a-z0-9]+\.tar", name))
    if not trivy or not archives:
        print("skipping: no scanner or no image named (ci/stages/image.sh names both)")
        return 77
    failed = False
    for archive in archives:
        # The archive as shipped: the one command an operator runs on it.
        with tempfile.TemporaryDirectory() as cache:
            scan = subprocess.run(
                [trivy, "image", "--input", archive, "--format", "cyclonedx", "--cache-dir",
                 cache, "--skip-db-update", "--offline-scan"],
                check=True, capture_output=True, text=True)
        complaints = [line for line in scan.stderr.splitlines()
                      if re.search(r"\b(WARN|ERROR|FATAL)\b", line)]
        if complaints:
            print(f"{os.path.basename(archive)}: the scanner complains:\n" + "\n".join(complaints),
                  file=sys.stderr)
            failed = True
        expected = recorded_packages(archive)
        scan = scan.stdout
        bom = json.loads(scan)
        system = [c for c in bom.get("components", []) if c.get("type") == "operating-system"]
        found = set()
        for component in bom.get("components", []):
            purl = component.get("purl", "")
            if purl.startswith("pkg:deb/debian/"):
                arch = re.search(r"[?&]arch=([^&]+)", purl).group(1)
                found.add((component["name"], component["version"], arch))
        name = os.path.basename(archive)
        # The SBOM beside the archive names the same packages.
        listed = set()
        for component in json.load(open(archive + ".cdx.json"))["components"]:
            purl = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?arch=([^&]+).*", component["purl"])
            listed.add((purl.group(1).replace("%2B", "+"), purl.group(2), purl.group(3)))
        if listed != found:
            print(f"{name}: its SBOM lists {sorted(listed - found)} beyond what the scanner "
                  f"sees and misses {sorted(found - listed)}", file=sys.stderr)
            failed = True
        if not system or system[0].get("name") != "debian" or \
                not system[0].get("version", "").startswith("13."):
            print(f"{name}: the scanner does not see Debian 13: {system}", file=sys.stderr)
            failed = True
        if found != expected:
            print(f"{name}: the scanner lists {sorted(found - expected)} beyond the image's "
                  f"records and misses {sorted(expected - found)}", file=sys.stderr)
            failed = True
        arches = sorted({arch for _, _, arch in expected} - {"all"})
        print(f"scanner: {name}: Trivy sees Debian {system[0].get('version') if system else '?'} "
              f"({'/'.join(arches)}) and {len(found)} Debian packages, each at its version, "
              f"as its SBOM lists them")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
