"""Checks the documentation an installed package ships: every relative link in its
Markdown pages (compressed or not) leads to a file the package ships beside it, and a
link into a page's section (`#anchor`) to a heading that page has.

    doc_links_check.py DOC_DIR
"""

import gzip
import os
import re
import sys

LINK = re.compile(r"\]\(([^)#:\s]*)(?:#([^)\s]*))?\)")


def read(path):
    if path.endswith(".md.gz"):
        return gzip.open(path, "rt", encoding="utf-8").read()
    return open(path, encoding="utf-8").read()


def anchors(text):
    """The anchors of a page's headings, as a Markdown viewer names them: in small
    letters, without punctuation, blanks as hyphens, a repeated one numbered."""
    found, seen, fenced = set(), {}, False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        if fenced or not re.match(r"#{1,6} ", line):
            continue
        slug = re.sub(r"[^\w\- ]", "", line.lstrip("#").strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main():
    root = sys.argv[1]
    pages = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(".md.gz") or name.endswith(".md"):
                path = os.path.join(folder, name)
                pages[path] = read(path)
    broken = []
    for path, text in sorted(pages.items()):
        folder = os.path.dirname(path)
        for target, anchor in LINK.findall(text):
            where = os.path.normpath(os.path.join(folder, target)) if target else path
            shown = f"{os.path.relpath(path, root)}: {target}{'#' + anchor if anchor else ''}"
            if not os.path.isfile(where):
                broken.append(shown)
            elif anchor and where in pages and anchor not in anchors(pages[where]):
                broken.append(shown + " (no such section)")
    if broken or not pages:
        print("links to nothing in " + root + ":\n  " + "\n  ".join(broken or ["(no pages)"]),
              file=sys.stderr)
        return 1
    print(f"docs: {len(pages)} pages in {root}, every link leads to a file shipped beside them "
          "and every section it names")
    return 0


if __name__ == "__main__":
    sys.exit(main())
