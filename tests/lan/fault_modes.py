"""Each fault mode of the fake instruments, seen from a bare client: the fault must show on the
wire, or a bridge's fault table against it would pass without meeting the fault.

usage (inside a network namespace of its own): fault_modes.py FAKE_PROGRAM
"""
import os
import select
import socket
import struct
import subprocess
import sys
import time

FAKE = sys.argv[1]
CORE = 0x0607AF
failures = []


READY_SECONDS = 20


def ready_line(process, what):
    """The program's first line, whole (ended by a line feed) within READY_SECONDS; a program that
    ends first or stays silent fails the run."""
    line = b""
    deadline = time.monotonic() + READY_SECONDS
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            process.kill()
            sys.exit("FAIL: %s was not ready within %d s" % (what, READY_SECONDS))
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            sys.exit("FAIL: %s ended before it was ready" % what)
        line += byte
    return line.decode()


class Fake:
    def __init__(self, kind, fault, more=()):
        args = [FAKE, "--kind", kind, "--fault", fault, *more]
        if kind != "prologix-pty":
            args += ["--port", "0"]
        if kind.startswith("vxi11"):
            args += ["--portmapper-port", "0"]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.ready = ready_line(self.process, " ".join(args)).split()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)


def connect(port):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
    return s


def receive(s, limit, seconds):
    """What arrives within seconds, up to limit bytes, and whether the peer closed."""
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < limit:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(min(65536, limit - len(data)))
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def call(xid, procedure, args):
    body = struct.pack(">IIIIII", xid, 0, 2, CORE, 1, procedure) + b"\0" * 16 + args
    return struct.pack(">I", 0x80000000 | len(body)) + body


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def record(s):
    """One whole record, or None when the connection breaks first."""
    body = b""
    while True:
        mark, _ = receive(s, 4, 5)
        if len(mark) < 4:
            return None
        (header,) = struct.unpack(">I", mark)
        part, _ = receive(s, header & 0x7FFFFFFF, 5)
        if len(part) < header & 0x7FFFFFFF:
            return None
        body += part
        if header & 0x80000000:
            return body


def vxi11_link(s):
    s.sendall(call(1, 10, struct.pack(">III", 0, 0, 0) + opaque(b"inst0")))
    reply = record(s)
    return struct.unpack(">II", reply[24:32])


def vxi11_query(s, lid, io_timeout=500):
    s.sendall(call(2, 11, struct.pack(">IIII", lid, io_timeout, 0, 8) + opaque(b"*IDN?")))
    write_reply = record(s)
    s.sendall(call(3, 12, struct.pack(">IIIIII", lid, 100, io_timeout, 0, 0, 0)))
    return write_reply


def check(name, condition, seen):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + seen), flush=True)
    if not condition:
        failures.append(name)


def vxi11_case(fault):
    with Fake("vxi11-instrument", fault) as fake:
        s = connect(fake.ready[0])
        if fault in ("refuse", "flood"):
            data, closed = receive(s, 1 << 20, 3)
            if fault == "refuse":
                check("vxi11 refuse", data == b"" and closed, repr(data[:40]))
            else:
                check("vxi11 flood", len(data) == 1 << 20, "%d bytes" % len(data))
            return
        error, lid = vxi11_link(s)
        started = time.monotonic()
        write_reply = vxi11_query(s, lid)
        if fault == "vxi11-invalid-link":
            check(fault, struct.unpack(">I", write_reply[24:28])[0] == 4, repr(write_reply))
            return
        if fault in ("huge-fragment", "endless-reply", "drop-mid-reply", "empty-fragments"):
            data, closed = receive(s, 1 << 20, 3)
            if fault == "huge-fragment":
                check(fault, data[:4] == b"\xff\xff\xff\xff", repr(data[:8]))
            elif fault == "empty-fragments":
                # Four zero bytes a fragment: no bytes, not the last; a megabyte of them.
                check(fault, data == bytes(1 << 20), "%d bytes: %r" % (len(data), data[:8]))
            elif fault == "endless-reply":
                marks_last = struct.unpack(">I", data[:4])[0] & 0x80000000
                check(fault, len(data) == 1 << 20 and not marks_last, "%d bytes" % len(data))
            else:
                check(fault, closed and 4 < len(data) < 60, "%d bytes, closed %s" % (len(data), closed))
            return
        reply = record(s)
        xid, = struct.unpack(">I", reply[:4])
        error, reason, size = struct.unpack(">III", reply[24:36])
        elapsed = time.monotonic() - started
        surplus = len(reply) - 36 - size - (-size % 4)
        expected = {
            "vxi11-timeout": error == 15 and elapsed >= 0.45,
            "vxi11-io-error": error == 17,
            "wrong-xid": xid != 3,
            "long-reply": error == 0 and size > 100,
            "junk-after-reply": error == 0 and reply[36:45] == b"SIMULATED" and surplus == 61440,
        }[fault]
        check(fault, expected, "xid %d error %d size %d, %d bytes after the fields, after %.2f s"
              % (xid, error, size, surplus, elapsed))


def text_case(kind, fault):
    with Fake(kind, fault) as fake:
        if kind == "prologix-pty":
            try:
                fd = os.open(fake.ready[0], os.O_RDWR | os.O_NOCTTY)
                os.write(fd, b"++ver\n")
                answer = os.read(fd, 100)
            except OSError as e:
                answer = e
            check(kind + " " + fault, isinstance(answer, OSError), repr(answer))
            return
        s = connect(fake.ready[0])
        if kind == "prologix-tcp":
            s.sendall(b"++addr 8\n++eos 3\n*IDN?\n++read eoi\n")
        else:
            s.sendall(b"*IDN?\n")
        started = time.monotonic()
        data, closed = receive(s, 1 << 20, 4)
        elapsed = time.monotonic() - started
        expected = {
            "refuse": data == b"" and closed and elapsed < 1,
            "silent": data == b"" and not closed,
            "drop-mid-reply": data == b"SIMULATED,SPECTRU" and closed,
            "long-reply": data.startswith(b"SIMULATED") and len(data) > 100000 and not closed,
            "endless-reply": len(data) == 1 << 20 and b"\n" not in data,
            "flood": len(data) == 1 << 20,
            "adapter-read-limit": data == b"" and not closed,
        }[fault]
        check(kind + " " + fault, expected, "%r..., %d bytes, closed %s" % (data[:30], len(data), closed))


def huge_answer_case():
    """An answer over a megabyte, then the next one as usual."""
    with Fake("scpi", "huge-answer") as fake:
        s = connect(fake.ready[0])
        answers = []
        for _ in range(2):
            s.sendall(b"*IDN?\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk, closed = receive(s, 1 << 16, 4)
                data += chunk
                if not chunk or closed:
                    break
            answers.append(data)
        first, second = answers
        check("scpi huge-answer", len(first) > (1 << 20) + 100 and first.startswith(b"SIMULATED")
              and second.startswith(b"SIMULATED") and len(second) < 200,
              "%d bytes, then %r" % (len(first), second[:60]))


def pty_flood_case():
    """The adapter on a serial port sends without end from the moment the port opens."""
    with Fake("prologix-pty", "flood") as fake:
        fd = os.open(fake.ready[0], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        data = b""
        deadline = time.monotonic() + 5
        while len(data) < 1 << 18 and time.monotonic() < deadline:
            select.select([fd], [], [], 0.1)
            try:
                data += os.read(fd, 65536)
            except BlockingIOError:
                pass
        os.close(fd)
        check("prologix-pty flood", len(data) >= 1 << 18 and b"FLOOD" in data[:200],
              "%d bytes: %r" % (len(data), data[:20]))


def pulled_out_case():
    """The adapter on a serial port sends half an answer and is gone: the port hangs up."""
    with Fake("prologix-pty", "drop-mid-reply") as fake:
        fd = os.open(fake.ready[0], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        os.write(fd, b"++addr 8\n++eos 3\n*IDN?\n++read eoi\n")
        watch = select.poll()
        watch.register(fd, select.POLLIN)
        hung_up, data = False, b""
        deadline = time.monotonic() + 5
        while not hung_up and time.monotonic() < deadline:
            for _, events in watch.poll(100):
                hung_up = bool(events & select.POLLHUP)
                try:
                    data += os.read(fd, 4096)
                except BlockingIOError:
                    pass
        os.close(fd)
        check("prologix-pty drop-mid-reply", hung_up and len(data) < 30, "%r, hung up %s" % (data, hung_up))


def adapter_case(name, fault, modes, steps, log_check=None):
    """A "++" adapter over TCP with --adapter modes: each step sends its bytes after its pause and
    must see what arrives within its time match; the adapter's log is checked last."""
    log = "/tmp/fault_modes-%d.adapter" % os.getpid()
    more = ["--adapter-log", log] + (["--adapter", modes] if modes else [])
    try:
        with Fake("prologix-tcp", fault, more) as fake:
            s = connect(fake.ready[0])
            for pause, sent, seconds, expected in steps:
                time.sleep(pause)
                s.sendall(sent)
                data, _ = receive(s, 1 << 16, seconds)
                if not expected(data):
                    check(name, False, "after %r: %r" % (sent, data[:60]))
                    return
            if log_check:
                with open(log) as f:
                    text = f.read()
                if not log_check(text):
                    check(name, False, "adapter log: " + text[-300:])
                    return
            check(name, True, "")
    finally:
        if os.path.exists(log):
            os.remove(log)


READ = b"++addr 8\n++eos 3\n*IDN?\n++read eoi\n"
BURST = (b"++mode 1\n++addr 8\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 1\n++eot_char 255\n"
         b"++read_tmo_ms 3000\n")
adapter_case("prologix-tcp echo", "echo", "", [(0, b"++ver\n", 1, lambda d: d.startswith(b"++ver\n"))])
adapter_case("prologix-tcp late-answer", "late-answer", "", [
    (0, READ, 2.5, lambda d: d == b""),
    (0, b"++read eoi\n", 4, lambda d: d.startswith(b"SIMULATED"))])
adapter_case("prologix-tcp deaf-after-open", "none", "deaf-after-open", [
    (0, b"++ver\n", 1, lambda d: d == b""),
    (0.7, b"++ver\n", 1, lambda d: b"version" in d)])
# The whole set-up in one write, "++mode 1" first: of what follows, the last line is lost and
# the one before it loses its line end, so the next line joins it and neither is taken.
adapter_case("prologix-tcp small-buffer", "none", "small-buffer,device-mode", [
    (0, BURST, 0.5, lambda d: d == b""),
    (0, b"X\n++eot_char\n", 1, lambda d: d == b"0\r\n")], lambda log: "dropped 20 bytes" in log)
adapter_case("prologix-tcp no-end-mark", "none", "no-end-mark", [
    (0, b"++eot_enable 1\n++eot_enable\n", 1, lambda d: d == b"Unrecognized command\r\n" * 2),
    (0, READ, 1, lambda d: d.startswith(b"SIMULATED") and b"\xff" not in d)])
adapter_case("prologix-tcp prologix EEPROM", "none", "prologix", [
    (0, b"++addr 8\n++savecfg 0\n++addr 9\n++savecfg\n", 1, lambda d: d == b"0\r\n")],
    lambda log: log.count("EEPROM write") == 1)
adapter_case("prologix-tcp ar488 EEPROM", "none", "ar488", [
    (0, b"++addr 8\n++savecfg 1\n++ver\n", 1, lambda d: d.startswith(b"AR488"))],
    lambda log: log.count("EEPROM write") == 1)

for fault in ["refuse", "flood", "vxi11-invalid-link", "vxi11-timeout", "vxi11-io-error",
              "wrong-xid", "long-reply", "huge-fragment", "endless-reply", "drop-mid-reply",
              "empty-fragments", "junk-after-reply"]:
    vxi11_case(fault)
for fault in ["refuse", "silent", "drop-mid-reply", "long-reply", "endless-reply", "flood"]:
    text_case("scpi", fault)
huge_answer_case()
for fault in ["drop-mid-reply", "adapter-read-limit", "flood"]:
    text_case("prologix-tcp", fault)
text_case("prologix-pty", "refuse")
pty_flood_case()
pulled_out_case()
sys.exit(1 if failures else 0)
