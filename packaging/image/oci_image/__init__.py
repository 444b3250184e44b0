"""The container image of create-admin as an OCI archive, from Debian packages alone:
files chooses what the image holds, layout writes the archive. Run as a module:
python3 -m oci_image (see __main__)."""
