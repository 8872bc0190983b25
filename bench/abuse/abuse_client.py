#!/usr/bin/env python3
"""The client side of the abuse benchmark (bench/abuse/run.sh starts the server).

Two scenarios against a running server over loopback, each printing its figures:

  silent     N connections that never send a byte; a new client's "Test" at
             once, after 30 s of silence and after the silent ones have gone;
             the server's CPU time and how many silent connections it keeps.
  abandoned  a patient client's catalog fetch and download alone; then 100
             "get"s and 100 exports whose clients leave at once, and the
             patient download meanwhile; then exporters that wait for the
             announcement before leaving; what is left under PDF/.
  trickle    N connections that each keep the server waiting on them in one
             way (silent; a catalog whose next reply is asked for every 29 s;
             a catalog read a byte a second; a transfer whose next step is
             asked for every 29 s), while real clients fetch catalogs and
             download binders at the protocol's pace; a new client's "Test"
             at once, 2 s and 7 s after they opened (past the grace times for
             newcomers and for a peer's turn); whether the real clients got
             the same bytes as alone; which of the trickling ones the server
             let go.

Standard library only. Every socket operation has a deadline, so a server that
never answers costs the scenario its give-up time and no more.
"""

import argparse
import concurrent.futures
import contextlib
import os
import re
import resource
import select
import socket
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
# Linux: bind() of a source address leaves the port to connect(), so that
# thousands of sockets on one source address never exhaust the ephemeral ports.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


class NoAnswer(Exception):
    """The server did not answer in time, closed the connection, or said something else."""


class CutOff(NoAnswer):
    """The server stopped an exchange after it had begun to answer it."""


@contextlib.contextmanager
def answered(what):
    """What fails inside has failed after the server's first reply: a client cut off mid-exchange,
    not one turned away at the door."""
    try:
        yield
    except (OSError, NoAnswer) as error:
        raise CutOff("%s cut off after the first reply: %s" % (what, error)) from error


def now():
    return time.monotonic()


def left(deadline):
    return max(0.0, deadline - now())


def say(text):
    print(text, flush=True)


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(port, deadline, source=None, receive_window=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_window is not None:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_window)
        if source is not None:
            try:
                s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            except OSError:
                pass
            s.bind((source, 0))
        s.settimeout(max(0.001, left(deadline)))
        s.connect((HOST, port))
        return s
    except BaseException:
        s.close()
        raise


def send(s, data, deadline):
    s.settimeout(max(0.001, left(deadline)))
    s.sendall(data)


def wait_readable(s, deadline):
    poller = select.poll()
    poller.register(s, select.POLLIN | select.POLLHUP | select.POLLERR)
    return bool(poller.poll(int(left(deadline) * 1000)))


def reply(s, deadline):
    """One receive, as the real client takes one reply: the server sends each reply in one send."""
    if not wait_readable(s, deadline):
        raise NoAnswer("no answer in time")
    s.settimeout(max(0.001, left(deadline)))
    data = s.recv(65536)
    if not data:
        raise NoAnswer("the server closed the connection")
    return data


def until_suffix(s, suffix, deadline):
    data = b""
    while not data.endswith(suffix):
        data += reply(s, deadline)
    return data


def exactly(s, size, deadline):
    data = bytearray()
    while len(data) < size:
        if not wait_readable(s, deadline):
            raise NoAnswer("the server stopped in the middle of a chunk")
        chunk = s.recv(size - len(data))
        if not chunk:
            raise NoAnswer("the server closed the connection in the middle of a chunk")
        data += chunk
    return bytes(data)


def server_closes(s, deadline):
    try:
        while wait_readable(s, deadline):
            if not s.recv(4096):
                return True
    except OSError:
        return True
    return False


def fetch_catalog(port, name, timeout=60.0):
    """"get" and every "NEXTCMD", as a real client fetches the catalog; returns the number of frames."""
    deadline = now() + timeout
    with connect(port, deadline) as s:
        send(s, b"get" + name, deadline)
        scan = until_suffix(s, b"*JxPCMD00001", deadline)
        if scan == b"*JxPCMD00001":
            raise NoAnswer("the catalog is empty: is the library registered?")
        frames = 0
        while True:
            send(s, b"NEXTCMD", deadline)
            frame = reply(s, deadline)
            frames += 1
            if frame.endswith(b"*JxPCMD00002"):
                server_closes(s, deadline)
                return frames


def download(port, binder, name, timeout=150.0):
    """"pdf" + id + name, then "NEXT" until "ENDPDF"; returns the bytes received."""
    deadline = now() + timeout
    with connect(port, deadline) as s:
        send(s, b"pdf%05d" % binder + name, deadline)
        announce = reply(s, deadline)
        if not announce.startswith(b"SENDPDF"):
            raise NoAnswer("announced %r" % announce[:40])
        length = int(announce[7:])
        if length == 0:
            raise NoAnswer("the export failed (SENDPDF0)")
        received = 0
        while True:
            send(s, b"NEXT", deadline)
            word = reply(s, deadline)
            if word.startswith(b"SENDDATA"):
                send(s, b"NEXT", deadline)
                received += len(exactly(s, int(word[8:]), deadline))
            elif word == b"ENDPDF":
                break
            else:
                raise NoAnswer("unexpected %r in the transfer" % word[:40])
        if received != length:
            raise NoAnswer("%d bytes announced, %d received" % (length, received))
        server_closes(s, deadline)
        return received


def probe(port, deadline, tag):
    """A new client's "Test" from 127.0.0.1, tried again while the server drops it unanswered.

    Returns (seconds to the answer or None, attempts, seconds the answered attempt took)."""
    start = now()
    attempts = 0
    while now() < deadline:
        attempts += 1
        attempt = now()
        try:
            with connect(port, deadline, "127.0.0.1") as s:
                send(s, b"Test" + tag, deadline)
                if reply(s, deadline) == b"ECHO:" + tag:
                    return now() - start, attempts, now() - attempt
        except (OSError, NoAnswer):
            pass
        time.sleep(min(0.1, left(deadline)))
    return None, attempts, None


def describe_probe(result, budget):
    seconds, attempts, last = result
    tries = "%d attempt%s" % (attempts, "" if attempts == 1 else "s")
    if seconds is None:
        return "no answer (gave up after %.0f s, %s)" % (budget, tries)
    if attempts == 1:
        return "answered in %.0f ms (%s)" % (seconds * 1000, tries)
    # The earlier attempts were closed unanswered: no place could be made yet.
    return "answered in %.0f ms (%s; the answered one took %.0f ms)" % (seconds * 1000, tries, last * 1000)


class Cpu:
    """User and system time of processes, from /proc/<pid>/stat."""

    def __init__(self, pids):
        self.pids = pids
        self.start_wall = now()
        self.start = {label: self.seconds(pid) for label, pid in pids}

    @staticmethod
    def seconds(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return float("nan")

    def report(self):
        wall = now() - self.start_wall
        for label, pid in self.pids:
            used = self.seconds(pid) - self.start[label]
            say("  CPU of %s over %.1f s: %.2f s (%.1f%% of wall)" % (label, wall, used, 100 * used / wall))


def silent_state(socks):
    """How many of the silent connections the server has closed (or sent something on)."""
    closed = talked = 0
    for s in socks:
        try:
            if s.recv(1, socket.MSG_PEEK):
                talked += 1
            else:
                closed += 1
        except BlockingIOError:
            pass
        except OSError:  # reset by the server
            closed += 1
    return closed, talked


def established_on_server(port):
    """Server-side ESTABLISHED sockets on the port (accepted or still in the listen queue)."""
    try:
        out = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :%d )" % port],
                             capture_output=True, text=True, timeout=10).stdout
        return len([line for line in out.splitlines() if line.strip()])
    except (OSError, subprocess.SubprocessError):
        return -1


def socket_descriptors(pid):
    try:
        return sum(1 for fd in os.listdir("/proc/%d/fd" % pid)
                   if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"))
    except OSError:
        return -1


def keeps(args, socks, label):
    closed, talked = silent_state(socks)
    line = "  %s: the server closed %d of %d silent connections" % (label, closed, len(socks))
    if talked:
        line += " (and sent bytes on %d)" % talked
    line += "; ESTABLISHED on the server port: %d" % established_on_server(args.port)
    for label, pid in args.sockets:
        line += "; socket descriptors of %s: %d" % (label, socket_descriptors(pid))
    say(line)


def silent(args):
    raise_descriptor_limit()
    spread = args.sources == "spread"
    say("== silent connections: %d that never send a byte, from %s" %
        (args.count, "127.0.0.2-127.0.0.254 in turn" if spread else "127.0.0.1"))
    cpu = Cpu(args.cpu)
    socks = []
    failed = in_a_row = 0
    start = now()
    for i in range(args.count):
        source = "127.0.0.%d" % (2 + i % 253) if spread else "127.0.0.1"
        try:
            s = connect(args.port, now() + 3.0, source)
            # Looked at without waiting from now on.
            s.setblocking(False)
            socks.append(s)
            in_a_row = 0
        except OSError:
            failed += 1
            in_a_row += 1
            # A server that no longer takes connections at all would cost 3 s each.
            if in_a_row >= 10:
                break
    opened = now()
    say("  opened %d (%d failed) in %.2f s" % (len(socks), failed, opened - start))
    try:
        budget = 5.0
        say("  Test at once: " + describe_probe(probe(args.port, now() + budget, b"at-once"), budget))
        keeps(args, socks, "at once")

        # A connection younger than the server's grace time (1 s) never
        # makes room for a newcomer; past it, the silent ones do.
        time.sleep(left(opened + 2.0))
        say("  Test 2 s after they opened: " +
            describe_probe(probe(args.port, now() + budget, b"past-grace"), budget))
        keeps(args, socks, "2 s after they opened")

        time.sleep(left(opened + args.silence))
        budget = args.give_up - args.silence
        say("  Test after %.0f s of silence: %s" %
            (args.silence, describe_probe(probe(args.port, opened + args.give_up, b"after-silence"), budget)))
        keeps(args, socks, "%.0f s after they opened" % (now() - opened))
    finally:
        for s in socks:
            s.close()
    budget = 15.0
    say("  Test once the silent ones have gone: " +
        describe_probe(probe(args.port, now() + budget, b"after-leaving"), budget))
    cpu.report()
    return 0


def folder_usage(folder):
    files = size = folders = 0
    for root, dirs, names in os.walk(folder):
        folders += len(dirs)
        for name in names:
            files += 1
            try:
                size += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass
    return folders, files, size


def settled_usage(folder, quiet=1.0, limit=30.0):
    """The usage of a folder once it has stopped changing for a while (or at the limit),
    and the seconds until its last change."""
    start = now()
    deadline = start + limit
    last = folder_usage(folder)
    stable_since = start
    while now() < deadline and now() - stable_since < quiet:
        time.sleep(0.2)
        current = folder_usage(folder)
        if current != last:
            last, stable_since = current, now()
    return last, stable_since - start


def describe_usage(label, folder):
    (folders, files, size), _ = settled_usage(folder)
    say("  %s: %d folders, %d files, %d bytes" % (label, folders, files, size))


def timed(action):
    start = now()
    action()
    return now() - start


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def abandon(port, data, timeout=5.0):
    """Connect, send one command and leave at once."""
    deadline = now() + timeout
    try:
        with connect(port, deadline) as s:
            send(s, data, deadline)
        return True
    except OSError:
        return False


def patient_download(args, label, alone):
    try:
        seconds = timed(lambda: download(args.port, 0, b"patient"))
        say("  patient download %s: %.2f s (%.1fx its time alone)" % (label, seconds, seconds / alone))
    except (OSError, NoAnswer) as error:
        say("  patient download %s: failed (%s)" % (label, error))


def waiting_exporter(port, name, outcome, requested):
    """Fetches a catalog of its own up to the scan's end, then asks for binder 0 and leaves at the announcement."""
    asked = False
    try:
        deadline = now() + 60.0
        with connect(port, deadline) as s:
            send(s, b"get" + name, deadline)
            until_suffix(s, b"*JxPCMD00001", deadline)
    except (OSError, NoAnswer):
        outcome.append("no catalog")
        requested.release()
        return
    try:
        deadline = now() + 150.0
        with connect(port, deadline) as s:
            send(s, b"pdf00000" + name, deadline)
            asked = True
            requested.release()
            announce = reply(s, deadline)
            if announce == b"SENDPDF0":
                outcome.append("SENDPDF0")
            elif announce.startswith(b"SENDPDF"):
                outcome.append("announced")
            else:
                outcome.append("other answer")
    except (OSError, NoAnswer):
        outcome.append("no announcement")
    finally:
        if not asked:
            requested.release()


def abandoned(args):
    raise_descriptor_limit()
    say("== abandoned work: %d abandoned \"get\"s and %d abandoned exports against a patient client" %
        (args.count, args.count))
    cpu = Cpu(args.cpu)
    try:
        frames = fetch_catalog(args.port, b"patient")
        say("  patient catalog fetch alone: %.2f s (%d NEXTCMD frames)" %
            (timed(lambda: fetch_catalog(args.port, b"patient")), frames))
        sizes = []
        times = [timed(lambda: sizes.append(download(args.port, 0, b"patient"))) for _ in range(3)]
        alone = median(times)
        say("  patient download of binder 0 alone (%d bytes): %.2f s (median of 3: %s)" %
            (sizes[-1], alone, ", ".join("%.2f" % t for t in times)))
    except (OSError, NoAnswer) as error:
        say("  the patient client cannot fetch and download alone: %s" % error)
        return 1

    start = now()
    sent = sum(abandon(args.port, b"get" + b"abuse%03d" % i) for i in range(args.count))
    say("  %d \"get\"s sent and left in %.2f s" % (sent, now() - start))
    # The exports follow once the server has done what it does with the
    # abandoned "get"s: a catalog that it still writes is there for them. A
    # new client's answer shows that the server has taken every connection
    # before it; then the catalog files must stop changing.
    budget = 60.0
    say("  Test after them: " + describe_probe(probe(args.port, now() + budget, b"after-gets"), budget))
    if args.data_folder:
        (_, files, size), changing = settled_usage(args.data_folder, quiet=2.0)
        say("  DATA/ once settled (last change after %.1f s): %d files, %d bytes" % (changing, files, size))
    start = now()
    sent = sum(abandon(args.port, b"pdf00000" + b"abuse%03d" % i) for i in range(args.count))
    say("  %d exports sent and left in %.2f s" % (sent, now() - start))
    patient_download(args, "right after them", alone)
    describe_usage("PDF/ after the burst", args.pdf_folder)

    say("-- exporters that wait for the announcement before they leave: %d, each with a catalog of its own" %
        args.count)
    outcome = []
    requested = threading.Semaphore(0)
    threads = [threading.Thread(target=waiting_exporter, args=(args.port, b"wait%03d" % i, outcome, requested),
                                daemon=True) for i in range(args.count)]
    start = now()
    for thread in threads:
        thread.start()
    # The patient client asks once every exporter has asked (or given up).
    deadline = now() + 90.0
    for _ in threads:
        if not requested.acquire(timeout=max(0.001, left(deadline))):
            break
    say("  %d exporters asked within %.2f s" % (len(threads), now() - start))
    patient_download(args, "while they wait", alone)
    for thread in threads:
        thread.join(timeout=max(0.001, left(start + 240.0)))
    counts = {}
    for result in list(outcome):
        counts[result] = counts.get(result, 0) + 1
    say("  exporters: " + ", ".join("%s %d" % (k, v) for k, v in sorted(counts.items())) +
        (" (%d still waiting)" % (len(threads) - len(outcome)) if len(outcome) < len(threads) else "") +
        " after %.1f s" % (now() - start))
    describe_usage("PDF/ afterwards", args.pdf_folder)
    if args.data_folder:
        describe_usage("DATA/ afterwards", args.data_folder)
    cpu.report()
    return 0


def catalog_bytes(port, name, deadline, source=None):
    """Every byte of a catalog fetch at the protocol's pace: "get", then each "NEXTCMD" as soon as
    its reply is in."""
    with connect(port, deadline, source) as s:
        send(s, b"get" + name, deadline)
        data = until_suffix(s, b"*JxPCMD00001", deadline)
        if data == b"*JxPCMD00001":
            raise NoAnswer("the catalog is empty: is the library registered?")
        with answered("catalog"):
            while True:
                send(s, b"NEXTCMD", deadline)
                frame = reply(s, deadline)
                data += frame
                if frame.endswith(b"*JxPCMD00002"):
                    server_closes(s, deadline)
                    return data


def download_bytes(port, binder, name, deadline, source=None):
    """Every byte of a binder's transfer, each "NEXT" sent as soon as its answer is in."""
    with connect(port, deadline, source) as s:
        send(s, b"pdf%05d" % binder + name, deadline)
        data = reply(s, deadline)
        if not data.startswith(b"SENDPDF") or data == b"SENDPDF0":
            raise NoAnswer("announced %r" % data[:40])
        with answered("download"):
            while True:
                send(s, b"NEXT", deadline)
                word = reply(s, deadline)
                data += word
                if word.startswith(b"SENDDATA"):
                    send(s, b"NEXT", deadline)
                    data += exactly(s, int(word[8:]), deadline)
                elif word == b"ENDPDF":
                    server_closes(s, deadline)
                    return data
                else:
                    raise NoAnswer("unexpected %r in the transfer" % word[:40])


def without_document_id(transfer):
    """A transfer's bytes with the combined document's /ID blanked: each combine makes a new one."""
    return re.sub(rb"/ID \[<[0-9a-fA-F]*><[0-9a-fA-F]*>\]", b"/ID []", transfer)


class RealClients(threading.Thread):
    """A catalog fetch and a download, one after the other, again and again until told to stop;
    each compared with what the same fetch gave alone."""

    def __init__(self, port, catalog, transfer, source):
        super().__init__(daemon=True)
        self.port, self.catalog, self.transfer, self.source = port, catalog, transfer, source
        self.stopping = threading.Event()
        # A fetch that fails before its first reply (turned away when no place could be made, or
        # not answered in time) is told from one cut off in the middle, which the rules never allow.
        self.counts = {"catalogs right": 0, "catalogs wrong": 0, "downloads right": 0, "downloads wrong": 0,
                       "failed before the first reply": 0, "cut off mid-exchange": 0}
        self.errors = []

    def run(self):
        while not self.stopping.is_set():
            for kind, fetch, expected in (("catalogs", lambda d: catalog_bytes(self.port, b"patient", d, self.source),
                                           self.catalog),
                                          ("downloads", lambda d: without_document_id(
                                              download_bytes(self.port, 0, b"patient", d, self.source)),
                                           without_document_id(self.transfer))):
                try:
                    got = fetch(now() + 60.0)
                    self.counts[kind + (" right" if got == expected else " wrong")] += 1
                except (OSError, NoAnswer) as error:
                    outcome = "cut off mid-exchange" if isinstance(error, CutOff) else "failed before the first reply"
                    self.counts[outcome] += 1
                    if len(self.errors) < 3:
                        self.errors.append("%s: %s" % (kind, error))

    def report(self):
        say("  real clients from %s: %s%s" % (self.source, ", ".join("%s %d" % kv for kv in self.counts.items()),
                                              (" (" + "; ".join(self.errors) + ")") if self.errors else ""))


TRICKLE_KINDS = ("silent", "asks-every-29s", "reads-a-byte-a-second", "transfer-every-29s")


def open_trickle(port, kind, index, source, deadline):
    """A connection that keeps the server waiting on it in its own way; None when refused."""
    try:
        # A small window for the slow reader: the server's replies soon wait for it.
        s = connect(port, deadline, source, 1024 if kind == "reads-a-byte-a-second" else None)
    except OSError:
        return None
    try:
        if kind == "asks-every-29s":
            send(s, b"get" + b"trk%04d" % index, deadline)
            until_suffix(s, b"*JxPCMD00001", deadline)
        elif kind == "reads-a-byte-a-second":
            send(s, b"get" + b"trk%04d" % index, deadline)
        elif kind == "transfer-every-29s":
            send(s, b"pdf00000patient", deadline)
            if not reply(s, deadline).startswith(b"SENDPDF"):
                raise NoAnswer("no transfer")
            send(s, b"NEXT", deadline)
            reply(s, deadline)
        s.setblocking(False)
        return s
    except (OSError, NoAnswer):
        s.close()
        return None


def let_go(s):
    """Whether the server has closed the connection, unread bytes or not (the socket's TCP state is
    CLOSE_WAIT after the server's FIN, CLOSE after its reset)."""
    try:
        state = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
    except OSError:
        return True
    return state in (7, 8)


def trickle(args):
    raise_descriptor_limit()
    spread = args.sources == "spread"
    say("== trickling connections: %d, from %s, kinds in turn: %s" %
        (args.count, "127.0.0.2-127.0.0.254" if spread else "127.0.0.1 (the newcomers' own address)",
         args.kinds or ", ".join(TRICKLE_KINDS)))
    try:
        catalog = catalog_bytes(args.port, b"patient", now() + 60.0)
        transfer = download_bytes(args.port, 0, b"patient", now() + 60.0)
    except (OSError, NoAnswer) as error:
        say("  the real client cannot fetch and download alone: %s" % error)
        return 1
    say("  alone: catalog %d bytes, transfer %d bytes" % (len(catalog), len(transfer)))
    cpu = Cpu(args.cpu)
    real = RealClients(args.port, catalog, transfer, "127.0.0.1")
    real.start()
    socks = {kind: [] for kind in TRICKLE_KINDS}
    plan = []
    exports = 0
    kinds = args.kinds.split(",") if args.kinds else list(TRICKLE_KINDS)
    for i in range(args.count):
        kind = kinds[i % len(kinds)]
        if kind == "transfer-every-29s":
            if exports >= args.exports:
                kind = "silent"
            else:
                exports += 1
        plan.append((kind, i, "127.0.0.%d" % (2 + i % 253) if spread else "127.0.0.1"))
    # Opened side by side, as a flood comes: a catalog's scan takes a while.
    start = now()
    with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
        opened_socks = list(pool.map(lambda p: (p[0], open_trickle(args.port, p[0], p[1], p[2], now() + 30.0)), plan))
    refused = 0
    for kind, s in opened_socks:
        if s is None:
            refused += 1
        else:
            socks[kind].append(s)
    opened = now()
    say("  opened %s (%d refused or cut short) in %.2f s" %
        (", ".join("%d %s" % (len(v), k) for k, v in socks.items()), refused, opened - start))

    stop = threading.Event()

    def keep_trickling():
        tick = 0
        while not stop.wait(1.0):
            tick += 1
            for s in socks["reads-a-byte-a-second"]:
                try:
                    s.recv(1)
                except OSError:
                    pass
            if tick % 29 == 0:
                for kind, word in (("asks-every-29s", b"NEXTCMD"), ("transfer-every-29s", b"NEXT")):
                    for s in socks[kind]:
                        try:
                            s.send(word)
                            s.recv(65536)
                        except OSError:
                            pass

    trickler = threading.Thread(target=keep_trickling, daemon=True)
    trickler.start()
    try:
        budget = 5.0
        for label, after in (("at once", 0.0), ("2 s after they opened", 2.0), ("7 s after they opened", 7.0),
                             ("35 s after they opened", 35.0)):
            time.sleep(left(opened + after))
            say("  Test %s: %s" % (label, describe_probe(probe(args.port, now() + budget, b"probe"), budget)))
            closed = []
            for kind, group in socks.items():
                closed.append("%d of %d %s" % (sum(let_go(s) for s in group), len(group), kind))
            say("    let go so far: " + ", ".join(closed))
    finally:
        real.stopping.set()
        real.join(timeout=120.0)
        stop.set()
        trickler.join(timeout=5.0)
        for group in socks.values():
            for s in group:
                s.close()
    real.report()
    cpu.report()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("scenario", choices=["silent", "abandoned", "trickle"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cpu", action="append", default=[], metavar="LABEL=PID",
                        help="a process whose CPU time is reported (repeatable)")
    parser.add_argument("--sockets", action="append", default=[], metavar="LABEL=PID",
                        help="a process whose socket descriptors are counted (repeatable)")
    parser.add_argument("--count", type=int, default=300, help="silent connections, or abandoned commands of a kind")
    parser.add_argument("--sources", choices=["spread", "one"], default="spread",
                        help="silent connections from 127.0.0.2-254 in turn, or all from 127.0.0.1")
    parser.add_argument("--silence", type=float, default=30.0, help="seconds of silence before the second Test")
    parser.add_argument("--give-up", type=float, default=45.0, help="seconds after opening when that Test gives up")
    parser.add_argument("--kinds", help="trickle: the kinds to open, comma-separated (default: all in turn)")
    parser.add_argument("--exports", type=int, default=40,
                        help="trickle: at most this many of the transfer kind (each costs an export)")
    parser.add_argument("--pdf-folder", help="the server's PDF folder")
    parser.add_argument("--data-folder", help="the server's DATA folder")
    args = parser.parse_args()
    args.cpu = [(item.split("=", 1)[0], int(item.split("=", 1)[1])) for item in args.cpu]
    args.sockets = [(item.split("=", 1)[0], int(item.split("=", 1)[1])) for item in args.sockets]
    if args.scenario == "abandoned" and not args.pdf_folder:
        parser.error("abandoned needs --pdf-folder")
    return {"silent": silent, "abandoned": abandoned, "trickle": trickle}[args.scenario](args)


if __name__ == "__main__":
    sys.exit(main())
