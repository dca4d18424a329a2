#!/usr/bin/python3
"""Advertises the discovery test bed's _kv._tcp instances by multicast DNS.

Run inside the bed's second network namespace. It refuses to run where an
interface other than lo and the bed's veth exists, so that started by
mistake anywhere else it sends nothing.

Usage: advertise.py READY_FILE
Writes READY_FILE once every instance is registered, then waits for
SIGTERM and unregisters them.
"""
import signal
import socket
import sys
import threading


def only_bed_interfaces():
    names = [name for _, name in socket.if_nameindex()]
    foreign = [n for n in names if n != "lo" and not n.startswith("veth")]
    return not foreign, foreign


# (instance name, host, port, addresses)
INSTANCES = [
    # The daemon the tool dials: one usable IPv4 address (kvd-sim listens
    # on it), one usable IPv6 address, and a loopback and a link-local one
    # that the tool must leave out.
    ("KV Host", "kvhost.local.", 7000, ["127.0.0.1", "192.0.2.2", "fe80::2", "2001:db8:1::2"]),
    # Two instances on one host, advertised in mixed case.
    ("KvTwin", "KvTwin.local.", 7001, ["192.0.2.2"]),
    ("KvTwin #2", "KvTwin.local.", 7002, ["192.0.2.2"]),
    # A host with nothing but a link-local address.
    ("Link Local", "linklocal.local.", 7000, ["169.254.1.1"]),
]


def main():
    ok, foreign = only_bed_interfaces()
    if not ok:
        print("advertise.py: refusing to run next to interfaces %s" % ", ".join(foreign), file=sys.stderr)
        return 3
    if len(sys.argv) != 2:
        print("usage: advertise.py READY_FILE", file=sys.stderr)
        return 2
    from zeroconf import IPVersion, ServiceInfo, Zeroconf

    zc = Zeroconf(ip_version=IPVersion.All)
    infos = []
    for name, host, port, addresses in INSTANCES:
        info = ServiceInfo(
            "_kv._tcp.local.",
            "%s._kv._tcp.local." % name,
            port=port,
            server=host,
            parsed_addresses=addresses,
            properties={},
        )
        zc.register_service(info, allow_name_change=False)
        infos.append(info)
    with open(sys.argv[1], "w") as f:
        f.write("ready\n")

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: done.set())
    while not done.wait(0.5):
        pass
    for info in infos:
        zc.unregister_service(info)
    zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
