"""The peers of tests/lan/find.sh that are not ours: python-zeroconf (Debian's python3-zeroconf)
browsing our responder's announcements and announcing services of its own for our finder; and a
serial port that never answers, which logs every byte it is sent.

usage: find_peers.py browse ADDRESS SECONDS TYPE...
       find_peers.py publish ADDRESS NAME TYPE=PORT...   (until SIGTERM)
       find_peers.py silent-port LOG                      (prints the port's path; until SIGTERM)
"""
import os
import pty
import select
import signal
import socket
import sys
import time

def stopped_by_sigterm():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

def browse(address, seconds, types):
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    names = set()

    def changed(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            names.add((service_type, name))

    ServiceBrowser(zc, [t + "." for t in types], handlers=[changed])
    time.sleep(seconds)
    for service_type, name in sorted(names):
        info = zc.get_service_info(service_type, name, timeout=3000)
        if info is None:
            print(name, "unresolved")
        else:
            print(name, ",".join(info.parsed_addresses()), info.port)
    zc.close()

def publish(address, name, services):
    from zeroconf import IPVersion, ServiceInfo, Zeroconf
    stopped_by_sigterm()
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    for service in services:
        service_type, port = service.split("=")
        zc.register_service(ServiceInfo(
            service_type + ".", name + "." + service_type + ".",
            addresses=[socket.inet_aton(address)], port=int(port), properties={},
            server="zeroconf-peer.local."))
    print("ready", flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        zc.close()

def silent_port(log):
    stopped_by_sigterm()
    master, slave = pty.openpty()
    # Raw, as a USB adapter's port: no echo, no line editing.
    import tty
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    with open(log, "ab", buffering=0) as out:
        while True:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                out.write(os.read(master, 4096))

def main():
    command = sys.argv[1]
    if command == "browse":
        browse(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    elif command == "publish":
        publish(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif command == "silent-port":
        silent_port(sys.argv[2])
    else:
        sys.exit(__doc__)

main()
