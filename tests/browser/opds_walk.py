#!/usr/bin/python3
"""The catalog feeds walked as an e-reader app walks them.

A library written by velmor_browser_library is served by velmor-manager (or
by the desktop program VelmorManager.exe under wine, --wine-run). Starting
from /opds and following only the links the feeds carry, feedparser (the
Atom reader many catalog apps are built on) reaches every root, archive and
cabinet, every page of every cabinet, and so every binder that has pages,
exactly once; each binder's acquisition link is downloaded and the PDF's page
texts compared with the binder's pages as the fixture describes them.

Every feed is also parsed strictly by xml.etree, must not be "bozo" to
feedparser, and must carry self, start, up and search links; every entry an
id, a time, a title and an author (its own, or the feed's); a cabinet's page
links "next" exactly when more of its binders follow. Names reach the feeds
exactly as the library holds them, but for the control characters that XML
cannot hold, and DEL and the C1 controls, which the server writes as U+FFFD.

Then the fixture writes the library again with binders added; once the
server has read the library again (it does so on a request when its catalog
is more than a few seconds old), the walk is repeated, and every item it met
before must keep its id.

Exit status: 0 when everything held, 1 on the first failure, 77 when
feedparser (python3-feedparser) or pdftotext (poppler-utils) is missing.
"""

import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

import browser_walk
from browser_walk import (PASSWORD, PATIENCE, SKIP, WalkFailure, check, check_download_answer, check_equal, file_stem,
                          http, log)

try:
    import feedparser
except ImportError:
    feedparser = None

NAVIGATION = "application/atom+xml;profile=opds-catalog;kind=navigation"
ACQUISITION = "application/atom+xml;profile=opds-catalog;kind=acquisition"
OPENSEARCH = "application/opensearchdescription+xml"
ACQUIRE = "http://opds-spec.org/acquisition"
ATOM = "{http://www.w3.org/2005/Atom}"
OPENSEARCH_NS = "{http://a9.com/-/spec/opensearch/1.1/}"
PAGE_SIZE = 50
# Version 8 (custom) and the RFC 9562 variant.
URN = re.compile(r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
KEY = re.compile(r"^[0-9a-f]{32}$")

# Searches from the OpenSearch template, per plan: a word that crosses pages
# (every numbered binder's title starts with "題"), and names of binders.
SEARCHES = {
    "reader": ["題", "Q&A", "O'Brien 006", "ExSpecial", "見積's", "契約01", "zzqx-nothing"],
    "awkward": None,  # every binder's name of the first cabinet, as typed
}


def typed(name):
    """A name as a person types it into a search box: no control characters
    (the server refuses a target that holds one), blanks in their place."""
    return " ".join("".join(" " if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in name).split())


def xml_text(name):
    """A library name as the feeds show it: what XML 1.0 cannot hold (most C0
    controls, U+FFFE, U+FFFF), DEL and the C1 controls become U+FFFD."""
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") or 0x7F <= ord(c) <= 0x9F
                   or c in "\ufffe\uffff" else c for c in name)


def fold(text):
    return "".join(c.lower() if c.isascii() else c for c in text)


class Feed:
    """One feed as feedparser and xml.etree read it."""

    def __init__(self, url, parsed, tree):
        self.url = url
        self.parsed = parsed
        self.tree = tree
        self.head = parsed.feed
        self.entries = parsed.entries
        self.links = {link.get("rel"): link for link in self.head.get("links", [])}

    def titles(self):
        return [entry.get("title") for entry in self.entries]

    def tree_titles(self):
        return [entry.findtext(ATOM + "title") for entry in self.tree.findall(ATOM + "entry")]


class Reader:
    """The app: fetches what the feeds link to, with the password, and checks
    each feed as it comes."""

    def __init__(self, server):
        self.server = server
        self.base = server.base()
        self.start_url = self.base + "/opds"
        self.feeds = 0

    def get(self, url, method="GET"):
        check(url.startswith(self.base + "/"), f"a link that leaves the server: {url!r}")
        check(url.isascii(), f"a link that is not percent-encoded: {url!r}")
        return http(self.server, method, url[len(self.base):], password=PASSWORD)

    def feed(self, url, kind, up):
        status, headers, body = self.get(url)
        check_equal(status, 200, f"{url}: status")
        check_equal(headers.get("Content-Type"), kind, f"{url}: Content-Type")
        try:
            tree = ElementTree.fromstring(body)
        except ElementTree.ParseError as error:
            raise WalkFailure(f"{url}: not well-formed XML ({error}):\n{body.decode('utf-8', 'replace')}") from error
        check_equal(tree.tag, ATOM + "feed", f"{url}: the document's element")
        parsed = feedparser.parse(body, response_headers={"content-type": kind, "content-location": url})
        check(not parsed.bozo, f"{url}: feedparser calls it bozo: {parsed.get('bozo_exception')!r}")
        check_equal(parsed.version, "atom10", f"{url}: read as")
        feed = Feed(url, parsed, tree)
        head = feed.head
        check(URN.match(head.get("id", "")), f"{url}: the feed's id {head.get('id')!r}")
        check(head.get("title"), f"{url}: the feed has no title")
        check(head.get("updated_parsed"), f"{url}: the feed's updated {head.get('updated')!r}")
        check(head.get("author"), f"{url}: the feed has no author")
        for rel, href, rel_kind in (("self", url, kind), ("start", self.start_url, NAVIGATION), ("up", up, NAVIGATION),
                                    ("search", self.base + "/opds/search.xml", OPENSEARCH)):
            link = feed.links.get(rel)
            check(link is not None, f"{url}: no {rel} link")
            check_equal((link.get("href"), link.get("type")), (href, rel_kind), f"{url}: the {rel} link")
        check_equal(feed.tree_titles(), feed.titles(), f"{url}: the entries' titles, xml.etree against feedparser")
        for entry in feed.entries:
            where = f"{url}: entry {entry.get('title')!r}"
            check(URN.match(entry.get("id", "")), f"{where}: id {entry.get('id')!r}")
            check(entry.get("title"), f"{where}: no title")
            check(entry.get("updated_parsed"), f"{where}: updated {entry.get('updated')!r}")
            check(entry.get("author") or head.get("author"), f"{where}: no author, nor one of the feed")
        self.feeds += 1
        return feed

    def paged(self, url, up, expected_count, where):
        """Every page of an acquisition feed from its first, by "next": its
        entries in order. "next" must be there exactly while entries follow."""
        first = url
        entries = []
        previous = None
        while True:
            feed = self.feed(url, ACQUISITION, up)
            links = feed.links
            check_equal(links.get("first", {}).get("href"), first, f"{url}: the first link")
            check_equal(links.get("previous", {}).get("href"), previous, f"{url}: the previous link")
            entries += feed.entries
            check_equal(len(feed.entries), min(PAGE_SIZE, expected_count - len(entries) + len(feed.entries)),
                        f"{url}: entries on the page ({where})")
            more = len(entries) < expected_count
            check_equal("next" in links, more, f"{url}: a next link, with {len(entries)} of {expected_count} seen")
            if not more:
                check_equal(links.get("last", {}).get("href"), url, f"{url}: the last link of the last page")
                return feed, entries
            previous, url = url, links["next"]["href"]
            check(url not in (first, previous), f"{url}: next leads back")


def subsection(entry, kind, where):
    links = [link for link in entry.get("links", []) if link.get("rel") == "subsection"]
    check_equal(len(links), 1, f"{where}: subsection links")
    check_equal(links[0].get("type"), kind, f"{where}: the subsection's type")
    return links[0]["href"]


class Walk:
    """What one walk from /opds met: every item's id by its place, and every
    binder with its acquisition link."""

    def __init__(self):
        self.ids = {}  # (root, archive, cabinet, binder) names, as long as the place is deep -> id
        self.binders = []  # (place, id, href, binder as the fixture describes it)


def offered(cabinet):
    return [binder for binder in cabinet["binders"] if binder["pageCount"] > 0]


def check_binder_entry(reader, entry, binder, cabinet, where):
    check_equal(entry.get("author"), xml_text(cabinet["name"]), f"{where}: author")
    check_equal(entry.get("summary"), f"{binder['pageCount']} ページ", f"{where}: summary")
    acquisitions = [link for link in entry.get("links", []) if link.get("rel") == ACQUIRE]
    check_equal(len(acquisitions), 1, f"{where}: acquisition links")
    check_equal(acquisitions[0].get("type"), "application/pdf", f"{where}: the acquisition's type")
    href = acquisitions[0]["href"]
    segments = urllib.parse.urlsplit(href).path.split("/")
    check(href.startswith(reader.base + "/b/") and len(segments) == 4 and KEY.match(segments[2]),
          f"{where}: acquisition link {href!r}")
    check_equal(urllib.parse.unquote(segments[3]), file_stem(binder["name"]) + ".pdf", f"{where}: the link's name")
    alternates = [link for link in entry.get("links", []) if link.get("rel") == "alternate"]
    check(len(alternates) == 1 and alternates[0].get("type") == "text/html" and
          alternates[0]["href"].startswith(reader.base + "/c/"), f"{where}: alternate {alternates!r}")
    return href


def walk_catalog(reader, description):
    """From /opds down every link to every binder; checks names, order and paging."""
    walk = Walk()
    start = reader.feed(reader.start_url, NAVIGATION, reader.start_url)
    check_equal(start.titles(), [root["name"] for root in description["roots"]], "/opds: the roots")
    for root, root_entry in zip(description["roots"], start.entries):
        root_place = (root["name"],)
        root_url = subsection(root_entry, NAVIGATION, f"root {root['name']!r}")
        root_feed = reader.feed(root_url, NAVIGATION, reader.start_url)
        check_equal(root_feed.head.get("id"), root_entry.id, f"{root_url}: the feed's id against its entry's")
        check_equal(root_feed.head.get("title"), root["name"], f"{root_url}: title")
        check_equal(root_feed.titles(), [xml_text(a["name"]) for a in root["archives"]], f"{root_url}: the archives")
        walk.ids[root_place] = root_entry.id
        for archive, archive_entry in zip(root["archives"], root_feed.entries):
            archive_place = root_place + (archive["name"],)
            archive_url = subsection(archive_entry, NAVIGATION, f"archive {archive['name']!r}")
            archive_feed = reader.feed(archive_url, NAVIGATION, root_url)
            check_equal(archive_feed.head.get("id"), archive_entry.id, f"{archive_url}: the feed's id")
            check_equal(archive_feed.head.get("title"), xml_text(archive["name"]), f"{archive_url}: title")
            check_equal(archive_feed.titles(), [xml_text(c["name"]) for c in archive["cabinets"]],
                        f"{archive_url}: the cabinets")
            walk.ids[archive_place] = archive_entry.id
            for cabinet, cabinet_entry in zip(archive["cabinets"], archive_feed.entries):
                cabinet_place = archive_place + (cabinet["name"],)
                where = f"cabinet {cabinet['name']!r}"
                cabinet_url = subsection(cabinet_entry, ACQUISITION, where)
                walk.ids[cabinet_place] = cabinet_entry.id
                expected = offered(cabinet)
                last_feed, entries = reader.paged(cabinet_url, archive_url, len(expected), where)
                check_equal(last_feed.head.get("id"), cabinet_entry.id, f"{cabinet_url}: the feed's id")
                check_equal(last_feed.head.get("title"), xml_text(cabinet["name"]), f"{cabinet_url}: title")
                check_equal([entry.get("title") for entry in entries], [xml_text(b["name"]) for b in expected],
                            f"{where}: the binders on its pages")
                for binder, entry in zip(expected, entries):
                    place = cabinet_place + (binder["name"],)
                    href = check_binder_entry(reader, entry, binder, cabinet, f"{where}, binder {binder['name']!r}")
                    walk.ids[place] = entry.id
                    walk.binders.append((place, entry.id, href, binder))

    total = sum(1 for _ in binder_places(description))
    check_equal(len(walk.binders), total, "binders reached")
    ids = list(walk.ids.values())
    check_equal(len(set(ids)), len(ids), "distinct ids among the items reached")
    hrefs = [href for _, _, href, _ in walk.binders]
    check_equal(len(set(hrefs)), len(hrefs), "distinct acquisition links")
    return walk


def sampled(walk):
    """The places of the first binder of each cabinet and of every binder whose
    name goes beyond ASCII: under wine each combine costs seconds, and these
    still cover every cabinet and every Japanese file name."""
    places, cabinets = set(), set()
    for place, _, _, binder in walk.binders:
        if place[:-1] not in cabinets or any(ord(c) > 0x7F for c in binder["name"]):
            places.add(place)
            cabinets.add(place[:-1])
    return places


def download_all(reader, walk, work, only=None):
    """Downloads each binder's acquisition link; its PDF's pages must be the binder's."""
    count = 0
    for place, _, href, binder in walk.binders:
        if only is not None and place not in only:
            continue
        check_download_answer(reader.server, href[len(reader.base):], binder, work, f"acquisition of {place!r}")
        count += 1
    return count


def search_template(reader):
    """The OpenSearch description, as an app reads it: without the password."""
    status, headers, body = http(reader.server, "GET", "/opds/search.xml")
    check_equal(status, 200, "/opds/search.xml without the password: status")
    check_equal(headers.get("Content-Type"), OPENSEARCH, "/opds/search.xml: Content-Type")
    tree = ElementTree.fromstring(body)
    check_equal(tree.tag, OPENSEARCH_NS + "OpenSearchDescription", "/opds/search.xml: the document's element")
    urls = tree.findall(OPENSEARCH_NS + "Url")
    check_equal([url.get("type") for url in urls], [ACQUISITION], "/opds/search.xml: the Url types")
    template = urls[0].get("template")
    check_equal(template, reader.base + "/opds/search?q={searchTerms}", "/opds/search.xml: the template")
    # A control character in the query is refused as a bad request, not searched for.
    status, _, _ = reader.get(template.replace("{searchTerms}", "a%01b"))
    check_equal(status, 400, "a search for a control character: status")
    return template


def search(reader, walk, template, query):
    """The binders found for query, page after page, against those whose
    names or titles hold every word of it."""
    words = [fold(word) for word in query.split()]

    def matches(binder):
        return all(word in fold(binder["name"]) or word in fold(binder["title"]) for word in words)

    expected = [(place, entry_id) for place, entry_id, _, binder in walk.binders if matches(binder)]
    url = template.replace("{searchTerms}", urllib.parse.quote(query, safe=""))
    feed, entries = reader.paged(url, reader.start_url, len(expected), f"search for {query!r}")
    check_equal(feed.head.get("title"), f"「{xml_text(query)}」の検索結果", f"search for {query!r}: title")
    check_equal([entry.id for entry in entries], [entry_id for _, entry_id in expected],
                f"search for {query!r}: the binders found, by id")
    return len(entries)


def grow(server, reader, before, work):
    """Writes the library with binders added, waits until the server shows
    them, walks again and compares the ids."""
    grown = server.write_library(grown=True)
    old = {place for place, _, _, _ in before.binders}
    added = [(place, binder) for place, binder in binder_places(grown) if place not in old]
    check(added, "the grown library adds no binder")
    # The server reads the library again once its catalog is old enough and
    # a request comes, on a thread of its own: the walk is repeated until it
    # finds the grown library (a reading that overlapped the fixture's writing
    # may show a mix of both states until the next).
    deadline = time.monotonic() + 3 * PATIENCE
    last = None
    while True:
        try:
            after = walk_catalog(reader, grown)
            break
        except WalkFailure as failure:
            last = failure
        check(time.monotonic() < deadline, f"the added binders never showed in the feeds: {last}")
        time.sleep(0.5)
    for item, item_id in before.ids.items():
        check_equal(after.ids.get(item), item_id, f"the id of {item!r} once binders were added")
    new_places = {p for p, _ in added}
    downloaded = download_all(reader, after, work, only=new_places)
    check_equal(downloaded, len(added), "added binders downloaded")
    return after, len(added)


def binder_places(description):
    """(place, binder) of every binder with pages, in library order."""
    for root in description["roots"]:
        for archive in root["archives"]:
            for cabinet in archive["cabinets"]:
                for binder in offered(cabinet):
                    yield (root["name"], archive["name"], cabinet["name"], binder["name"]), binder


class Server(browser_walk.Server):
    """The browser walk's server; the fixture writes its plan's first or grown state."""

    def write_library(self, grown=False):
        folder = self.windows_path(self.program_folder) if self.wine else self.program_folder
        command = self.fixture_command(["--plan", self.args.plan, "--program-folder", folder, "--port",
                                        str(self.port), "--password", PASSWORD] + (["--grown"] if grown else []))
        result = subprocess.run(command, capture_output=True, env=self.env, check=False, timeout=600)
        check(result.returncode == 0,
              f"the fixture failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        self.registered = True
        text = result.stdout.decode("utf-8")
        try:
            return json.loads(text[text.index("{"):])
        except ValueError as error:
            raise WalkFailure(f"the fixture's description is no JSON ({error}): {text!r}") from error


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manager", required=True, help="velmor-manager, or VelmorManager.exe with --wine-run")
    parser.add_argument("--pdftool", required=True, help="libpdftool.so, or pdftool.dll with --wine-run")
    parser.add_argument("--fixture", required=True, help="velmor_browser_library (.exe with --wine-run)")
    parser.add_argument("--plan", choices=("reader", "awkward"), default="reader")
    parser.add_argument("--wine-run", help="scripts/wine-run.sh: the server and the fixture run under wine")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--downloads", choices=("all", "sample"), default="all",
                        help="download every binder, or the first of each cabinet and those with non-ASCII names")
    args = parser.parse_args()

    missing = [name for name, there in (("python3-feedparser", feedparser is not None),
                                        ("pdftotext", shutil.which("pdftotext") is not None)) if not there]
    if missing:
        print("catalog walk skipped: missing " + ", ".join(missing) + " (run scripts/setup.sh)", flush=True)
        return SKIP

    work = tempfile.mkdtemp(prefix="velmor-opds-walk-")
    server = Server(args, work)
    try:
        description = server.write_library()
        server.start()
        reader = Reader(server)
        log(f"server on port {server.port}, library {args.plan!r}")

        walk = walk_catalog(reader, description)
        log(f"walk: {reader.feeds} feeds, {len(walk.binders)} binders, each once")
        downloaded = download_all(reader, walk, work, only=sampled(walk) if args.downloads == "sample" else None)
        log(f"walk: {downloaded} acquisition links downloaded, each PDF with its binder's pages")

        template = search_template(reader)
        queries = SEARCHES[args.plan] or [typed(b["name"]) for b in
                                          description["roots"][0]["archives"][0]["cabinets"][0]["binders"]]
        found = [search(reader, walk, template, query) for query in queries]
        log(f"search: {len(queries)} queries found {found} binders, as their names and titles say")

        after, added = grow(server, reader, walk, work)
        log(f"grown: {added} binders added; the {len(walk.ids)} items met before keep their ids")

        if server.process.poll() is not None:
            raise WalkFailure(f"the server ended during the walk ({server.process.returncode})")
        if not server.wine:
            reports = [line for line in server.errors if "Sanitizer" in line]
            check(not reports, "the server reported:\n" + "".join(reports))
        log("catalog walk passed")
        return 0
    except WalkFailure as failure:
        print(f"catalog walk FAILED: {failure}", file=sys.stderr, flush=True)
        if server.errors:
            print("server's standard error:\n" + "".join(server.errors[-30:]), file=sys.stderr, flush=True)
        return 1
    finally:
        server.stop()
        if args.keep:
            print(f"kept {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
