"""The native client of bench/pacing/run.sh: starts velmor_bench_pacing.exe
--external-client under wine, fetches each catalog it offers and prints, for
each pacing clock, the spacing of consecutive replies as they arrived here."""

import argparse
import socket
import statistics
import struct
import subprocess
import sys
import time

FRAME_PREFIX = b"*JxPCMD"


def expected_catalog(replies):
    """What the benchmark's scan sends: one binder per reply, then the end."""
    return b"".join(b"*JxPCMD00401B" + str(i).encode() for i in range(replies)) + b"*JxPCMD00001"


# The kernel's receive time of the bytes read (struct timespec, realtime):
# what left the server, without this process's own wake-up delays.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
SCM_TIMESTAMPNS = SO_TIMESTAMPNS


def frames_of(replies):
    return [b"*JxPCMD00401B" + str(i).encode() for i in range(replies)] + [b"*JxPCMD00001"]


def fetch(port, replies):
    """Per frame, the kernel's receive time and this process's read time (ns).

    Each frame is read on its own: the kernel's time is that of the last
    segment a read takes, so reading more at once would give a later frame's."""
    expected = frames_of(replies)
    kernel, read, received = [], [], bytearray()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        connection.sendall(b"getbench")
        for frame in expected:
            got, stamp = bytearray(), None
            while len(got) < len(frame):
                data, ancillary, _, _ = connection.recvmsg(len(frame) - len(got), 64)
                if not data:
                    sys.exit("benchmark: the server closed the connection")
                got += data
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        stamp = seconds * 1_000_000_000 + nanoseconds
            read.append(time.perf_counter_ns())
            if stamp is None:
                sys.exit("benchmark: the kernel gave no receive time")
            kernel.append(stamp)
            received += got
    if bytes(received) != b"".join(expected):
        sys.exit("benchmark: the replies differ from the catalog asked for")
    # The catalog's end is a status word, not a paced reply.
    return kernel[:-1], read[:-1]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--replies", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    server = subprocess.Popen([args.wine_run, args.program, "--external-client", str(args.replies), str(args.rounds)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    spacings = {"kernel": {}, "read": {}}
    summary = []
    for line in server.stdout:
        words = line.split()
        if len(words) == 3 and words[0] == "listening":
            for view, arrivals in zip(("kernel", "read"), fetch(int(words[1]), args.replies)):
                spacings[view].setdefault(words[2], []).extend((b - a) / 1e6 for a, b in zip(arrivals, arrivals[1:]))
            server.stdin.write("done\n")
            server.stdin.flush()
        else:
            summary.append(line.rstrip("\n"))
    if server.wait() != 0:
        sys.exit(f"benchmark: velmor_bench_pacing.exe ended with {server.returncode}")

    print("\n".join(summary))
    for view, title in (("kernel", "spacing as the loopback delivered the replies (the client's kernel receive time):"),
                        ("read", "spacing as the client process read them (its own wake-ups included):")):
        print(title)
        for name, values in spacings[view].items():
            over = sum(1 for v in values if v > 11.0)
            under = sum(1 for v in values if v < 9.9)
            print(f"{name:<8} median {statistics.median(values):.3f} ms, p99 {percentile(values, 0.99):.3f} ms, "
                  f"max {max(values):.3f} ms, {len(values)} spacings ({over} over 11 ms, {under} under 9.9 ms)")


if __name__ == "__main__":
    main()
