"""Writes the CycloneDX 1.6 JSON SBOM of one artifact, the same bytes for the same
artifact: the artifact with its SHA-256, and each component it contains with its
exact version, package URL, licence and source.

    sbom.py deb DEB OUT            the Debian package: nothing but the program; what
                                   it needs from the installation as dependencies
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
import time
import uuid
import zipfile

NOTICE_VERSIONS = "## Versions this build was made with"
# What the statically linked runtimes and libraries of a build are under, by the Debian
# source package that the build's notices name (THIRD_PARTY_NOTICES.md in full).
SOURCE_LICENSES = {
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "mingw-w64": "ZPL-2.1 AND MIT",
}
# Each binary package's own licence, where its copyright file gives it in prose or
# gives the licences of the whole source package rather than of this package.
PACKAGE_LICENSES = {
    "base-files": "GPL-2.0-or-later",
    "ca-certificates": "GPL-2.0-or-later AND MPL-2.0",
    "create-admin": "MIT",
    "gcc-12-base": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-14-base": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libc6": "LGPL-2.1-or-later",
    "libgcc-s1": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libmariadb3": "LGPL-2.1-or-later",
    "libssl3": "Apache-2.0",
    "libssl3t64": "Apache-2.0",
    "libstdc++6": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libzstd1": "BSD-3-Clause OR GPL-2.0-only",
    "openssl": "Apache-2.0",
}
# Debian's short names (copyright format 1.0) for what SPDX calls otherwise.
DEBIAN_TO_SPDX = {
    "Apache-2.0": "Apache-2.0", "BSD-2-clause": "BSD-2-Clause", "BSD-3-clause": "BSD-3-Clause",
    "Expat": "MIT", "GPL-2": "GPL-2.0-only", "GPL-2+": "GPL-2.0-or-later",
    "GPL-3": "GPL-3.0-only", "GPL-3+": "GPL-3.0-or-later", "LGPL-2.1": "LGPL-2.1-only",
    "LGPL-2.1+": "LGPL-2.1-or-later", "MIT": "MIT", "MPL-2.0": "MPL-2.0", "Zlib": "Zlib",
}
SPDX_OPERATORS = re.compile(r" (?:AND|OR|WITH) ")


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


def license_choice(text):
    """CycloneDX licences for an SPDX identifier or expression; any other text, such as
    "public domain", is a licence's name."""
    if SPDX_OPERATORS.search(text):
        return [{"expression": text}]
    if text in DEBIAN_TO_SPDX.values():
        return [{"license": {"id": text}}]
    return [{"license": {"name": text}}]


def component(name, version, purl, license, source, kind="library"):
    return {
        "bom-ref": purl,
        "type": kind,
        "name": name,
        "version": version,
        "purl": purl,
        "licenses": license_choice(license),
        "properties": [{"name": "source", "value": source}],
    }


def needed_from_installation(clause):
    """A dependency the package names in Depends and does not contain: a name and a
    version range, with neither a version nor a package URL, so that no scanner takes
    the build host's library for the installed one."""
    name, _, constraint = clause.partition(" ")
    relation = re.fullmatch(r"\((<<|<=|=|>=|>>) (\S+)\)", constraint.strip())
    vers = "vers:deb/" + ({"<<": "<", ">>": ">"}.get(relation[1], relation[1]) + relation[2]
                          if relation else "*")
    return {
        "bom-ref": f"installed:{name}",
        "type": "library",
        "name": name,
        "scope": "required",
        "description": f"Not in the package: the installation provides it (Depends: {clause})",
        "properties": [{"name": "create-admin:versionRange", "value": vers}],
    }


def document(artifact, main, components, dependencies=()):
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
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, digest)}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{"type": "application", "name": "create-admin sbom.py"}]},
            "component": main,
        },
        "components": sorted(components, key=lambda c: c["bom-ref"]),
        **({"dependencies": [{"ref": main["bom-ref"], "dependsOn": sorted(dependencies)}] +
                            [{"ref": ref} for ref in sorted(dependencies)]}
           if dependencies else {}),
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
            text = ""
            if copyright in names:
                member = tar.getmember(copyright)
                while member.issym():
                    member = tar.getmember(os.path.normpath(
                        os.path.join(os.path.dirname(member.name), member.linkname)))
                text = tar.extractfile(member).read().decode(errors="replace")
            fields["license"] = package_license(fields["Package"], text)
            records.append(fields)
    return records, digest


def package_license(package, copyright):
    """The binary package's licence: from the table above, or else what the copyright
    file's paragraph for all its files ("Files: *") names."""
    if package in PACKAGE_LICENSES:
        return PACKAGE_LICENSES[package]
    paragraph = re.search(r"^Files: \*\s*\n(?:[ \t].*\n|[\w-]+:.*\n)*?License: (\S.*?)\s*$",
                          copyright, re.M)
    if not paragraph:
        sys.exit(f"sbom.py: the licence of {package} is unknown: "
                 "its copyright file names none for all its files; add it to PACKAGE_LICENSES")
    short = paragraph[1]
    return DEBIAN_TO_SPDX.get(short, "public domain" if short == "public-domain" else short)


def image_sbom(archive):
    records, digest = image_records(archive)
    own = next(r for r in records if r["Package"] == "create-admin")
    arch = own["Architecture"]
    main = {"bom-ref": f"pkg:oci/create-admin@{digest}?arch={arch}", "type": "container",
            "name": "create-admin", "version": own["Version"],
            "purl": f"pkg:oci/create-admin@{digest.replace(':', '%3A')}?arch={arch}",
            "licenses": license_choice(PACKAGE_LICENSES["create-admin"])}
    parts = [component(r["Package"], r["Version"],
                       deb_purl(r["Package"], r["Version"], r["Architecture"]), r["license"],
                       "Debian source package " + r.get("Source", r["Package"]).split()[0])
             for r in records]
    return document(archive, main, parts)


def deb_sbom(deb):
    control = subprocess.run(["dpkg-deb", "--field", deb], check=True, capture_output=True,
                             text=True).stdout
    fields = dict(re.findall(r"^([\w-]+): (.*)$", control, re.M))
    purl = deb_purl("create-admin", fields["Version"], fields["Architecture"])
    main = {"bom-ref": purl, "type": "application", "name": "create-admin",
            "version": fields["Version"], "purl": purl,
            "licenses": license_choice(PACKAGE_LICENSES["create-admin"])}
    # The program links the libraries dynamically: the package contains none of them.
    needed = [needed_from_installation(clause.strip())
              for clause in fields.get("Depends", "").split(",") if clause.strip()]
    return document(deb, main, needed, [part["bom-ref"] for part in needed])


def windows_sbom(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        name = next(n for n in archive.namelist() if n.endswith("THIRD_PARTY_NOTICES.txt"))
        notices = archive.read(name).decode("utf-8").replace("\r\n", "\n")
    version = re.search(r"create-admin-([\d.]+)-windows", os.path.basename(zip_path)).group(1)
    main = {"bom-ref": f"create-admin-{version}-windows-x64", "type": "application",
            "name": "create-admin", "version": version,
            "licenses": license_choice(PACKAGE_LICENSES["create-admin"])}
    connector = re.search(r"^- MariaDB Connector/C: upstream commit (\S+) \((\S+)\)", notices, re.M)
    parts = [component("mariadb-connector-c", connector.group(2),
                       f"pkg:github/mariadb-corporation/mariadb-connector-c@{connector.group(1)}",
                       "LGPL-2.1-or-later",
                       f"upstream commit {connector.group(1)}, its source in the zip (source/)")]
    # The C and C++ runtimes of the cross compiler, linked in statically.
    for source, built in built_with(notices):
        if source not in SOURCE_LICENSES:
            sys.exit(f"sbom.py: the licence of {source} is unknown; add it to SOURCE_LICENSES")
        parts.append(component(source, built, source_purl(source, built),
                               SOURCE_LICENSES[source], f"Debian source package {source}"))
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
