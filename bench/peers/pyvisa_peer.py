#!/usr/bin/python3
"""pyvisa-py as a peer of the bridge in the benchmarks: the same round trips through pyvisa-py's
own VXI-11 (INSTR) and socket (SOCKET) sessions, on the fake the benchmark started.

usage: pyvisa_peer.py RESOURCE WAY

WAY is how a trip goes: "instr" (VXI-11: a write with END, a read of the count), "socket" (the
query and a line feed, the answer up to its line feed), "adapter-one" or "adapter-two" (a "++"
adapter over TCP: the bridge's set-up lines once, then per trip the data line and "++read eoi" in
one write or in two, the answer up to the adapter's end mark).

It prints "ready nodelay N" (N: TCP_NODELAY on its connection, 1 or 0) and then answers one line
per command on its standard input:
  block N COUNT QUERY   N trips of QUERY, each read with COUNT: "seconds S answer A" (A the
                        first answer, hex), timed here, so the pipe costs nothing in the figure
  loop S COUNT QUERY    for S seconds: a 10 ms pause, then a trip: "trips N seconds S trip_us T"
                        (T the median trip after the pause)
  quit
"""
import os
import socket
import statistics
import sys
import time

import pyvisa
from pyvisa import constants

ADAPTER_SETUP = (b"++mode 1\n++addr 8\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n"
                 b"++eot_char 255\n++read_tmo_ms 3000\n")
ADAPTER_MARK = 0xFF


def tcp_nodelay():
    """TCP_NODELAY on this process's TCP connections: 1 where every one has it, else 0."""
    found = []
    for name in os.listdir("/proc/self/fd"):
        try:
            s = socket.socket(fileno=os.dup(int(name)))
        except OSError:
            continue
        try:
            if s.type == socket.SOCK_STREAM and s.family == socket.AF_INET:
                found.append(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0)
        except OSError:
            pass
        finally:
            s.close()
    return 1 if found and all(found) else 0


class Peer:
    def __init__(self, resource, way):
        self.way = way
        self.instrument = pyvisa.ResourceManager("@py").open_resource(resource)
        self.instrument.timeout = 10000
        self.instrument.write_termination = ""
        if way != "instr":
            # pyvisa-py lets a socket session go without Nagle's delay, as the bridge does; Debian's
            # pyvisa 1.11 does not know the attribute, so it is set through the session's own
            # setter. Its VXI-11 session has no such setting.
            session = self.instrument.visalib.sessions[self.instrument.session]
            session._set_tcpip_nodelay(constants.VI_ATTR_TCPIP_NODELAY, True)
            end = ADAPTER_MARK if way.startswith("adapter") else ord("\n")
            self.instrument.set_visa_attribute(constants.VI_ATTR_TERMCHAR, end)
            self.instrument.set_visa_attribute(constants.VI_ATTR_TERMCHAR_EN, constants.VI_TRUE)
        if way.startswith("adapter"):
            self.instrument.write_raw(ADAPTER_SETUP)

    def trip(self, query, count):
        if self.way == "instr":
            self.instrument.write_raw(query)
            return self.instrument.read_raw(count)
        if self.way == "adapter-two":
            self.instrument.write_raw(query + b"\n")
            self.instrument.write_raw(b"++read eoi\n")
        elif self.way == "adapter-one":
            self.instrument.write_raw(query + b"\n++read eoi\n")
        else:
            self.instrument.write_raw(query + b"\n")
        # The end mark is the adapter's, not the instrument's: what the program gets is before it.
        answer = self.instrument.read_raw(count + 1)
        if self.way.startswith("adapter"):
            if not answer.endswith(bytes([ADAPTER_MARK])):
                raise RuntimeError("an adapter's answer without its end mark")
            answer = answer[:-1]
        return answer

    def block(self, trips, count, query):
        first = None
        start = time.perf_counter()
        for _ in range(trips):
            answer = self.trip(query, count)
            if first is None:
                first = answer
            elif answer != first:
                raise RuntimeError("an answer differed from the first")
        seconds = time.perf_counter() - start
        return "seconds %.9f answer %s" % (seconds, first.hex())

    def loop(self, seconds, count, query):
        trip_us = []
        start = time.perf_counter()
        end = start + seconds
        while time.perf_counter() < end:
            time.sleep(0.010)
            before = time.perf_counter()
            self.trip(query, count)
            trip_us.append((time.perf_counter() - before) * 1e6)
        took = time.perf_counter() - start
        return "trips %d seconds %.9f trip_us %.3f" % (
            len(trip_us), took, statistics.median(trip_us) if trip_us else 0.0)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pyvisa_peer.py RESOURCE WAY")
    peer = Peer(sys.argv[1], sys.argv[2])
    print("ready nodelay %d" % tcp_nodelay(), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        command, amount, count, query = words[0], words[1], int(words[2]), words[3].encode()
        if command == "block":
            print(peer.block(int(amount), count, query), flush=True)
        elif command == "loop":
            print(peer.loop(float(amount), count, query), flush=True)
        else:
            sys.exit("pyvisa_peer.py: unknown command " + command)
    peer.instrument.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the benchmark shows the reason with the failed row
        sys.exit("pyvisa_peer.py: %s: %s" % (type(error).__name__, error))
