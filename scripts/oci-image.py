#!/usr/bin/python3
"""Assembles the container image of create-admin as an OCI archive, from Debian
packages alone: for each architecture, the program from its .deb and, from a root file
system of Debian 12's runtime packages (scripts/rootfs.sh runtime-ARCH), only what it
needs at run time: the shared libraries it and the login plugins load, the plugins,
OpenSSL's configuration, the CA certificates and the time-zone data, with the
packages' copyright files. One layer per architecture, an index carrying them all.

    oci-image.py --out FILE --version V --revision R --epoch SECONDS ARCH=ROOTFS,DEB ...

Every time stamp is --epoch and every owner root, and the entries are sorted, so that
the same inputs give the same bytes and the same image digest.
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import time

TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
# The account the command runs as: fixed and numeric, so that a cluster can check it
# is not root without looking into the image.
USER = "65532"
PROGRAM = "usr/bin/create-admin"
# Packages that files of the image come from, for their copyright files.
PACKAGES = ["libc6", "libgcc-s1", "gcc-12-base", "libstdc++6", "libssl3", "openssl",
            "zlib1g", "libmariadb3", "ca-certificates", "tzdata"]
LABELS = {
    "org.opencontainers.image.title": "create-admin",
    "org.opencontainers.image.description":
        "Makes sure a MySQL database holds the application's admin account",
    # The program, then what the libraries, certificates and zone data are under.
    "org.opencontainers.image.licenses": "MIT AND LGPL-2.1-or-later AND Apache-2.0 AND Zlib AND "
                                         "GPL-3.0-or-later WITH GCC-exception-3.1 AND MPL-2.0",
}


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def elf_dependencies(path):
    """The interpreter and the NEEDED libraries of an ELF file."""
    dynamic = subprocess.run(["readelf", "-d", "-l", "--wide", str(path)], check=True,
                             capture_output=True, text=True).stdout
    interpreter = re.findall(r"Requesting program interpreter: (\S+)\]", dynamic)
    return interpreter, re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)


class Tree:
    """Paths of the image (relative, no leading slash) and where their content is."""

    def __init__(self, root):
        self.root = root
        self.files = {}  # image path -> source path (a file, or a symbolic link)
        self.folders = set()

    def add(self, path, source=None):
        """Adds a path of the root file system, with the links leading to it."""
        path = path.strip("/")
        source = source or self.root / path
        if path in self.files:
            return
        if source.is_dir() and not source.is_symlink():
            self.folders.add(path)
            return
        if not source.is_symlink():
            self.files[path] = source
            return
        target = os.readlink(source)
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), target).lstrip("/"))
        # A link to what the image does not have (zoneinfo's localtime) stays out.
        if os.path.lexists(self.root / resolved):
            self.files[path] = source
            self.add(resolved)

    def resolve(self, path):
        """The file a path of the image leads to, following links inside the image."""
        parts, done = path.strip("/").split("/"), ""
        for hops in range(64):
            if not parts:
                return self.root / done
            done = os.path.join(done, parts.pop(0))
            if (self.root / done).is_symlink():
                target = os.readlink(self.root / done)
                base = "" if target.startswith("/") else os.path.dirname(done)
                parts = os.path.normpath(os.path.join(base, target.lstrip("/"))).split("/") + parts
                done = ""
        sys.exit(f"{path} loops in {self.root}")

    def add_folder(self, path):
        for source in sorted((self.root / path).rglob("*")):
            if not source.is_dir() or source.is_symlink():
                self.add(str(source.relative_to(self.root)))

    def find_library(self, name, triplet):
        for folder in (f"lib/{triplet}", f"usr/lib/{triplet}", "lib", "usr/lib"):
            if (self.root / folder / name).exists():
                return f"{folder}/{name}"
        sys.exit(f"{name} is not in {self.root}")

    def add_with_libraries(self, path, triplet, source=None):
        """Adds an ELF file with its interpreter and every library it loads."""
        pending = [(path, source)]
        seen = set()
        while pending:
            path, source = pending.pop()
            if path in seen:
                continue
            seen.add(path)
            self.add(path, source)
            interpreter, needed = elf_dependencies(source or self.resolve(path))
            pending += [(name, None) for name in interpreter]
            pending += [(self.find_library(name, triplet), None) for name in needed]


def ca_bundle(root):
    """What update-ca-certificates would write: every certificate the package ships."""
    bundle = b""
    for certificate in sorted((root / "usr/share/ca-certificates").rglob("*.crt")):
        bundle += certificate.read_bytes().rstrip(b"\n") + b"\n"
    return bundle


def layer(arch, rootfs, deb, epoch):
    triplet = TRIPLETS[arch]
    tree = Tree(rootfs)
    with tempfile.TemporaryDirectory() as unpacked:
        unpacked = pathlib.Path(unpacked)
        subprocess.run(["dpkg-deb", "-x", str(deb), str(unpacked)], check=True)
        tree.add_with_libraries(PROGRAM, triplet, unpacked / PROGRAM)
        for item in sorted((unpacked / "usr/share/doc/create-admin").iterdir()):
            tree.add(str(item.relative_to(unpacked)), item)
        plugins = f"usr/lib/{triplet}/libmariadb3/plugin"
        for plugin in sorted((rootfs / plugins).glob("*.so")):
            tree.add_with_libraries(f"{plugins}/{plugin.name}", triplet)
        for path in ("usr/lib/ssl/certs", "usr/lib/ssl/openssl.cnf", "etc/ssl/openssl.cnf"):
            tree.add(path)
        tree.add_folder("usr/share/zoneinfo")
        for package in PACKAGES:
            if (rootfs / f"usr/share/doc/{package}/copyright").exists():
                tree.add(f"usr/share/doc/{package}/copyright")

        generated = {
            "etc/ssl/certs/ca-certificates.crt": (ca_bundle(rootfs), 0o644),
            "etc/passwd": (f"root:x:0:0:root:/root:/usr/sbin/nologin\n"
                           f"nonroot:x:{USER}:{USER}:nonroot:/nonexistent:/usr/sbin/nologin\n"
                           .encode(), 0o644),
            "etc/group": (f"root:x:0:\nnonroot:x:{USER}:\n".encode(), 0o644),
            "etc/nsswitch.conf": (b"passwd: files\ngroup: files\nhosts: files dns\n", 0o644),
        }
        # OpenSSL's default trust store, which the TLS modes use without DB_SSL_CA.
        links = {"usr/lib/ssl/cert.pem": "/etc/ssl/certs/ca-certificates.crt"}
        folders = {"tmp": 0o1777, **{folder: 0o755 for folder in tree.folders}}
        for path in list(tree.files) + list(generated) + list(links) + list(folders):
            parent = os.path.dirname(path)
            while parent:
                folders.setdefault(parent, 0o755)
                parent = os.path.dirname(parent)

        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
            def entry(path, kind, mode, size=0):
                info = tarfile.TarInfo(path)
                info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
                return info

            for path in sorted(set(folders) | set(tree.files) | set(generated) | set(links)):
                if path in folders and path not in tree.files:
                    tar.addfile(entry(path, tarfile.DIRTYPE, folders[path]))
                elif path in links:
                    info = entry(path, tarfile.SYMTYPE, 0o777)
                    info.linkname = links[path]
                    tar.addfile(info)
                elif path in generated:
                    content, mode = generated[path]
                    tar.addfile(entry(path, tarfile.REGTYPE, mode, len(content)), io.BytesIO(content))
                else:
                    source = tree.files[path]
                    if source.is_symlink():
                        info = entry(path, tarfile.SYMTYPE, 0o777)
                        info.linkname = os.readlink(source)
                        tar.addfile(info)
                    else:
                        mode = 0o755 if os.access(source, os.X_OK) else 0o644
                        content = source.read_bytes()
                        tar.addfile(entry(path, tarfile.REGTYPE, mode, len(content)),
                                    io.BytesIO(content))
    return data.getvalue()


def image(blobs, arch, rootfs, deb, args):
    tar = layer(arch, rootfs, deb, args.epoch)
    compressed = gzip.compress(tar, compresslevel=9, mtime=0)
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(args.epoch))
    labels = dict(LABELS)
    labels.update({
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.revision": args.revision,
        "org.opencontainers.image.source": args.source,
        "org.opencontainers.image.created": created,
    })
    config = {
        "created": created,
        "architecture": arch,
        "os": "linux",
        "config": {
            "User": f"{USER}:{USER}",
            "Entrypoint": ["/usr/bin/create-admin"],
            "Env": ["PATH=/usr/bin"],
            "WorkingDir": "/",
            "Labels": labels,
        },
        "rootfs": {"type": "layers", "diff_ids": [sha256(tar)]},
        "history": [{"created": created, "created_by": "scripts/oci-image.py"}],
    }
    config_blob = json.dumps(config, sort_keys=True, separators=(",", ":")).encode()
    manifest = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": {"mediaType": "application/vnd.oci.image.config.v1+json",
                   "digest": sha256(config_blob), "size": len(config_blob)},
        "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip",
                    "digest": sha256(compressed), "size": len(compressed)}],
        "annotations": {"org.opencontainers.image.created": created},
    }
    manifest_blob = json.dumps(manifest, sort_keys=True, separators=(",", ":")).encode()
    for blob in (compressed, config_blob, manifest_blob):
        blobs[sha256(blob)] = blob
    print(f"{arch}: {len(tar)} bytes unpacked, {len(compressed)} bytes compressed, "
          f"manifest {sha256(manifest_blob)}", file=sys.stderr)
    return {"mediaType": manifest["mediaType"], "digest": sha256(manifest_blob),
            "size": len(manifest_blob), "platform": {"architecture": arch, "os": "linux"}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("images", nargs="+", metavar="ARCH=ROOTFS,DEB")
    args = parser.parse_args()

    blobs = {}
    manifests = []
    for given in args.images:
        arch, paths = given.split("=", 1)
        rootfs, deb = paths.split(",", 1)
        manifests.append(image(blobs, arch, pathlib.Path(rootfs), pathlib.Path(deb), args))
    index = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.index.v1+json",
        "manifests": manifests,
    }
    index_blob = json.dumps(index, sort_keys=True, separators=(",", ":")).encode()
    blobs[sha256(index_blob)] = index_blob
    # The layout's own index names the image; a loader picks the architecture it runs.
    top = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.index.v1+json",
        "manifests": [{
            "mediaType": index["mediaType"], "digest": sha256(index_blob),
            "size": len(index_blob),
            "annotations": {"org.opencontainers.image.ref.name": f"create-admin:{args.version}"},
        }],
    }
    files = {"oci-layout": b'{"imageLayoutVersion":"1.0.0"}',
             "index.json": json.dumps(top, sort_keys=True, separators=(",", ":")).encode()}
    for digest, blob in blobs.items():
        files["blobs/sha256/" + digest.split(":")[1]] = blob

    with tarfile.open(args.out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for folder in ("blobs", "blobs/sha256"):
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, args.epoch
            tar.addfile(info)
        for name in sorted(files):
            info = tarfile.TarInfo(name)
            info.mode, info.size, info.mtime = 0o644, len(files[name]), args.epoch
            tar.addfile(info, io.BytesIO(files[name]))
    print(sha256(index_blob))


if __name__ == "__main__":
    main()
