"""Checks the container image archive that packaging/image/build.sh wrote, as a registry
or a cluster would see it: every blob matches its digest, each architecture's image
runs create-admin as a fixed non-root user and carries the OCI labels, and it stays
small. Prints one line per architecture with its sizes.

    oci_check.py ARCHIVE ARCH [ARCH ...]
    oci_check.py ARCHIVE --unpack ARCH FOLDER     unpacks that image's file system
"""

import gzip
import hashlib
import io
import json
import sys
import tarfile

LABELS = ["title", "description", "version", "revision", "licenses", "created"]
# Well under half of what a slim Debian base alone unpacks to (about 75 MB).
LIMIT = 30 * 1000 * 1000


def fail(message):
    sys.exit(f"{sys.argv[1]}: {message}")


class Archive:
    def __init__(self, path):
        with tarfile.open(path) as tar:
            self.files = {member.name: tar.extractfile(member).read()
                          for member in tar.getmembers() if member.isfile()}

    def blob(self, descriptor):
        data = self.files.get("blobs/sha256/" + descriptor["digest"].split(":")[1])
        if data is None or "sha256:" + hashlib.sha256(data).hexdigest() != descriptor["digest"]:
            fail(f"blob {descriptor['digest']} is missing or does not match its digest")
        if len(data) != descriptor["size"]:
            fail(f"blob {descriptor['digest']} is not of the size its descriptor gives")
        return data

    def images(self):
        """The manifest and config of each architecture."""
        top = json.loads(self.files["index.json"])
        if len(top["manifests"]) != 1:
            fail("the layout should name one image index")
        index = json.loads(self.blob(top["manifests"][0]))
        found = {}
        for descriptor in index["manifests"]:
            manifest = json.loads(self.blob(descriptor))
            config = json.loads(self.blob(manifest["config"]))
            arch = descriptor["platform"]["architecture"]
            if config["architecture"] != arch or config["os"] != "linux":
                fail(f"the {arch} entry holds an image for {config['architecture']}")
            found[arch] = (descriptor["digest"], manifest, config)
        return found


def check(archive, arch, digest, manifest, config):
    settings = config["config"]
    if settings.get("User") != "65532:65532":
        fail(f"{arch}: runs as {settings.get('User')!r}, not the fixed non-root user")
    if settings.get("Entrypoint") != ["/usr/bin/create-admin"]:
        fail(f"{arch}: the entrypoint is {settings.get('Entrypoint')}")
    labels = settings.get("Labels", {})
    # No placeholder ships: what the project cannot state is left out.
    for name, value in labels.items():
        if "example." in value:
            fail(f"{arch}: label {name} is a placeholder: {value}")
    for name in LABELS:
        if not labels.get(f"org.opencontainers.image.{name}"):
            fail(f"{arch}: no label org.opencontainers.image.{name}")
    unpacked, compressed, names = 0, 0, set()
    for descriptor, diff_id in zip(manifest["layers"], config["rootfs"]["diff_ids"]):
        data = archive.blob(descriptor)
        tar = gzip.decompress(data)
        if "sha256:" + hashlib.sha256(tar).hexdigest() != diff_id:
            fail(f"{arch}: a layer does not match its diff_id")
        compressed += len(data)
        with tarfile.open(fileobj=io.BytesIO(tar)) as layer:
            for member in layer.getmembers():
                unpacked += member.size
                names.add(member.name)
                if member.uid != 0 or member.gid != 0 or member.mode & 0o6000:
                    fail(f"{arch}: {member.name} is not root's, or is set-id")
                if member.name == "etc/ssl/certs/ca-certificates.crt":
                    bundle = layer.extractfile(member).read()
                    if bundle.count(b"-----BEGIN CERTIFICATE-----") < 100:
                        fail(f"{arch}: the CA certificates are missing")
    for needed in ("usr/bin/create-admin", "usr/share/zoneinfo/Europe/Berlin",
                   "usr/share/doc/libmariadb3/copyright"):
        if needed not in names:
            fail(f"{arch}: {needed} is missing")
    if unpacked > LIMIT:
        fail(f"{arch}: {unpacked} bytes unpacked, over the {LIMIT} aimed at")
    print(f"{arch}: {unpacked / 1e6:.1f} MB unpacked, {compressed / 1e6:.1f} MB compressed, "
          f"image {digest}")


def main():
    archive = Archive(sys.argv[1])
    images = archive.images()
    if sys.argv[2] == "--unpack":
        arch, folder = sys.argv[3], sys.argv[4]
        _, manifest, _ = images[arch]
        for descriptor in manifest["layers"]:
            with tarfile.open(fileobj=io.BytesIO(archive.blob(descriptor))) as layer:
                members = layer.getmembers()
                for member in members:
                    if member.name.startswith("/") or ".." in member.name.split("/"):
                        fail(f"{arch}: {member.name} would land outside the image")
                layer.extractall(folder, members)
        return
    for arch in sys.argv[2:]:
        if arch not in images:
            fail(f"no image for {arch}")
        check(archive, arch, *images[arch])
    top = json.loads(archive.files["index.json"])["manifests"][0]
    print(f"index: {top['digest']}")


if __name__ == "__main__":
    main()
