"""Checks the documentation an installed package ships: every relative link in its
Markdown pages (compressed or not) leads to a file the package ships beside it.

    doc_links_check.py DOC_DIR
"""

import gzip
import os
import re
import sys

LINK = re.compile(r"\]\(([^)#:\s]+)(?:#[^)\s]*)?\)")


def main():
    root = sys.argv[1]
    broken, pages = [], 0
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".md.gz"):
                text = gzip.open(path, "rt", encoding="utf-8").read()
            elif name.endswith(".md"):
                text = open(path, encoding="utf-8").read()
            else:
                continue
            pages += 1
            broken += [f"{os.path.relpath(path, root)}: {target}" for target in LINK.findall(text)
                       if not os.path.isfile(os.path.join(folder, target))]
    if broken or not pages:
        print("links to nothing in " + root + ":\n  " + "\n  ".join(broken or ["(no pages)"]),
              file=sys.stderr)
        return 1
    print(f"docs: {pages} pages in {root}, every link leads to a file shipped beside them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
