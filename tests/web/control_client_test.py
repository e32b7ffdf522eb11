#!/usr/bin/env python3
"""Runs the README's control client against tavrel-sim --control.

The client is taken from README.md as it stands (the python block after the
"control client" marker), so the README shows what is tested. It types dia
and prints the decoded answer: first on a healthy board, then after this
test injected over-temperature through its own control connection.

  control_client_test.py --sim build/sim/tavrel-sim --readme README.md
"""
import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

WAIT_S = 30  # for each condition, real time

parser = argparse.ArgumentParser()
parser.add_argument("--sim", required=True)
parser.add_argument("--readme", required=True)
args = parser.parse_args()

with open(args.readme, encoding="utf-8") as readme:
    found = re.search(r"<!-- control client[^>]*-->\s*```python\n(.*?)```", readme.read(), re.S)
if not found:
    sys.exit("README.md: no python block after the control client marker")


def wait_for(what, condition):
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


with tempfile.TemporaryDirectory(prefix="tavrel-control-test-") as scratch:
    client = os.path.join(scratch, "control_client.py")
    with open(client, "w", encoding="utf-8") as out:
        out.write(found.group(1))
    ports = os.path.join(scratch, "ports")
    errors = open(os.path.join(scratch, "stderr"), "w+", encoding="utf-8")
    sim = subprocess.Popen([args.sim, "--control", "tcp:0", "--port-file", ports],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    failed = None
    try:
        wait_for("the port file", lambda: os.path.exists(ports))
        with open(ports, encoding="ascii") as listing:
            port = int(re.search(r"^control (\d+)$", listing.read(), re.M).group(1))

        def run_client():
            done = subprocess.run([sys.executable, client, str(port)], capture_output=True, text=True,
                                  timeout=WAIT_S)
            assert done.returncode == 0, f"the client failed: {done.stderr}"
            return done.stdout

        answer = run_client()
        assert answer == "0xDF (no failure)\n", f"healthy board: the client printed {answer!r}"

        with socket.create_connection(("127.0.0.1", port)) as control:
            replies = control.makefile("r", encoding="ascii")
            assert json.loads(replies.readline())["type"] == "hello"
            control.sendall(b'{"type": "fault", "fault": "over-temperature", "id": 1}\n')
            reply = json.loads(replies.readline())
            assert reply == {"type": "ok", "request": "fault", "id": 1, "diagnosis": 0x9F,
                             "diagnosis_hex": "0x9F"}, f"fault answered {reply}"

        answer = run_client()
        assert answer == "0x9F (OT)\n", f"over-temperature: the client printed {answer!r}"
        print("README control client: 0xDF (no failure), then 0x9F (OT) after the fault")
    except (AssertionError, subprocess.TimeoutExpired) as error:
        failed = error
    finally:
        sim.send_signal(signal.SIGTERM)
        try:
            status = sim.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            sim.kill()
            status = "killed: it did not end on SIGTERM"
        errors.seek(0)
        said = errors.read()
    if failed or status != 0:
        sys.exit(f"control client test failed: {failed or ''} (tavrel-sim: status {status})\n{said}")
