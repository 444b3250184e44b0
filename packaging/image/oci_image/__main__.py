"""Assembles the container image of create-admin as an OCI archive, from Debian
packages alone, in two parts that can be read and replaced apart: files.py
chooses the files (the program from its .deb and, from a root file system of Debian
12's runtime packages, only what it needs at run time), layout.py writes them as
one layer per architecture and an index carrying them all, and beside FILE one
archive per architecture (FILE's name with -ARCH before .tar).

    python3 -m oci_image --out FILE --version V --revision R --epoch SECONDS \
                 ARCH=ROOTFS,DEB ...

Why not `podman build --timestamp`: no packaged tool picks the minimal file set from
packages (a Containerfile would copy whole packages or a hand-kept list), and
podman's saved archive is not byte for byte the same from one build to the next,
while this one is: the same inputs give the same bytes and the same image digest.
"""

import argparse
import pathlib
import subprocess
import tempfile

from . import files as image_files
from . import layout as oci_layout

LABELS = {
    "org.opencontainers.image.title": "create-admin",
    "org.opencontainers.image.description":
        "Makes sure a MySQL database holds the application's admin account",
    # The program, then what the libraries, certificates and zone data are under.
    "org.opencontainers.image.licenses": "MIT AND LGPL-2.1-or-later AND Apache-2.0 AND Zlib AND "
                                         "GPL-3.0-or-later WITH GCC-exception-3.1 AND MPL-2.0",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("images", nargs="+", metavar="ARCH=ROOTFS,DEB")
    args = parser.parse_args()

    labels = {
        **LABELS,
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.revision": args.revision,
    }
    container = {
        "User": f"{image_files.USER}:{image_files.USER}",
        "Entrypoint": ["/" + image_files.PROGRAM],
        "Env": ["PATH=/usr/bin"],
        "WorkingDir": "/",
    }
    blobs = {}
    manifests = []
    for given in args.images:
        arch, paths = given.split("=", 1)
        rootfs, deb = paths.split(",", 1)
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
            files = image_files.choose(arch, pathlib.Path(rootfs), pathlib.Path(deb),
                                       pathlib.Path(unpacked))
            tar = oci_layout.layer(files, args.epoch)
        manifests.append(oci_layout.image(blobs, arch, tar, args.epoch, container, labels))
    ref_name = f"create-admin:{args.version}"
    print(oci_layout.write_archive(args.out, blobs, manifests, ref_name, args.epoch))
    # Beside it, one archive per architecture: scanners read the first image of an index
    # only, and that is all a one-architecture archive holds.
    for manifest in manifests:
        arch = manifest["platform"]["architecture"]
        single = args.out.with_name(f"{args.out.stem}-{arch}{args.out.suffix}")
        oci_layout.write_archive(single, blobs, [manifest], ref_name, args.epoch)


if __name__ == "__main__":
    main()
