"""Chooses the files of the container image: from the command's .deb and a root file
system of Debian 13's runtime packages (ci/provision/rootfs.sh runtime-ARCH), only what
the program needs at run time: the shared libraries it and the login plugins load,
the plugins, OpenSSL's configuration, the CA certificates and the time-zone data,
with the packages' copyright files; and the few files the image writes itself
(accounts, the CA bundle). No packaged tool picks such a minimal set from packages."""

import os
import re
import subprocess
import sys
from dataclasses import dataclass, field

TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
# The account the command runs as: fixed and numeric, so that a cluster can check it
# is not root without looking into the image.
USER = "65532"
PROGRAM = "usr/bin/create-admin"
# Packages that files of the image come from, for their copyright files.
PACKAGES = ["libc6", "libgcc-s1", "gcc-14-base", "libstdc++6", "libssl3t64", "openssl",
            "zlib1g", "libzstd1", "libmariadb3", "ca-certificates", "tzdata", "base-files"]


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
        if source is None:
            # A folder of the path that is a link (merged /usr: lib -> usr/lib) is one in
            # the image too, and the path is added where it leads.
            parts = path.split("/")
            for end in range(1, len(parts)):
                folder = "/".join(parts[:end])
                if (self.root / folder).is_symlink():
                    self.add(folder)
                    target = os.readlink(self.root / folder)
                    base = "" if target.startswith("/") else os.path.dirname(folder)
                    self.add(os.path.normpath(os.path.join(base, target.lstrip("/"), *parts[end:])))
                    return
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
        # Where the packages put it: Debian 13's ship their libraries under usr/ alone.
        for folder in (f"usr/lib/{triplet}", f"lib/{triplet}", "usr/lib", "lib"):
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


def canonical(path):
    """A path with Debian's merged /usr folded in: lib/x and usr/lib/x are one file."""
    return re.sub(r"^usr/(?=(lib|lib64|bin|sbin)/)", "", path)


def deb_control(deb, member=None):
    """The package's control paragraph, or the named member of its control area."""
    command = ["dpkg-deb", "--field", str(deb)] if member is None else \
        ["dpkg-deb", "--info", str(deb), member]
    return subprocess.run(command, check=True, capture_output=True).stdout


def dpkg_records(debs, paths):
    """What scanners read where an image has no dpkg database, as distroless images
    write it: for each of `debs` that a file of `paths` comes from,
    var/lib/dpkg/status.d/<package> (its control paragraph, installed) and
    var/lib/dpkg/info/<package>.md5sums (the sums of its files in the image, as the
    image names them), where dpkg keeps them; status.d holds nothing else, since
    scanners read every file there as a control paragraph."""
    in_image = {canonical(path): path for path in paths}
    records = {}
    for deb in sorted(debs):
        sums = []
        for line in deb_control(deb, "md5sums").decode().splitlines():
            digest, path = line.split(None, 1)
            if canonical(path) in in_image:
                sums.append(f"{digest}  {in_image[canonical(path)]}\n")
        if not sums:
            continue
        control = deb_control(deb).decode()
        package = re.search(r"^Package: (\S+)$", control, re.M).group(1)
        # dpkg's status form: the state right after the package's name.
        status = re.sub(r"^(Package: .*\n)", r"\1Status: install ok installed\n", control)
        records["var/lib/dpkg/status.d/" + package] = (status.encode(), 0o644)
        records["var/lib/dpkg/info/" + package + ".md5sums"] = ("".join(sorted(sums)).encode(),
                                                                0o644)
    return records


def ca_bundle(root):
    """What update-ca-certificates would write: every certificate the package ships."""
    bundle = b""
    for certificate in sorted((root / "usr/share/ca-certificates").rglob("*.crt")):
        bundle += certificate.read_bytes().rstrip(b"\n") + b"\n"
    return bundle


@dataclass
class ImageFiles:
    """Every path of the image (relative, no leading slash) and what it holds."""
    files: dict = field(default_factory=dict)      # path -> source file or symbolic link
    generated: dict = field(default_factory=dict)  # path -> (content, mode)
    links: dict = field(default_factory=dict)      # path -> link target
    folders: dict = field(default_factory=dict)    # path -> mode


def choose(arch, rootfs, deb, unpacked):
    """The files of the image for `arch`, from `rootfs` and the command's package `deb`
    unpacked into `unpacked` (which must outlive the result: files are read later)."""
    triplet = TRIPLETS[arch]
    tree = Tree(rootfs)
    tree.add_with_libraries(PROGRAM, triplet, unpacked / PROGRAM)
    for item in sorted((unpacked / "usr/share/doc/create-admin").iterdir()):
        tree.add(str(item.relative_to(unpacked)), item)
    plugins = f"usr/lib/{triplet}/libmariadb3/plugin"
    for plugin in sorted((rootfs / plugins).glob("*.so")):
        tree.add_with_libraries(f"{plugins}/{plugin.name}", triplet)
    for path in ("usr/lib/ssl/certs", "usr/lib/ssl/openssl.cnf", "etc/ssl/openssl.cnf"):
        tree.add(path)
    tree.add_folder("usr/share/zoneinfo")
    # The system it is, for scanners: Debian 13.
    tree.add("etc/os-release")
    tree.add("etc/debian_version")
    for package in PACKAGES:
        copyright = f"usr/share/doc/{package}/copyright"
        if (rootfs / copyright).exists():
            tree.add(copyright)
            # The licence texts it points to.
            for name in sorted(set(re.findall(r"/usr/share/common-licenses/([\w.+-]*\w)",
                                              (rootfs / copyright).read_text(errors="replace")))):
                if (rootfs / "usr/share/common-licenses" / name).exists():
                    tree.add(f"usr/share/common-licenses/{name}")

    generated = {
        "etc/ssl/certs/ca-certificates.crt": (ca_bundle(rootfs), 0o644),
        "etc/passwd": (f"root:x:0:0:root:/root:/usr/sbin/nologin\n"
                       f"nonroot:x:{USER}:{USER}:nonroot:/nonexistent:/usr/sbin/nologin\n"
                       .encode(), 0o644),
        "etc/group": (f"root:x:0:\nnonroot:x:{USER}:\n".encode(), 0o644),
        "etc/nsswitch.conf": (b"passwd: files\ngroup: files\nhosts: files dns\n", 0o644),
    }
    # The package's notices name the versions it was built with; the image's name also
    # the versions it holds (and so differ from the package's: no sum is recorded).
    notices = "usr/share/doc/create-admin/THIRD_PARTY_NOTICES.txt"
    notices_source = tree.files.pop(notices, None)
    debs = [deb, *(rootfs / "var/cache/apt/archives").glob("*.deb")]
    records = dpkg_records(debs, tree.files)
    generated.update(records)
    if notices_source:
        held = []
        for path, (paragraph, _) in sorted(records.items()):
            if not path.endswith(".md5sums"):
                field = lambda name: re.search(rf"^{name}: (.*)$", paragraph.decode(), re.M)
                held.append(f"- Debian package {field('Package').group(1)} "
                            f"{field('Version').group(1)} ({field('Architecture').group(1)})\n")
        text = notices_source.read_bytes()
        text += b"\n## Versions this image holds\n\n" + "".join(held).encode()
        generated[notices] = (text, 0o644)
    # OpenSSL's default trust store, which the TLS modes use without DB_SSL_CA.
    links = {"usr/lib/ssl/cert.pem": "/etc/ssl/certs/ca-certificates.crt"}
    folders = {"tmp": 0o1777, **{folder: 0o755 for folder in tree.folders}}
    for path in list(tree.files) + list(generated) + list(links) + list(folders):
        parent = os.path.dirname(path)
        while parent:
            folders.setdefault(parent, 0o755)
            parent = os.path.dirname(parent)
    return ImageFiles(tree.files, generated, links, folders)
