"""Lays out the documentation the Debian package ships under
/usr/share/doc/create-admin: the README and docs/ compressed as Debian wants them
(gzip -9n, reproducibly), the deployment examples as they are, and each link between
them pointing at the compressed name. A link to a file the package does not ship
becomes its text with the file's path in the source tree.

The lists below are the only lists of what ships: every page under docs/ is either
shipped or named as not shipped, and a page that is neither stops the build.

    package_docs.py SOURCE_DIR OUT_DIR
"""

import gzip
import os
import re
import shutil
import sys

PAGES = ["README.md", "docs/contributing.md", "docs/operators.md", "docs/security.md",
         "docs/settings.md", "docs/windows.md"]
# Pages under docs/ that the package leaves out, each with why.
NOT_SHIPPED = {}
EXAMPLES = ["examples/users-table.sql", "examples/compose/compose.yaml",
            "examples/compose/narrow-grants.sql", "examples/kubernetes/job.yaml"]
LINK = re.compile(r"\[([^\]]+)\]\(([^)#:\s]+)(#[^)\s]*)?\)")


def relinked(page, text):
    """`text` of `page` with its relative links pointing where the package puts them."""
    folder = os.path.dirname(page)

    def one(link):
        label, target, anchor = link[1], link[2], link[3] or ""
        path = os.path.normpath(os.path.join(folder, target))
        if path in PAGES:
            return f"[{label}]({target}.gz{anchor})"
        if path in EXAMPLES:
            return link[0]
        if label.strip("`") == path:
            return f"`{path}` (in the source tree)"
        return f"{label} (in the source tree: `{path}`)"

    return LINK.sub(one, text)


def unlisted(source):
    """The pages under docs/ that are neither shipped nor named as not shipped."""
    found = []
    for folder, _, files in os.walk(os.path.join(source, "docs")):
        for name in files:
            page = os.path.relpath(os.path.join(folder, name), source)
            if page.endswith(".md") and page not in PAGES and page not in NOT_SHIPPED:
                found.append(page)
    return sorted(found)


def main():
    source, out = sys.argv[1:]
    missing = unlisted(source)
    if missing:
        sys.exit(f"package_docs.py: {', '.join(missing)}: add to PAGES (shipped) or "
                 "NOT_SHIPPED (with why)")
    shutil.rmtree(out, ignore_errors=True)
    for page in PAGES:
        text = open(os.path.join(source, page), encoding="utf-8").read()
        os.makedirs(os.path.join(out, os.path.dirname(page)), exist_ok=True)
        with open(os.path.join(out, page + ".gz"), "wb") as packed:
            packed.write(gzip.compress(relinked(page, text).encode("utf-8"), 9, mtime=0))
    for example in EXAMPLES:
        os.makedirs(os.path.join(out, os.path.dirname(example)), exist_ok=True)
        shutil.copyfile(os.path.join(source, example), os.path.join(out, example))


if __name__ == "__main__":
    main()
