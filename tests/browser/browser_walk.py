#!/usr/bin/python3
"""The browser front, walked by a real browser.

Headless Chromium, driven by Selenium, logs in to a running server and clicks
its way from the library's home page down to a cabinet, downloads a binder
and compares the saved file's pages with the binder's page files (each page
PDF of the generated library shows "binder <name> page <n>") and with the
client protocol's download of the same binder. It searches, and downloads
from the results. With the hostile library it checks that every name full of
markup shows as text on every page, that nothing of it became an element,
and that every binder's link downloads that binder.

The library comes from velmor_browser_library, which also writes the
server's Velmor.INI. The server is velmor-manager natively, or the desktop
program VelmorManager.exe under wine (--wine-run); it is ended at the end,
also on failure.

Exit status: 0 when everything held, 1 on the first failure (with a message
saying what was expected and what came), 77 when the browser or Selenium is
missing (the test is then skipped; scripts/setup.sh installs them).
"""

import argparse
import base64
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import http.client as http_client
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# How long anything may take to happen before it counts as not happening:
# generous, since the machine may be busy with builds, and wine starts slowly.
PATIENCE = 90
PASSWORD = "walk-pass:ワード"
REALM_CHALLENGE = 'Basic realm="VelmorManager", charset="UTF-8"'
KEY = re.compile(r"^[0-9a-f]{32}$")

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None


class WalkFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise WalkFailure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise WalkFailure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(condition, what, timeout=PATIENCE):
    """Polls condition until it returns something true; fails naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WalkFailure(f"gave up waiting for {what}")
        time.sleep(0.1)


def log(text):
    print(text, flush=True)


# --- the pieces of the contract that the checks compute ----------------------

def file_stem(name):
    """A binder's name as a saved file's name, without ".pdf"."""
    if name.lower().endswith(".pdf"):
        name = name[:-4]
    stem = "".join("_" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c in "/\\" else c for c in name)
    return stem or "binder"


def ascii_fallback(stem):
    out = "".join("_" if ord(c) < 0x20 or ord(c) > 0x7E or c in '"\\/%' else c for c in stem)
    return out if any(c.isascii() and c.isalnum() for c in out) else "binder"


def page_count_text(count, english):
    if english:
        return f"{count} page" if count == 1 else f"{count} pages"
    return f"{count} ページ"


def pdf_page_texts(path):
    """The text of each page, one entry per page, blanks squeezed."""
    # The sample pages' one line of text may run past the page's right edge;
    # a crop area larger than any page keeps all of it.
    result = subprocess.run(["pdftotext", "-enc", "UTF-8", "-x", "-2000", "-y", "-2000", "-W", "8000", "-H", "8000",
                             path, "-"], capture_output=True, check=False)
    check(result.returncode == 0, f"pdftotext cannot read {path}: {result.stderr.decode(errors='replace')}")
    pages = result.stdout.decode("utf-8").split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return [" ".join(page.split()) for page in pages]


def pdf_page_texts_of_bytes(data, folder, name):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(data)
    return pdf_page_texts(path)


# --- the library as the fixture describes it ---------------------------------

def binders_of(description):
    """(root, archive, cabinet, binder) for every binder, in library order."""
    for root in description["roots"]:
        for archive in root["archives"]:
            for cabinet in archive["cabinets"]:
                for binder in cabinet["binders"]:
                    yield root, archive, cabinet, binder


def expected_pages(binder):
    # pdftotext squeezes nothing inside a line but runs of blanks.
    return [" ".join(text.split()) for text in binder["pages"]]


# --- the server ---------------------------------------------------------------

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts_connections(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


class Server:
    """velmor-manager in its program folder, or VelmorManager.exe under wine."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.program_folder = os.path.join(work, "program")
        os.makedirs(self.program_folder)
        self.env = dict(os.environ)
        self.wine = bool(args.wine_run)
        if not self.wine:
            # The registry stand-in and the password's protection key of a
            # user of its own, read by the fixture and the server alike.
            self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
            self.env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
            os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.port = free_port()
        self.process = None
        self.lines = queue.Queue()
        self.errors = []
        self.registered = False

    def windows_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def fixture_command(self, extra):
        if self.wine:
            return [self.args.wine_run, self.args.fixture] + extra
        return [self.args.fixture] + extra

    def write_library(self):
        folder = self.windows_path(self.program_folder) if self.wine else self.program_folder
        command = self.fixture_command(["--plan", self.args.plan, "--program-folder", folder, "--port",
                                        str(self.port), "--password", PASSWORD])
        result = subprocess.run(command, capture_output=True, env=self.env, check=False, timeout=600)
        check(result.returncode == 0,
              f"the fixture failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        self.registered = True
        text = result.stdout.decode("utf-8")
        try:
            return json.loads(text[text.index("{"):])
        except ValueError as error:
            raise WalkFailure(f"the fixture's description is no JSON ({error}): {text!r}") from error

    def start(self):
        if self.wine:
            shutil.copy(self.args.manager, os.path.join(self.program_folder, "VelmorManager.exe"))
            shutil.copy(self.args.pdftool, os.path.join(self.program_folder, "pdftool.dll"))
            # The desktop program says nothing on standard error: it is
            # ready once its port takes connections.
            self.process = subprocess.Popen(
                [self.args.wine_run, os.path.join(self.program_folder, "VelmorManager.exe")],
                cwd=self.program_folder, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: accepts_connections(self.port) or self.process.poll() is not None,
                       "VelmorManager.exe to listen", timeout=3 * PATIENCE)
            check(self.process.poll() is None, f"VelmorManager.exe ended with {self.process.returncode}")
            return
        manager = os.path.join(self.program_folder, "velmor-manager")
        shutil.copy(self.args.manager, manager)
        shutil.copy(self.args.pdftool, os.path.join(self.program_folder, "libpdftool.so"))
        self.process = subprocess.Popen([manager], cwd=self.program_folder, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read_errors, daemon=True).start()
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise WalkFailure("velmor-manager never said it was listening:\n" + "".join(self.errors))
            if line is None:
                raise WalkFailure(f"velmor-manager ended ({self.process.wait()}):\n" + "".join(self.errors))
            if "listening on" in line:
                return

    def _read_errors(self):
        for raw in self.process.stderr:
            line = raw.decode("utf-8", errors="replace")
            self.errors.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.wine and self.registered:
            # The prefix is shared with the desktop program's other tests,
            # which expect no library registered there.
            subprocess.run(self.fixture_command(["--unregister"]), env=self.env, capture_output=True, check=False,
                           timeout=600)

    def base(self):
        return f"http://127.0.0.1:{self.port}"


# --- HTTP without the browser ----------------------------------------------------

def basic_authorization(password):
    return "Basic " + base64.b64encode(("anyone:" + password).encode("utf-8")).decode("ascii")


def http(server, method, path, password=None, headers=None):
    """(status, headers, body) of one request; errors are answers too."""
    request = urllib.request.Request(server.base() + path, method=method, headers=dict(headers or {}))
    if password is not None:
        request.add_header("Authorization", basic_authorization(password))
    try:
        with urllib.request.urlopen(request, timeout=PATIENCE) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as answer:
        return answer.code, answer.headers, answer.read()


def check_login_required(server):
    for method in ("GET", "HEAD"):
        status, headers, _ = http(server, method, "/")
        check_equal(status, 401, f"{method} / without a password: status")
        check_equal(headers.get("WWW-Authenticate"), REALM_CHALLENGE, f"{method} / without a password: challenge")
    status, headers, _ = http(server, "GET", "/", password=PASSWORD + "x")
    check_equal(status, 401, "GET / with a wrong password: status")
    check_equal(headers.get("WWW-Authenticate"), REALM_CHALLENGE, "GET / with a wrong password: challenge")
    status, _, body = http(server, "GET", "/", password=PASSWORD)
    check_equal(status, 200, "GET / with the password: status")
    check("<html" in body.decode("utf-8"), "GET / with the password: no page came")


def http_from(server, source, method, path, password):
    """(status, headers) of one request sent from another loopback address."""
    connection = http_client.HTTPConnection("127.0.0.1", server.port, timeout=PATIENCE, source_address=(source, 0))
    try:
        connection.request(method, path, headers={"Authorization": basic_authorization(password)})
        answer = connection.getresponse()
        answer.read()
        return answer.status, answer.headers
    finally:
        connection.close()


def check_guessing_blocks_only_its_address(server):
    """Wrong passwords in a row refuse the address that sent them, and no other."""
    guesser = "127.0.0.2"
    statuses = [http_from(server, guesser, "GET", "/", PASSWORD + str(i))[0] for i in range(5)]
    check_equal(statuses, [401, 401, 401, 401, 429], "five wrong passwords from one address")
    status, headers = http_from(server, guesser, "GET", "/", PASSWORD)
    check_equal(status, 429, "the right password from the refused address")
    check(headers.get("Retry-After", "").isdigit(), "a refusal without Retry-After")
    status, _, _ = http(server, "GET", "/", password=PASSWORD)
    check_equal(status, 200, "the right password from another address while one is refused")


def saved_name(binder):
    """The name a download is saved under: the binder's name, as the pages and the link show it."""
    return file_stem(binder["name"]) + ".pdf"


def check_download_answer(server, path, binder, folder, label):
    """GET and HEAD of a binder's download: a PDF of its pages, named after the binder."""
    status, headers, body = http(server, "HEAD", path, password=PASSWORD)
    check_equal(status, 200, f"HEAD {path} ({label}): status")
    check_equal(headers.get_content_type(), "application/pdf", f"HEAD {path} ({label}): Content-Type")
    check_equal(body, b"", f"HEAD {path} ({label}): body")
    head_disposition = headers.get("Content-Disposition")
    status, headers, body = http(server, "GET", path, password=PASSWORD)
    check_equal(status, 200, f"GET {path} ({label}): status")
    check_equal(headers.get_content_type(), "application/pdf", f"GET {path} ({label}): Content-Type")
    disposition = headers.get("Content-Disposition")
    check_equal(head_disposition, disposition, f"HEAD and GET {path} ({label}): Content-Disposition")
    stem = saved_name(binder)[:-len(".pdf")]
    expected = (f'attachment; filename="{ascii_fallback(stem)}.pdf"; '
                f"filename*=UTF-8''{urllib.parse.quote(stem, safe='')}.pdf")
    check_equal(disposition, expected, f"GET {path} ({label}): Content-Disposition")
    check_equal(int(headers.get("Content-Length", "-1")), len(body), f"GET {path} ({label}): Content-Length")
    texts = pdf_page_texts_of_bytes(body, folder, "answer.pdf")
    check_equal(texts, expected_pages(binder), f"GET {path} ({label}): the PDF's pages")
    return texts


# --- the client protocol's download of the same binder ----------------------

def client_download_texts(server, client, root, archive, cabinet, binder, folder):
    catalog = subprocess.run([client, "--port", str(server.port), "catalog", "browserwalk"], capture_output=True,
                             check=False, timeout=PATIENCE * 2)
    check(catalog.returncode == 0, f"velmor-client catalog failed: {catalog.stderr.decode(errors='replace')}")
    binder_id = None
    place = []
    for line in catalog.stdout.decode("utf-8").splitlines():
        depth = len(line) - len(line.lstrip(" "))
        text = line.strip()
        if depth == 0:
            place = [text]
        elif depth == 2:
            place = place[:1] + [text]
        elif depth == 4:
            place = place[:2] + [re.sub(r"^\[\d+\] ", "", text)]
        elif depth == 6:
            found = re.match(r"^#(-?\d+) (.*): (.*)$", text)
            if found and found.group(2) == binder["name"] and place == [root["name"], archive["name"], cabinet["name"]]:
                binder_id = found.group(1)
    check(binder_id is not None, f"the client's catalog lists no {binder['name']!r}:\n{catalog.stdout.decode()}")
    output = os.path.join(folder, "client.pdf")
    download = subprocess.run([client, "--port", str(server.port), "download", binder_id, "browserwalk", "-o", output],
                              capture_output=True, check=False, timeout=PATIENCE * 2)
    check(download.returncode == 0, f"velmor-client download failed: {download.stderr.decode(errors='replace')}")
    return pdf_page_texts(output)


# --- the browser ----------------------------------------------------------------

class Browser:
    def __init__(self, work, english):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        options.add_argument("--headless=new")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_argument("--disable-dev-shm-usage")
        language = "en-US,en" if english else "ja,en-US;q=0.5"
        options.add_argument("--lang=" + ("en-US" if english else "ja"))
        self.download_root = os.path.join(work, "downloads-en" if english else "downloads")
        os.makedirs(self.download_root)
        options.add_experimental_option("prefs", {
            "intl.accept_languages": language,
            "download.default_directory": self.download_root,
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        })
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(PATIENCE)
        # Every page gets, before its own content, dialogs that only record
        # what they were asked to show: a script smuggled in through a name
        # is caught whether or not it would have opened a dialog. (The
        # DevTools protocol's scripts run whatever the page's policy says.)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__velmorDialogs = [];
            for (const name of ['alert', 'confirm', 'prompt']) {
              window[name] = (text) => { window.__velmorDialogs.push(name + ': ' + String(text)); };
            }"""})
        self.downloads = 0

    def quit(self):
        self.driver.quit()

    def get(self, url):
        self.driver.get(url)

    def click_and_wait(self, element):
        """Clicks a link and waits for the next page to replace this one."""
        self.act_and_wait(element.click)

    def act_and_wait(self, action):
        """Does what leaves the page, and waits for the next one to be loaded."""
        old = self.driver.find_element(By.TAG_NAME, "html")
        action()
        WebDriverWait(self.driver, PATIENCE).until(expected_conditions.staleness_of(old))
        WebDriverWait(self.driver, PATIENCE).until(
            lambda driver: driver.execute_script("return document.readyState") == "complete")

    def path(self):
        return urllib.parse.urlsplit(self.driver.current_url).path

    def texts(self, selector):
        return [element.text for element in self.driver.find_elements(By.CSS_SELECTOR, selector)]

    def lang(self):
        return self.driver.find_element(By.TAG_NAME, "html").get_attribute("lang")

    def item_links(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "main ul.items > li > a")

    def link_named(self, name, what):
        for link in self.item_links():
            if link.text == name:
                return link
        raise WalkFailure(f"{what}: no link shows {name!r}; the links show {[l.text for l in self.item_links()]!r}")

    def download(self, link, label):
        """Clicks a download link; the saved file's path once it is whole."""
        self.downloads += 1
        folder = os.path.join(self.download_root, str(self.downloads))
        os.makedirs(folder)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": folder})
        link.click()

        def finished():
            names = os.listdir(folder)
            done = [name for name in names if not name.endswith(".crdownload") and not name.startswith(".")]
            return done if done and len(done) == len(names) else None

        names = wait_until(finished, f"the download of {label} to finish")
        check_equal(len(names), 1, f"files saved by the download of {label}")
        return os.path.join(folder, names[0])

    def no_alert(self, where):
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
        except NoAlertPresentException:
            return
        raise WalkFailure(f"{where}: an alert ran: {text!r}")


def check_breadcrumb(browser, expected, where):
    """expected: (text, path or None for the page itself), from the home page down."""
    items = browser.driver.find_elements(By.CSS_SELECTOR, "nav.crumbs li")
    check_equal([item.text for item in items], [text for text, _ in expected], f"{where}: breadcrumb")
    for item, (text, path) in zip(items, expected):
        links = item.find_elements(By.TAG_NAME, "a")
        if path is None:
            check_equal(item.get_attribute("aria-current"), "page", f"{where}: breadcrumb's own step {text!r}")
            check_equal(len(links), 0, f"{where}: links in the breadcrumb's own step {text!r}")
        else:
            check_equal(len(links), 1, f"{where}: links in breadcrumb step {text!r}")
            check_equal(urllib.parse.urlsplit(links[0].get_attribute("href")).path, path,
                        f"{where}: breadcrumb step {text!r} leads to")


def check_page(browser, heading, where, english=False):
    check_equal(browser.lang(), "en" if english else "ja", f"{where}: <html lang>")
    check_equal(browser.driver.find_element(By.TAG_NAME, "h1").text, heading, f"{where}: heading")
    check_equal(browser.driver.title, f"{heading} - VelmorManager", f"{where}: title")
    check_equal(len(browser.driver.find_elements(By.CSS_SELECTOR, "form input[name=q]")), 1,
                f"{where}: search boxes")


def key_of(href, kind):
    parts = urllib.parse.urlsplit(href).path.split("/")
    check(len(parts) >= 3 and parts[1] == kind and KEY.match(parts[2]), f"{href!r} is no /{kind}/<key> link")
    return parts[2]


def check_binder_list(browser, cabinet, where, english=False):
    """The cabinet page's binders: names, titles, page counts, download links."""
    items = browser.driver.find_elements(By.CSS_SELECTOR, "main li.binder")
    check_equal([item.find_element(By.CSS_SELECTOR, ".name").text for item in items],
                [binder["name"] for binder in cabinet["binders"]], f"{where}: binder names")
    links = {}
    for item, binder in zip(items, cabinet["binders"]):
        label = f"{where}: binder {binder['name']!r}"
        titles = [title.text for title in item.find_elements(By.CSS_SELECTOR, ".title")]
        check_equal(titles, [] if binder["title"] in ("", binder["name"]) else [binder["title"]], f"{label}: title")
        check_equal(item.find_element(By.CSS_SELECTOR, ".meta").text,
                    page_count_text(binder["pageCount"], english), f"{label}: page count")
        link = item.find_element(By.CSS_SELECTOR, "a.dl")
        check(link.get_attribute("download") is not None, f"{label}: the download link has no download attribute")
        path = urllib.parse.urlsplit(link.get_attribute("href")).path
        segments = path.split("/")
        check(len(segments) == 4 and segments[1] == "b" and KEY.match(segments[2]), f"{label}: link {path!r}")
        check_equal(urllib.parse.unquote(segments[3]), file_stem(binder["name"]) + ".pdf", f"{label}: link's name")
        links[binder["name"]] = (link, path)
    return links


# --- the walks ----------------------------------------------------------------------

def walk_library(browser, server, description, work, client):
    """Home -> root -> archive -> cabinet by clicks, then the Japanese binder's download."""
    root = description["roots"][0]
    archive = next(a for a in root["archives"] if any(not b["name"].isascii()
                                                      for c in a["cabinets"] for b in c["binders"]))
    cabinet = next(c for c in archive["cabinets"] if any(not b["name"].isascii() for b in c["binders"]))
    binder = next(b for b in cabinet["binders"] if not b["name"].isascii())

    browser.get(f"http://anyone:{urllib.parse.quote(PASSWORD, safe='')}@127.0.0.1:{server.port}/")
    check_page(browser, "ライブラリ", "home")
    check_breadcrumb(browser, [("ライブラリ", None)], "home")
    check_equal([link.text for link in browser.item_links()], [r["name"] for r in description["roots"]],
                "home: roots")
    browser.no_alert("home")

    browser.click_and_wait(browser.link_named(root["name"], "home"))
    root_path = browser.path()
    key_of(root_path, "r")
    check_page(browser, root["name"], "root page")
    check_breadcrumb(browser, [("ライブラリ", "/"), (root["name"], None)], "root page")
    check_equal([link.text for link in browser.item_links()], [a["name"] for a in root["archives"]],
                "root page: archives")

    browser.click_and_wait(browser.link_named(archive["name"], "root page"))
    archive_path = browser.path()
    key_of(archive_path, "a")
    check_page(browser, archive["name"], "archive page")
    check_breadcrumb(browser, [("ライブラリ", "/"), (root["name"], root_path), (archive["name"], None)],
                     "archive page")
    check_equal([link.text for link in browser.item_links()], [c["name"] for c in archive["cabinets"]],
                "archive page: cabinets")
    cabinet_href = browser.link_named(cabinet["name"], "archive page").get_attribute("href")

    browser.click_and_wait(browser.link_named(cabinet["name"], "archive page"))
    cabinet_path = browser.path()
    check_equal(cabinet_path, urllib.parse.urlsplit(cabinet_href).path, "cabinet page: address")
    key_of(cabinet_path, "c")
    check_page(browser, cabinet["name"], "cabinet page")
    check_breadcrumb(browser, [("ライブラリ", "/"), (root["name"], root_path), (archive["name"], archive_path),
                               (cabinet["name"], None)], "cabinet page")
    links = check_binder_list(browser, cabinet, "cabinet page")
    link, download_path = links[binder["name"]]
    cabinet_downloads = [(other, links[other["name"]][1]) for other in cabinet["binders"]]

    saved = browser.download(link, binder["name"])
    check_equal(os.path.basename(saved), saved_name(binder), "the saved file's name")
    browser_texts = pdf_page_texts(saved)
    check_equal(browser_texts, expected_pages(binder), "the browser's download: pages")
    log(f"walk: downloaded {os.path.basename(saved)!r} with {len(browser_texts)} pages")
    check_download_answer(server, download_path, binder, work, "the walk's binder")
    if client:
        client_texts = client_download_texts(server, client, root, archive, cabinet, binder, work)
        check_equal(client_texts, browser_texts, "the client protocol's download against the browser's: pages")
        log("walk: the client protocol's download has the same pages")

    # The crumbs lead back up.
    browser.click_and_wait(browser.driver.find_element(
        By.CSS_SELECTOR, f"nav.crumbs a[href='{archive_path}']"))
    check_equal(browser.path(), archive_path, "the archive's crumb leads to")
    check_page(browser, archive["name"], "archive page, through the crumb")
    return root, archive, cabinet, binder, download_path, cabinet_path, cabinet_downloads


def search(browser, query):
    box = browser.driver.find_element(By.CSS_SELECTOR, "form input[name=q]")
    box.clear()
    box.send_keys(query)
    browser.act_and_wait(lambda: box.send_keys(Keys.ENTER))
    check_equal(browser.path(), "/search", f"search for {query!r}: address")
    query_string = urllib.parse.parse_qs(urllib.parse.urlsplit(browser.driver.current_url).query)
    check_equal(query_string.get("q"), [query], f"search for {query!r}: the query sent")
    check_equal(browser.driver.find_element(By.CSS_SELECTOR, "form input[name=q]").get_attribute("value"), query,
                f"search for {query!r}: the search box afterwards")
    check_breadcrumb(browser, [("ライブラリ", "/"), ("検索", None)], f"search for {query!r}")


def walk_search(browser, server, description, found):
    root, archive, cabinet, binder, download_path, cabinet_path, _ = found
    # The first characters of the name.
    prefix = binder["name"][:3]
    search(browser, prefix)
    items = browser.driver.find_elements(By.CSS_SELECTOR, "main li.binder")
    matching = [item for item in items if item.find_element(By.CSS_SELECTOR, ".name").text == binder["name"]]
    check_equal(len(matching), 1, f"search for {prefix!r}: results showing {binder['name']!r}")
    item = matching[0]
    place = item.find_element(By.CSS_SELECTOR, "a.place")
    check_equal(urllib.parse.urlsplit(place.get_attribute("href")).path, cabinet_path,
                f"search for {prefix!r}: the binder's place leads to")
    check_equal(place.text, " › ".join([root["name"], archive["name"], cabinet["name"]]),
                f"search for {prefix!r}: the binder's place")
    link = item.find_element(By.CSS_SELECTOR, "a.dl")
    check_equal(urllib.parse.urlsplit(link.get_attribute("href")).path, download_path,
                f"search for {prefix!r}: the download link against the cabinet page's")
    saved = browser.download(link, binder["name"] + " from the search")
    check_equal(os.path.basename(saved), saved_name(binder), "the search's download: file name")
    check_equal(pdf_page_texts(saved), expected_pages(binder), "the search's download: pages")
    log(f"search: {prefix!r} found the binder and downloaded it")

    # A word of the title only finds the binder too.
    title_words = [word for word in binder["title"].split() if word not in binder["name"]]
    if title_words:
        search(browser, title_words[-1])
        check(binder["name"] in browser.texts("main li.binder .name"),
              f"search for the title's word {title_words[-1]!r}: {binder['name']!r} not among the results")

    # A cabinet's name finds the cabinet, linked as the archive page links it.
    other = next(c for _, a, c, _ in binders_of(description) if c is not cabinet)
    search(browser, other["name"])
    links = [link for link in browser.driver.find_elements(By.CSS_SELECTOR, "main a")
             if link.text.split("\n")[0] == other["name"] and "/c/" in link.get_attribute("href")]
    check(links, f"search for the cabinet {other['name']!r}: no link to it among the results")
    browser.click_and_wait(links[0])
    check_page(browser, other["name"], "the cabinet found by the search")

    # Nothing matches: the page says so, with no results.
    search(browser, "zzqx-nothing")
    check_equal(browser.texts("main li.binder"), [], "search for nothing: binders")


def walk_english(work, server, description):
    browser = Browser(work, english=True)
    try:
        browser.get(f"http://anyone:{urllib.parse.quote(PASSWORD, safe='')}@127.0.0.1:{server.port}/")
        check_page(browser, "Library", "English home", english=True)
        check_breadcrumb(browser, [("Library", None)], "English home")
        root = description["roots"][0]
        archive = root["archives"][0]
        cabinet = archive["cabinets"][0]
        browser.click_and_wait(browser.link_named(root["name"], "English home"))
        browser.click_and_wait(browser.link_named(archive["name"], "English root page"))
        browser.click_and_wait(browser.link_named(cabinet["name"], "English archive page"))
        check_page(browser, cabinet["name"], "English cabinet page", english=True)
        check_binder_list(browser, cabinet, "English cabinet page", english=True)
        check_equal(browser.texts("main a.dl")[:1], ["Download"], "English cabinet page: download link")
        log("English: the pages are in English")
    finally:
        browser.quit()


FORBIDDEN_ELEMENTS = ("img", "script", "svg", "b", "i", "iframe", "object", "embed")


def check_nothing_injected(browser, where):
    browser.no_alert(where)
    for tag in FORBIDDEN_ELEMENTS:
        found = browser.driver.find_elements(By.TAG_NAME, tag)
        check_equal(len(found), 0, f"{where}: <{tag}> elements")
    check_equal(browser.driver.execute_script("return window.__velmorDialogs"), [],
                f"{where}: dialogs that a script asked for")


def walk_hostile(browser, server, description, work, client):
    """Every page of the library, every name as text, every binder's link to its download."""
    browser.get(f"http://anyone:{urllib.parse.quote(PASSWORD, safe='')}@127.0.0.1:{server.port}/")
    check_page(browser, "ライブラリ", "home")
    check_nothing_injected(browser, "home")
    checked = 0
    for r, root in enumerate(description["roots"]):
        browser.get(f"http://127.0.0.1:{server.port}/")
        browser.click_and_wait(browser.link_named(root["name"], "home"))
        root_path = browser.path()
        check_page(browser, root["name"], f"root {r + 1}")
        check_nothing_injected(browser, f"root {r + 1}")
        check_equal([link.text for link in browser.item_links()], [a["name"] for a in root["archives"]],
                    f"root {r + 1}: archives")
        for archive in root["archives"]:
            browser.get(f"http://127.0.0.1:{server.port}{root_path}")
            browser.click_and_wait(browser.link_named(archive["name"], f"root {r + 1}"))
            archive_path = browser.path()
            where = f"archive {archive['name']!r}"
            check_page(browser, archive["name"], where)
            check_nothing_injected(browser, where)
            check_breadcrumb(browser, [("ライブラリ", "/"), (root["name"], root_path), (archive["name"], None)], where)
            check_equal([link.text for link in browser.item_links()], [c["name"] for c in archive["cabinets"]],
                        f"{where}: cabinets")
            for cabinet in archive["cabinets"]:
                browser.get(f"http://127.0.0.1:{server.port}{archive_path}")
                browser.click_and_wait(browser.link_named(cabinet["name"], where))
                key_of(browser.path(), "c")
                here = f"cabinet {cabinet['name']!r}"
                check_page(browser, cabinet["name"], here)
                check_nothing_injected(browser, here)
                check_breadcrumb(browser, [("ライブラリ", "/"), (root["name"], root_path),
                                           (archive["name"], archive_path), (cabinet["name"], None)], here)
                links = check_binder_list(browser, cabinet, here)
                for binder in cabinet["binders"]:
                    _, path = links[binder["name"]]
                    check_download_answer(server, path, binder, work, f"{here}, binder {binder['name']!r}")
                    checked += 1
    total = sum(1 for _ in binders_of(description))
    check_equal(checked, total, "binders whose downloads were checked")
    log(f"hostile: every page shows the names as text; {checked} binder links download their binders")

    # One binder through the browser, saved: the browser may change the name
    # it saves under, the pages are the binder's.
    root, archive, cabinet, binder = next(binders_of(description))
    browser.get(f"http://127.0.0.1:{server.port}/")
    browser.click_and_wait(browser.link_named(root["name"], "home"))
    browser.click_and_wait(browser.link_named(archive["name"], "root page"))
    browser.click_and_wait(browser.link_named(cabinet["name"], "archive page"))
    links = check_binder_list(browser, cabinet, "cabinet page")
    saved = browser.download(links[binder["name"]][0], binder["name"])
    browser_texts = pdf_page_texts(saved)
    check_equal(browser_texts, expected_pages(binder), "the browser's download of a hostile binder: pages")
    if client:
        client_texts = client_download_texts(server, client, root, archive, cabinet, binder, work)
        check_equal(client_texts, browser_texts, "the client protocol's download against the browser's: pages")

    # The names as search words: shown back as text, found, nothing injected.
    for _, _, cabinet, binder in binders_of(description):
        search(browser, binder["name"])
        where = f"search for {binder['name']!r}"
        check_nothing_injected(browser, where)
        check(binder["name"] in browser.texts("main li.binder .name"), f"{where}: the binder is not among the results")
        check_equal(browser.driver.find_element(By.TAG_NAME, "h1").text, f"「{binder['name']}」の検索結果",
                    f"{where}: heading")
    log("hostile: the names as search words come back as text")


def browser_available():
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.path.exists(path)]
    if webdriver is None:
        missing.append("python3-selenium")
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manager", required=True, help="velmor-manager, or VelmorManager.exe with --wine-run")
    parser.add_argument("--pdftool", required=True, help="libpdftool.so, or pdftool.dll with --wine-run")
    parser.add_argument("--fixture", required=True, help="velmor_browser_library (.exe with --wine-run)")
    parser.add_argument("--client", help="velmor-client, to compare its download with the browser's")
    parser.add_argument("--plan", choices=("walk", "hostile"), default="walk")
    parser.add_argument("--wine-run", help="scripts/wine-run.sh: the server and the fixture run under wine")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    missing = browser_available()
    if missing:
        print("browser walk skipped: missing " + ", ".join(missing) + " (run scripts/setup.sh)", flush=True)
        return SKIP

    if shutil.which("pdftotext") is None:
        print("browser walk FAILED: pdftotext is missing (poppler-utils; run scripts/setup.sh)", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="velmor-browser-")
    server = Server(args, work)
    browser = None
    try:
        description = server.write_library()
        server.start()
        log(f"server on port {server.port}, library {args.plan!r}")
        check_login_required(server)
        check_guessing_blocks_only_its_address(server)
        browser = Browser(work, english=False)
        # Without the password the browser gets the challenge and shows
        # nothing of the library.
        browser.get(server.base() + "/")
        check(description["roots"][0]["name"] not in browser.driver.page_source,
              "without the password the browser shows the library")
        # Logging in: the password in the address. Chromium takes the user
        # and password of a top-level navigation for the challenge, and
        # keeps them for the server's realm, so the links clicked afterwards
        # and the downloads they start are sent with them, as a person's
        # browser does after its login dialog (which headless Chromium
        # cannot show). An Authorization header set through the DevTools
        # protocol would skip the challenge altogether.
        if args.plan == "walk":
            found = walk_library(browser, server, description, work, args.client)
            walk_search(browser, server, description, found)
            if not server.wine:
                walk_english(work, server, description)
            # Every binder's link on the walked cabinet's page downloads that
            # binder, under its name (titled or not).
            for binder, path in found[-1]:
                check_download_answer(server, path, binder, work, f"cabinet page, binder {binder['name']!r}")
            log(f"walk: the cabinet's {len(found[-1])} download links answer with their binders")
        else:
            walk_hostile(browser, server, description, work, args.client)
        if server.process.poll() is not None:
            raise WalkFailure(f"the server ended during the walk ({server.process.returncode})")
        if not server.wine:
            reports = [line for line in server.errors if "Sanitizer" in line]
            check(not reports, "the server reported:\n" + "".join(reports))
        log("browser walk passed")
        return 0
    except WalkFailure as failure:
        print(f"browser walk FAILED: {failure}", file=sys.stderr, flush=True)
        if server.errors:
            print("server's standard error:\n" + "".join(server.errors[-30:]), file=sys.stderr, flush=True)
        return 1
    finally:
        if browser is not None:
            browser.quit()
        server.stop()
        if args.keep:
            print(f"kept {work}", flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
