#!/usr/bin/python3
"""The catalog feeds as an e-reader app reads them, from a real velmor-manager.

A sample library with more than a page of binders in its regular cabinets is
served by velmor-manager on a free port with a password; feedparser (the Atom
reader many feed and catalog apps are built on) walks from /opds to every
cabinet, page by page, and runs a search from the OpenSearch description.
Every feed must parse without feedparser's "bozo" complaint, carry the links
OPDS readers follow, and its binders their PDF downloads; one download is
fetched.

Usage: opds_reader_test.py BIN_DIR   (velmor-manager, velmor-settings,
velmor-sample-library and libpdftool.so of this build)
"""

import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import feedparser

NAVIGATION = "application/atom+xml;profile=opds-catalog;kind=navigation"
ACQUISITION = "application/atom+xml;profile=opds-catalog;kind=acquisition"
OPENSEARCH = "application/opensearchdescription+xml"
ACQUIRE = "http://opds-spec.org/acquisition"
PASSWORD = "opds-pw"
BINDERS_PER_CABINET = 55  # a full page of 50 and one of 5
PAGE_SIZE = 50


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, bin_dir, work):
        self.work = work
        env = dict(os.environ)
        env.update(HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        program = os.path.join(work, "program")
        os.makedirs(program)
        for name in ("velmor-manager", "velmor-settings", "libpdftool.so"):
            shutil.copy2(os.path.join(bin_dir, name), program)
        listing = subprocess.run(
            [os.path.join(bin_dir, "velmor-sample-library"), "--out", os.path.join(work, "library"),
             "--edition", "personal", "--binders", str(BINDERS_PER_CABINET), "--register"],
            env=env, check=True, capture_output=True, text=True).stdout
        roots = [line.split(":", 1)[1].strip() for line in listing.splitlines() if line.startswith("root folder")]
        check(roots, "the sample library has no root folder:\n" + listing)
        self.port = free_port()
        settings = os.path.join(program, "velmor-settings")
        subprocess.run([settings, "set-link-folders", *roots[:3]], cwd=program, env=env, check=True,
                       capture_output=True)
        subprocess.run([settings, "set-port", str(self.port)], cwd=program, env=env, check=True, capture_output=True)
        subprocess.run([settings, "set-password"], input=PASSWORD + "\n", cwd=program, env=env, check=True,
                       capture_output=True, text=True)
        self.errors_path = os.path.join(work, "errors.txt")
        with open(self.errors_path, "wb") as errors, open(os.path.join(work, "history.txt"), "wb") as history:
            self.process = subprocess.Popen([os.path.join(program, "velmor-manager")], cwd=program, env=env,
                                            stdout=history, stderr=errors)
        deadline = time.monotonic() + 60
        while "listening on" not in self.errors():
            check(self.process.poll() is None, "velmor-manager ended:\n" + self.errors())
            check(time.monotonic() < deadline, "velmor-manager does not listen:\n" + self.errors())
            time.sleep(0.1)
        self.origin = "http://127.0.0.1:%d" % self.port

    def errors(self):
        with open(self.errors_path, encoding="utf-8", errors="replace") as errors:
            return errors.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def fetch(url, login=True, method="GET"):
    """(status, headers, body) of one request; HTTP errors are answers too."""
    request = urllib.request.Request(url, method=method)
    if login:
        token = base64.b64encode(("reader:" + PASSWORD).encode()).decode()
        request.add_header("Authorization", "Basic " + token)
    request.add_header("Accept-Language", "en")
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def links_of(node):
    return {link.get("rel"): link for link in node.get("links", [])}


def read_feed(url, kind):
    """The feed at url, parsed by feedparser as a reader's would be, checked."""
    status, headers, body = fetch(url)
    check(status == 200, "%s: status %d" % (url, status))
    check(headers["Content-Type"] == kind, "%s: Content-Type %s" % (url, headers["Content-Type"]))
    feed = feedparser.parse(body, response_headers={"content-type": headers["Content-Type"],
                                                    "content-location": url})
    check(not feed.bozo, "%s: feedparser: %r" % (url, feed.get("bozo_exception")))
    check(feed.version == "atom10", "%s: read as %r" % (url, feed.version))
    head = feed.feed
    for field in ("id", "title", "updated"):
        check(head.get(field), "%s: no %s" % (url, field))
    links = links_of(head)
    check(links.get("self", {}).get("href") == url, "%s: self is %r" % (url, links.get("self")))
    check(links["self"].get("type") == kind, "%s: self's type %r" % (url, links["self"].get("type")))
    check(links.get("start", {}).get("href") == SERVER.origin + "/opds", "%s: start %r" % (url, links.get("start")))
    check(links.get("up", {}).get("type") == NAVIGATION, "%s: up %r" % (url, links.get("up")))
    search = links.get("search", {})
    check(search.get("type") == OPENSEARCH and search.get("href") == SERVER.origin + "/opds/search.xml",
          "%s: search %r" % (url, search))
    for entry in feed.entries:
        check(entry.get("id", "").startswith("urn:uuid:") and entry.get("title") and entry.get("updated"),
              "%s: an entry without id, title or time: %r" % (url, entry))
    return feed


def check_binder(url, entry):
    check(entry.get("author"), "%s: %s has no author" % (url, entry.title))
    check(entry.get("summary", "").endswith(("page", "pages")), "%s: summary %r" % (url, entry.get("summary")))
    acquisitions = [link for link in entry.links if link.get("rel") == ACQUIRE]
    check(len(acquisitions) == 1, "%s: %s has %d acquisition links" % (url, entry.title, len(acquisitions)))
    href = acquisitions[0]["href"]
    check(acquisitions[0].get("type") == "application/pdf", "%s: acquisition type %r" % (url, acquisitions[0]))
    check(href.startswith(SERVER.origin + "/b/") and href.endswith(".pdf") and href.isascii(),
          "%s: acquisition href %r" % (url, href))
    return href


def read_pages(url):
    """Every page of an acquisition feed from its first, following "next": the
    entries on each page, and the binders' titles and download links."""
    pages = []
    titles = []
    downloads = []
    first = url
    while url:
        feed = read_feed(url, ACQUISITION)
        links = links_of(feed.feed)
        check(links.get("first", {}).get("href") == first, "%s: first %r" % (url, links.get("first")))
        check(("previous" in links) == bool(pages), "%s: previous %r" % (url, links.get("previous")))
        if pages:
            check(links["previous"]["href"] == pages[-1][0], "%s: previous %r" % (url, links["previous"]))
        check(len(feed.entries) <= PAGE_SIZE, "%s: %d entries on a page" % (url, len(feed.entries)))
        downloads += [check_binder(url, entry) for entry in feed.entries]
        titles += [entry.title for entry in feed.entries]
        pages.append((url, len(feed.entries), links["last"]["href"]))
        url = links.get("next", {}).get("href")
        check(len(pages) < 100, "the pages never end")
    check(pages[-1][0] == pages[-1][2], "the last page %s is not the one named last (%s)" % (pages[-1][0], pages[-1][2]))
    return [count for _, count, _ in pages], titles, downloads


def main(bin_dir):
    # The OpenSearch description is read without the password; the feeds ask for it.
    status, headers, body = fetch(SERVER.origin + "/opds/search.xml", login=False)
    check(status == 200 and headers["Content-Type"] == OPENSEARCH, "search.xml: %d %s" % (status, headers))
    template = body.decode().split('template="', 1)[1].split('"', 1)[0]
    check(template == SERVER.origin + "/opds/search?q={searchTerms}", "search template %r" % template)
    status, headers, _ = fetch(SERVER.origin + "/opds", login=False)
    check(status == 401 and headers["WWW-Authenticate"].startswith("Basic "), "/opds without the password: %d" % status)
    status, headers, body = fetch(SERVER.origin + "/opds", method="HEAD")
    check(status == 200 and body == b"" and headers["Content-Type"] == NAVIGATION, "HEAD /opds: %d" % status)

    start = read_feed(SERVER.origin + "/opds", NAVIGATION)
    check(start.entries, "the start feed lists no root")
    cabinets = []
    for root in start.entries:
        root_url = links_of(root)["subsection"]["href"]
        for archive in read_feed(root_url, NAVIGATION).entries:
            archive_url = links_of(archive)["subsection"]["href"]
            for cabinet in read_feed(archive_url, NAVIGATION).entries:
                subsection = links_of(cabinet)["subsection"]
                check(subsection.get("type") == ACQUISITION, "%s: a cabinet's link %r" % (archive_url, subsection))
                cabinets.append(subsection["href"])
    check(cabinets, "no cabinet in the catalog")

    all_downloads = []
    paged = 0
    for cabinet in cabinets:
        counts, _, downloads = read_pages(cabinet)
        all_downloads += downloads
        if counts == [PAGE_SIZE, BINDERS_PER_CABINET - PAGE_SIZE]:
            paged += 1
        check(all(count == PAGE_SIZE for count in counts[:-1]), "%s: pages of %s" % (cabinet, counts))
    check(paged > 0, "no cabinet came in pages of %d and %d" % (PAGE_SIZE, BINDERS_PER_CABINET - PAGE_SIZE))
    check(len(set(all_downloads)) == len(all_downloads), "two binders share a download link")

    # A search from the description's template, for the first characters of
    # a binder's name: the sample names binders alike, so it finds many.
    first_binder = read_feed(cabinets[0], ACQUISITION).entries[0].title
    word = first_binder[:2]
    counts, found, _ = read_pages(template.replace("{searchTerms}", urllib.parse.quote(word)))
    check(len(found) > 1, "searching for %r finds %r" % (word, found))
    check(first_binder in found, "searching for %r does not find %r" % (word, first_binder))
    for title in found:
        check(word.lower() in title.lower(), "%r found for %r" % (title, word))

    # The acquisition link gives the binder as a PDF.
    status, headers, body = fetch(all_downloads[0])
    check(status == 200 and headers["Content-Type"] == "application/pdf" and body.startswith(b"%PDF-"),
          "download %s: %d %s" % (all_downloads[0], status, headers.get("Content-Type")))

    print("opds_reader_test: %d cabinets (%d in pages), %d binders, %d found for %r in pages of %s" %
          (len(cabinets), paged, len(all_downloads), len(found), word, counts))


if __name__ == "__main__":
    work = tempfile.mkdtemp(prefix="velmor-opds-")
    SERVER = None
    try:
        SERVER = Server(os.path.abspath(sys.argv[1]), work)
        main(sys.argv[1])
    except Failure as failure:
        print("opds_reader_test: FAILED: %s" % failure, file=sys.stderr)
        if SERVER:
            print(SERVER.errors(), file=sys.stderr)
        sys.exit(1)
    finally:
        if SERVER:
            SERVER.stop()
        shutil.rmtree(work, ignore_errors=True)
