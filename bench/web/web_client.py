#!/usr/bin/env python3
"""The client side of the browser-front benchmark (bench/web/run.sh starts the servers).

  first-page PORT        GET / until it answers 200; prints the first request's
                         time (the first catalog is built while it waits) and
                         the wait in all
  links PORT             walks home, root, archive and cabinet pages; prints
                         "cabinet PATH BINDER_LINKS" for every cabinet and
                         "download PATH" for the first binder's download link
  pages PORT CABINET     times the home page, the cabinet page and two
                         searches (one matching many binders, one few), and
                         the catalog feeds of the same: the cabinet's (and
                         its second page when it has one) and a search,
                         taking turns, each on a new connection
  crowd PORT PATH...     N connections at once from several loopback
                         addresses, each GETting one of the pages, while a
                         client-protocol connection from 127.0.0.1 sends
                         "Test" over and over (probe, in a process of its
                         own so that this one's work never delays it)
  probe PORT OUT         that "Test" connection: one line per answer in OUT,
                         "SENT_MONOTONIC LATENCY_MS", until its standard
                         input closes

Standard library only; every socket operation has a deadline.
"""

import argparse
import http.client
import math
import os
import re
import selectors
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse

HOST = "127.0.0.1"
# Linux: bind() of a source address leaves the port to connect().
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def now():
    return time.monotonic()


def say(text):
    print(text, flush=True)


def nearest_rank(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def get(port, path, timeout=120.0):
    """One GET on a new connection: (status, body, seconds)."""
    start = now()
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        connection.request("GET", path, headers={"Accept-Language": "ja"})
        response = connection.getresponse()
        body = response.read()
        return response.status, body, now() - start
    finally:
        connection.close()


def links(body, prefix):
    return re.findall(r'href="(/%s/[^"]*)"' % prefix, body.decode("utf-8", "replace"))


# ---- first-page ---------------------------------------------------------------


def first_page(args):
    start = now()
    first = None
    while now() - start < args.timeout:
        try:
            status, _, seconds = get(args.port, "/", timeout=max(1.0, args.timeout - (now() - start)))
        except OSError:
            time.sleep(0.05)
            continue
        if first is None:
            first = (status, seconds)
        if status == 200:
            say("first request %d in %.3f s; 200 after %.3f s in all" % (first[0], first[1], now() - start))
            return 0
        time.sleep(0.05)
    say("no 200 from / within %.0f s" % args.timeout)
    return 1


# ---- links --------------------------------------------------------------------


def walk_links(args):
    def page(path):
        status, body, _ = get(args.port, path)
        if status != 200:
            raise SystemExit("%s answered %d" % (path, status))
        return body

    download = None
    for root in links(page("/"), "r"):
        for archive in links(page(root), "a"):
            for cabinet in links(page(archive), "c"):
                binders = links(page(cabinet), "b")
                say("cabinet %s %d" % (cabinet, len(binders)))
                if download is None and binders:
                    download = binders[0]
    if download is None:
        raise SystemExit("no download link anywhere")
    say("download %s" % download)
    return 0


# ---- pages --------------------------------------------------------------------


def search_path(text):
    return "/search?q=" + urllib.parse.quote(text)


def acquisitions(body):
    """The binders a catalog feed offers: its acquisition links."""
    return len(re.findall(r'rel="http://opds-spec.org/acquisition"', body.decode("utf-8", "replace")))


def opds_kinds(args):
    """The catalog feeds beside the pages: the cabinet's feed, its second page
    when its first links a next one, and the many binders' search."""
    feed = "/opds" + args.cabinet
    kinds = [("opds cabinet", feed, acquisitions)]
    status, body, _ = get(args.port, feed)
    if status != 200:
        raise SystemExit("%s answered %d" % (feed, status))
    if 'rel="next"' in body.decode("utf-8", "replace"):
        kinds.append(("opds cabinet page 2", feed + "?page=2", acquisitions))
    kinds.append(("opds search (%s)" % args.many, "/opds" + search_path(args.many), acquisitions))
    return kinds


def time_pages(args):
    def binder_links(body):
        return len(links(body, "b"))

    kinds = [
        ("home", "/", None),
        ("cabinet", args.cabinet, binder_links),
        ("search many (%s)" % args.many, search_path(args.many), binder_links),
        ("search few (%s)" % args.few, search_path(args.few), binder_links),
    ] + opds_kinds(args)
    times = {name: [] for name, _, _ in kinds}
    sizes, counts, failures = {}, {}, 0
    for _ in range(args.requests):
        for name, path, count in kinds:
            status, body, seconds = get(args.port, path)
            if status != 200:
                failures += 1
                say("  %s: %s answered %d" % (name, path, status))
                continue
            times[name].append(seconds * 1000)
            sizes[name] = len(body)
            if count:
                counts[name] = count(body)
    say("  %-26s %9s %9s %9s %9s %s" % ("page", "median ms", "p95 ms", "max ms", "bytes", "binder links"))
    for name, _, _ in kinds:
        values = times[name]
        if not values:
            continue
        say("  %-26s %9.2f %9.2f %9.2f %9d %s" % (name, statistics.median(values), nearest_rank(values, 0.95),
                                                   max(values), sizes[name], counts.get(name, "-")))
    say("  (%d requests of each, taking turns, each on a new connection; %d not 200)" % (args.requests, failures))
    return 1 if failures else 0


# ---- probe --------------------------------------------------------------------


def probe(args):
    """Sends "Test<n>" and waits for "ECHO:<n>", again and again, until stdin closes."""
    s = socket.create_connection((HOST, args.port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    out = open(args.out, "w")
    stop = selectors.DefaultSelector()
    stop.register(sys.stdin, selectors.EVENT_READ)
    n = 0
    say("ready")
    while True:
        tag = str(n).encode()
        sent = now()
        s.sendall(b"Test" + tag)
        data = b""
        while not data.endswith(b"ECHO:" + tag):
            chunk = s.recv(4096)
            if not chunk:
                out.write("closed\n")
                return 1
            data += chunk
        latency = (now() - sent) * 1000
        out.write("%.6f %.3f\n" % (sent, latency))
        out.flush()
        n += 1
        # The next one after the interval: the server paces one connection's
        # replies, and what is timed is the wait, not that pacing.
        if stop.select(timeout=args.interval):
            if not sys.stdin.buffer.read1(4096):
                return 0


# ---- crowd --------------------------------------------------------------------


class Browser:
    def __init__(self, index, source, path):
        self.index = index
        self.source = source
        self.path = path
        self.sock = None
        self.connected = False
        self.request = b""
        self.sent = 0
        self.data = bytearray()
        self.done = None
        self.error = None


def parse_answer(data):
    """(status, body length as promised, body length received) of a whole answer."""
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    return status, length, len(body)


def crowd_round(args, paths):
    selector = selectors.DefaultSelector()
    browsers = []
    opened = now()
    for i in range(args.connections):
        source = "127.0.0.%d" % (2 + i % args.sources)
        b = Browser(i, source, paths[i % len(paths)])
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        s.bind((source, 0))
        s.setblocking(False)
        s.connect_ex((HOST, args.port))
        b.sock = s
        b.request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nAccept-Language: ja\r\nConnection: close\r\n\r\n" %
                     (b.path, HOST, args.port)).encode()
        browsers.append(b)
        selector.register(s, selectors.EVENT_WRITE, b)
    deadline = now() + args.timeout
    # All connected first, then every request at once.
    waiting = len(browsers)
    while waiting and now() < deadline:
        for key, _ in selector.select(timeout=1.0):
            b = key.data
            err = b.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                b.error = os.strerror(err)
                b.done = now()
            else:
                b.connected = True
            selector.unregister(b.sock)
            waiting -= 1
    open_browsers = [b for b in browsers if b.connected]
    start = now()
    for b in open_browsers:
        try:
            b.sent = b.sock.send(b.request)
        except OSError as error:
            b.error, b.done = str(error), now()
            continue
        selector.register(b.sock, selectors.EVENT_READ | (selectors.EVENT_WRITE if b.sent < len(b.request) else 0), b)
    pending = sum(1 for b in open_browsers if b.done is None)
    while pending and now() < deadline:
        for key, events in selector.select(timeout=1.0):
            b = key.data
            if events & selectors.EVENT_WRITE and b.sent < len(b.request):
                b.sent += b.sock.send(b.request[b.sent:])
                if b.sent == len(b.request):
                    selector.modify(b.sock, selectors.EVENT_READ, b)
                continue
            try:
                chunk = b.sock.recv(262144)
            except ConnectionResetError as error:
                chunk, b.error = b"", str(error)
            if chunk:
                b.data += chunk
                continue
            b.done = now()
            selector.unregister(b.sock)
            pending -= 1
    end = now()
    ok, answers, times = 0, {}, []
    for b in browsers:
        b.sock.close()
        if b.done is None:
            answers["no answer in time"] = answers.get("no answer in time", 0) + 1
            continue
        if b.error and not b.data:
            answers[b.error] = answers.get(b.error, 0) + 1
            continue
        status, promised, received = parse_answer(b.data)
        label = str(status) if promised == received else "%d cut short (%s of %s bytes)" % (status, received, promised)
        answers[label] = answers.get(label, 0) + 1
        if status == 200 and promised == received:
            ok += 1
            times.append((b.done - start) * 1000)
    return opened, start, end, ok, answers, times


def cpu_ms(pid):
    """The process's CPU time so far (user and system), or None."""
    if not pid:
        return None
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    # utime and stime: the 14th and 15th fields, the 12th and 13th after the name.
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def crowd(args):
    paths = args.paths
    samples_file = args.samples or "/tmp/velmor-web-probe-%d.txt" % os.getpid()
    prober = subprocess.Popen([sys.executable, os.path.abspath(__file__), "probe", str(args.port), samples_file,
                               "--interval", str(args.interval)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if prober.stdout.readline().strip() != "ready":
        raise SystemExit("the Test connection did not open")
    time.sleep(0.5)  # a few answers alone first
    windows, failures = [], 0
    say("  %-6s %8s %10s %10s %10s %11s  %s" % ("round", "answered", "all in ms", "median ms", "slowest ms",
                                                  "server CPU", "answers"))
    for round_number in range(1, args.rounds + 1):
        cpu_before = cpu_ms(args.pid)
        opened, start, end, ok, answers, times = crowd_round(args, paths)
        cpu_after = cpu_ms(args.pid)
        windows.append((opened, end))
        failures += args.connections - ok
        say("  %-6d %4d/%-3d %10.1f %10.1f %10.1f %8s ms  %s" % (
            round_number, ok, args.connections, (end - start) * 1000,
            statistics.median(times) if times else float("nan"), max(times) if times else float("nan"),
            "%.0f" % (cpu_after - cpu_before) if cpu_before is not None and cpu_after is not None else "?",
            ", ".join("%s: %d" % item for item in sorted(answers.items()))))
        time.sleep(0.2)
    say("  (all in: from sending the requests to the last answer; median, slowest: the connections' answers;"
        " server CPU: its user and system time from the connects to the last answer)")
    prober.stdin.close()
    prober.wait(timeout=30)
    with open(samples_file) as f:
        lines = [line.split() for line in f]
    if not args.samples:
        os.remove(samples_file)
    samples = [(float(line[0]), float(line[1])) for line in lines if len(line) == 2]
    if any(line == ["closed"] for line in lines):
        say("  the server closed the Test connection")
        failures += 1
    during = [latency for sent, latency in samples
              if any(start <= sent + latency / 1000 and sent <= end for start, end in windows)]
    alone = [latency for sent, latency in samples
             if not any(start <= sent + latency / 1000 and sent <= end for start, end in windows)]
    for name, values in (("during the crowds", during), ("between them", alone)):
        if values:
            say("  Test %-18s %4d answers: median %.2f ms, p95 %.2f ms, max %.2f ms" % (
                name, len(values), statistics.median(values), nearest_rank(values, 0.95), max(values)))
        else:
            say("  Test %-18s no answers" % name)
    say("  (a text reply of the client protocol leaves no sooner than 10 ms after its command, by design)")
    return 1 if failures or not during else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("first-page")
    p.add_argument("port", type=int)
    p.add_argument("--timeout", type=float, default=300.0)
    p.set_defaults(run=first_page)
    p = commands.add_parser("links")
    p.add_argument("port", type=int)
    p.set_defaults(run=walk_links)
    p = commands.add_parser("pages")
    p.add_argument("port", type=int)
    p.add_argument("cabinet")
    p.add_argument("--requests", type=int, default=50)
    p.add_argument("--many", default="バインダ")
    p.add_argument("--few", default="題01010504")
    p.set_defaults(run=time_pages)
    p = commands.add_parser("crowd")
    p.add_argument("port", type=int)
    p.add_argument("paths", nargs="+")
    p.add_argument("--connections", type=int, default=200)
    p.add_argument("--sources", type=int, default=4, help="127.0.0.2 onwards, connections spread over them")
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--interval", type=float, default=0.02, help="seconds between one Test's answer and the next")
    p.add_argument("--timeout", type=float, default=60.0)
    p.add_argument("--pid", type=int, help="the server's process, whose CPU time each round is shown")
    p.add_argument("--samples", help="the file the Test connection writes its answers to (kept)")
    p.set_defaults(run=crowd)
    p = commands.add_parser("probe")
    p.add_argument("port", type=int)
    p.add_argument("out")
    p.add_argument("--interval", type=float, default=0.02)
    p.set_defaults(run=probe)
    args = parser.parse_args()
    sys.exit(args.run(args))


if __name__ == "__main__":
    main()
