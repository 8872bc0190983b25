"""The native client of bench/pacing/run.sh: starts velmor_bench_pacing.exe
--external-client under wine, fetches each catalog it offers and prints, for
each pacing clock, the spacing of consecutive replies as they arrived here."""

import argparse
import socket
import statistics
import subprocess
import sys
import time

FRAME_PREFIX = b"*JxPCMD"


def expected_catalog(replies):
    """What the benchmark's scan sends: one binder per reply, then the end."""
    return b"".join(b"*JxPCMD00401B" + str(i).encode() for i in range(replies)) + b"*JxPCMD00001"


def fetch(port, replies):
    """The arrival time (ns) of each frame: that of the read which completed its prefix."""
    expected = expected_catalog(replies)
    arrivals, received, search_from = [], bytearray(), 0
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection.sendall(b"getbench")
        while len(received) < len(expected):
            chunk = connection.recv(65536)
            at = time.perf_counter_ns()
            if not chunk:
                sys.exit("benchmark: the server closed the connection")
            received += chunk
            while (frame := received.find(FRAME_PREFIX, search_from)) >= 0:
                arrivals.append(at)
                search_from = frame + len(FRAME_PREFIX)
            search_from = max(search_from, len(received) - len(FRAME_PREFIX) + 1)
    if bytes(received) != expected:
        sys.exit("benchmark: the replies differ from the catalog asked for")
    return arrivals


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
    spacings = {}
    summary = []
    for line in server.stdout:
        words = line.split()
        if len(words) == 3 and words[0] == "listening":
            arrivals = fetch(int(words[1]), args.replies)
            spacings.setdefault(words[2], []).extend((b - a) / 1e6 for a, b in zip(arrivals, arrivals[1:]))
            server.stdin.write("done\n")
            server.stdin.flush()
        else:
            summary.append(line.rstrip("\n"))
    if server.wait() != 0:
        sys.exit(f"benchmark: velmor_bench_pacing.exe ended with {server.returncode}")

    print("\n".join(summary))
    print("spacing as a native client on loopback sees it:")
    for name, values in spacings.items():
        over = sum(1 for v in values if v > 11.0)
        under = sum(1 for v in values if v < 9.9)
        print(f"{name:<8} median {statistics.median(values):.3f} ms, p99 {percentile(values, 0.99):.3f} ms, "
              f"max {max(values):.3f} ms, {len(values)} spacings ({over} over 11 ms, {under} under 9.9 ms)")


if __name__ == "__main__":
    main()
