#!/usr/bin/python3
"""Browses a DNS-SD service type with python3-zeroconf and prints every resolved instance as one
JSON line: {"name", "server", "port", "addresses", "properties"}. Run inside a namespace host.

Usage: zeroconf_browse.py SERVICE_TYPE WANTED_COUNT TIMEOUT_SECONDS
"""
import json
import sys
import threading
import time

from zeroconf import ServiceBrowser, ServiceStateChange, Zeroconf


def main() -> int:
    service_type, wanted, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    zc = Zeroconf()
    seen = {}
    lock = threading.Lock()
    pending = []

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            with lock:
                pending.append(name)

    ServiceBrowser(zc, service_type, handlers=[on_change])
    print("ready", flush=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(seen) < wanted:
        with lock:
            names = [n for n in pending if n not in seen]
        for name in names:
            info = zc.get_service_info(service_type, name, timeout=3000)
            if info is None or not info.parsed_addresses():
                continue
            seen[name] = True
            props = {k.decode("utf-8", "replace"): (v or b"").decode("utf-8", "replace")
                     for k, v in info.properties.items()}
            print(json.dumps({"name": name, "server": info.server, "port": info.port,
                              "addresses": info.parsed_addresses(), "properties": props},
                             ensure_ascii=False), flush=True)
        time.sleep(0.1)
    zc.close()
    return 0 if len(seen) >= wanted else 1


if __name__ == "__main__":
    sys.exit(main())
