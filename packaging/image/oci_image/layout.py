"""Writes an OCI image layout as one reproducible tar archive: a layer per
architecture from the files files.py chose, its configuration and manifest, an
index carrying them all. Every time stamp is the given epoch and every owner root,
and the entries are sorted, so that the same files give the same bytes and the same
image digest."""

import gzip
import hashlib
import io
import json
import os
import sys
import tarfile
import time


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def layer(files, epoch):
    """The uncompressed layer tar of an image_files.ImageFiles."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
        def entry(path, kind, mode, size=0):
            info = tarfile.TarInfo(path)
            info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
            return info

        every = set(files.folders) | set(files.files) | set(files.generated) | set(files.links)
        for path in sorted(every):
            if path in files.folders and path not in files.files:
                tar.addfile(entry(path, tarfile.DIRTYPE, files.folders[path]))
            elif path in files.links:
                info = entry(path, tarfile.SYMTYPE, 0o777)
                info.linkname = files.links[path]
                tar.addfile(info)
            elif path in files.generated:
                content, mode = files.generated[path]
                tar.addfile(entry(path, tarfile.REGTYPE, mode, len(content)), io.BytesIO(content))
            else:
                source = files.files[path]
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


def image(blobs, arch, tar, epoch, container, labels):
    """Adds the blobs of one architecture's image (its layer `tar`, the configuration
    with `container`'s settings and `labels`, the manifest) to `blobs`; returns the
    manifest's entry for the index."""
    compressed = gzip.compress(tar, compresslevel=9, mtime=0)
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    config = {
        "created": created,
        "architecture": arch,
        "os": "linux",
        "config": {**container, "Labels": {**labels, "org.opencontainers.image.created": created}},
        "rootfs": {"type": "layers", "diff_ids": [sha256(tar)]},
        "history": [{"created": created, "created_by": "packaging/image/oci_image"}],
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


def write_archive(path, blobs, manifests, ref_name, epoch):
    """Writes the layout with an index of `manifests` named `ref_name` to the tar
    archive `path` (for a single manifest, also in the form `docker save` writes);
    returns the digest of the image's index."""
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
            "annotations": {"org.opencontainers.image.ref.name": ref_name},
        }],
    }
    files = {"oci-layout": b'{"imageLayoutVersion":"1.0.0"}',
             "index.json": json.dumps(top, sort_keys=True, separators=(",", ":")).encode()}
    if len(manifests) == 1:
        # Beside the layout, what `docker save` writes beside it: the manifest that
        # docker load, podman load and scanners such as Trivy read an archive by.
        manifest = json.loads(blobs[manifests[0]["digest"]])
        blob_path = lambda digest: "blobs/sha256/" + digest.split(":")[1]
        saved = [{"Config": blob_path(manifest["config"]["digest"]), "RepoTags": [ref_name],
                  "Layers": [blob_path(layer["digest"]) for layer in manifest["layers"]]}]
        files["manifest.json"] = json.dumps(saved, sort_keys=True, separators=(",", ":")).encode()
    # Only the blobs of these manifests: an archive of one architecture holds no other.
    wanted = {sha256(index_blob)}
    for entry in manifests:
        manifest = json.loads(blobs[entry["digest"]])
        wanted |= {entry["digest"], manifest["config"]["digest"],
                   *(layer["digest"] for layer in manifest["layers"])}
    for digest in sorted(wanted):
        files["blobs/sha256/" + digest.split(":")[1]] = blobs[digest]

    with tarfile.open(path, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for folder in ("blobs", "blobs/sha256"):
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, epoch
            tar.addfile(info)
        for name in sorted(files):
            info = tarfile.TarInfo(name)
            info.mode, info.size, info.mtime = 0o644, len(files[name]), epoch
            tar.addfile(info, io.BytesIO(files[name]))
    return sha256(index_blob)
