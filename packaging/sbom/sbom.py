"""Writes the CycloneDX 1.5 JSON SBOM of one artifact, the same bytes for the same
artifact: the artifact with its SHA-256, and each component with its exact version,
package URL, licence and source.

    sbom.py deb DEB OUT            the Debian package: the libraries it was built with
    sbom.py image ARCHIVE OUT      a one-architecture image: every package it records
    sbom.py windows ZIP OUT        the Windows zip: what the program links statically

SOURCE_DATE_EPOCH (default: the time of the last commit, as for the image) is the
SBOM's time stamp.
"""

import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid
import zipfile

NOTICE_VERSIONS = "## Versions this build was made with"
# The licences of the Debian source packages a build names (THIRD_PARTY_NOTICES.md
# gives them in full): what a statically linked runtime or a library is under.
SOURCE_LICENSES = {
    "glibc": ["LGPL-2.1-or-later"],
    "mariadb": ["LGPL-2.1-or-later"],
    "openssl": ["Apache-2.0"],
    "gcc-12": ["GPL-3.0-or-later WITH GCC-exception-3.1"],
    "gcc-mingw-w64": ["GPL-3.0-or-later WITH GCC-exception-3.1"],
    "mingw-w64": ["ZPL-2.1", "MIT"],
}


def sha256_of(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def deb_purl(name, version, arch):
    """pkg:deb/debian/NAME@VERSION?arch=ARCH, the epoch apart as package URLs give it."""
    epoch, _, plain = version.rpartition(":")
    name = name.replace("+", "%2B")
    return f"pkg:deb/debian/{name}@{plain}?arch={arch}" + (f"&epoch={epoch}" if epoch else "")


def source_purl(source, version):
    """pkg:deb/debian/SOURCE@VERSION?arch=source: a Debian source package."""
    return deb_purl(source, version, "source")


def component(name, version, purl, licenses, source, kind="library"):
    return {
        "bom-ref": purl,
        "type": kind,
        "name": name,
        "version": version,
        "purl": purl,
        "licenses": [{"license": {"name": text}} for text in licenses],
        "properties": [{"name": "source", "value": source}],
    }


def document(artifact, main, components):
    digest = sha256_of(artifact)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        last_commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)),
                                      "log", "-1", "--format=%ct"], capture_output=True, text=True)
        epoch = last_commit.stdout.strip() or "0"
    epoch = int(epoch)
    main = {**main, "hashes": [{"alg": "SHA-256", "content": digest}]}
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, digest)}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": "create-admin sbom.py"}]},
            "component": main,
        },
        "components": sorted(components, key=lambda c: c["bom-ref"]),
    }


def built_with(notices):
    """The Debian source packages and versions a build's notices name."""
    section = notices.split(NOTICE_VERSIONS, 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^- Debian source package (\S+) (\S+)\s*$", section, re.M)


def image_records(archive):
    """Each status.d record of a one-architecture image archive, as a dict of fields,
    with the licences its copyright file names."""
    with tarfile.open(archive) as outer:
        blob = lambda d: outer.extractfile("blobs/sha256/" + d.split(":")[1]).read()
        index = json.loads(outer.extractfile("index.json").read())
        manifest = json.loads(blob(index["manifests"][0]["digest"]))
        if "manifests" in manifest:
            manifest = json.loads(blob(manifest["manifests"][0]["digest"]))
        layer = gzip.decompress(blob(manifest["layers"][0]["digest"]))
        digest = index["manifests"][0]["digest"]
    records = []
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        names = set(tar.getnames())
        for name in sorted(names):
            if not re.fullmatch(r"var/lib/dpkg/status\.d/[^/]+", name):
                continue
            text = tar.extractfile(name).read().decode()
            fields = dict(re.findall(r"^([\w-]+): (.*)$", text, re.M))
            copyright = f"usr/share/doc/{fields['Package']}/copyright"
            licenses = []
            if copyright in names:
                member = tar.getmember(copyright)
                while member.issym():
                    member = tar.getmember(os.path.normpath(
                        os.path.join(os.path.dirname(member.name), member.linkname)))
                found = re.findall(r"^License: (\S.*?)\s*$",
                                   tar.extractfile(member).read().decode(errors="replace"), re.M)
                licenses = sorted(set(found))
            fields["licenses"] = licenses or ["see the package's copyright file"]
            records.append(fields)
    return records, digest


def image_sbom(archive):
    records, digest = image_records(archive)
    own = next(r for r in records if r["Package"] == "create-admin")
    arch = own["Architecture"]
    main = {"bom-ref": f"pkg:oci/create-admin@{digest}?arch={arch}", "type": "container",
            "name": "create-admin", "version": own["Version"],
            "purl": f"pkg:oci/create-admin@{digest.replace(':', '%3A')}?arch={arch}",
            "licenses": [{"license": {"name": "MIT"}}]}
    parts = [component(r["Package"], r["Version"],
                       deb_purl(r["Package"], r["Version"], r["Architecture"]), r["licenses"],
                       "Debian source package " + r.get("Source", r["Package"]).split()[0])
             for r in records]
    return document(archive, main, parts)


def deb_sbom(deb):
    control = subprocess.run(["dpkg-deb", "--field", deb], check=True, capture_output=True,
                             text=True).stdout
    fields = dict(re.findall(r"^([\w-]+): (.*)$", control, re.M))
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        notices = open(os.path.join(unpacked, "usr/share/doc/create-admin/THIRD_PARTY_NOTICES.txt"),
                       encoding="utf-8").read()
    purl = deb_purl("create-admin", fields["Version"], fields["Architecture"])
    main = {"bom-ref": purl, "type": "application", "name": "create-admin",
            "version": fields["Version"], "purl": purl,
            "licenses": [{"license": {"name": "MIT"}}]}
    # Linked dynamically: what it was built with, which Depends asks for at least.
    parts = []
    for source, version in built_with(notices):
        part = component(source, version, source_purl(source, version),
                         SOURCE_LICENSES.get(source, []), f"Debian source package {source}")
        part["scope"] = "required"
        parts.append(part)
    return document(deb, main, parts)


def windows_sbom(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        name = next(n for n in archive.namelist() if n.endswith("THIRD_PARTY_NOTICES.txt"))
        notices = archive.read(name).decode("utf-8").replace("\r\n", "\n")
    version = re.search(r"create-admin-([\d.]+)-windows", os.path.basename(zip_path)).group(1)
    main = {"bom-ref": f"create-admin-{version}-windows-x64", "type": "application",
            "name": "create-admin", "version": version,
            "licenses": [{"license": {"name": "MIT"}}]}
    connector = re.search(r"^- MariaDB Connector/C: upstream commit (\S+) \((\S+)\)", notices, re.M)
    parts = [component("mariadb-connector-c", connector.group(2),
                       f"pkg:github/mariadb-corporation/mariadb-connector-c@{connector.group(1)}",
                       ["LGPL-2.1-or-later"],
                       f"upstream commit {connector.group(1)}, its source in the zip (source/)")]
    # The C and C++ runtimes of the cross compiler, linked in statically.
    for source, built in built_with(notices):
        parts.append(component(source, built, source_purl(source, built),
                               SOURCE_LICENSES.get(source, []), f"Debian source package {source}"))
    return document(zip_path, main, parts)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("deb", "image", "windows"):
        sys.exit(__doc__)
    kind, artifact, out = sys.argv[1:]
    bom = {"deb": deb_sbom, "image": image_sbom, "windows": windows_sbom}[kind](artifact)
    with open(out, "w", encoding="utf-8") as file:
        json.dump(bom, file, indent=2, sort_keys=True, ensure_ascii=False)
        file.write("\n")


if __name__ == "__main__":
    main()
