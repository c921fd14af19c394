#!/usr/bin/python3
"""The local servers of the end-to-end runs and the demo (servers.py): nginx
serves its folder, squid asks for the password and refuses CONNECT to port
80 only after it, the fake management service answers its script, and the
command line starts and stops them all.

  servers_test.py --pki DIR [unittest arguments]
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules imported from the source tree leave no compiled files there.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import servers  # noqa: E402

PKI = {}


def curl(*args):
    """The status code of a request (000 when none came); through a tunnel
    (-p) the proxy's answer to CONNECT when it refused it."""
    answer = "%{http_code}" if "-p" not in args else "%{http_connect}"
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", answer,
                           "--max-time", "10"] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout.decode().strip()


def curl_text(*args):
    done = subprocess.run(["curl", "-s", "--max-time", "10"] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout.decode("utf-8", "replace")


def alive(pid):
    return servers.alive(pid)


class ServersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wi-servers-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        os.makedirs(os.path.join(self.root, "builds"))
        with open(os.path.join(self.root, "builds", "a.msi"), "wb") as f:
            f.write(b"package bytes")

    def test_nginx_and_squid(self):
        with servers.Servers.start(self.root, squid=True, squid_user="u1",
                                   squid_password="p w") as running:
            url = running.url("builds/a.msi")
            self.assertEqual(curl_text(url), "package bytes")
            self.assertEqual(curl(running.url("builds/none.msi")), "404")
            proxy = "http://127.0.0.1:%d" % running.squid_port
            cases = [
                # (what, curl arguments, status)
                ("plain request", ["-x", proxy, "-U", "u1:p w", url], "200"),
                ("tunnel to nginx", ["-p", "-x", proxy, "-U", "u1:p w", url], "200"),
                ("content through the tunnel", None, None),
                ("no password", ["-x", proxy, url], "407"),
                ("wrong password", ["-x", proxy, "-U", "u1:pw", url], "407"),
                ("wrong password, port 80", ["-p", "-x", proxy, "-U", "u1:x",
                                             "http://probe.invalid:80/"], "407"),
                ("CONNECT to port 80", ["-p", "-x", proxy, "-U", "u1:p w",
                                        "http://probe.invalid:80/"], "403"),
            ]
            for what, args, status in cases:
                with self.subTest(what):
                    if args is None:
                        self.assertEqual(curl_text("-p", "-x", proxy, "-U", "u1:p w", url),
                                         "package bytes")
                        continue
                    self.assertEqual(curl(*args), status)
        self.assertFalse(os.path.exists(running.work_dir))

    def test_the_management_service_answers_its_script(self):
        with servers.Servers.start(self.root, management=True,
                                   ca_pem=os.path.join(PKI["dir"], "ca.pem"),
                                   ca_key=os.path.join(PKI["dir"], "ca.key")) as running:
            self.assertTrue(running.management_address.startswith("127.0.0."))
            running.script_management({"routes": {"GET /ping": [{"json": {"pong": 1}}]}})
            ca = ["--cacert", os.path.join(PKI["dir"], "ca.pem")]
            self.assertEqual(curl_text(*ca, running.management_url() + "/ping"), '{"pong": 1}')
            self.assertEqual(curl(*ca, running.management_url() + "/other"), "404")
            paths = [r["path"] for r in running.management_requests()]
            self.assertEqual(paths, ["/ping", "/other"])

    def test_the_agentcore_service_serves_the_machines_pipe(self):
        machine = os.path.join(self.root, "machine")
        os.makedirs(machine)
        open(os.path.join(machine, "machine.yaml"), "w").close()
        with servers.Servers.start(self.root, agentcore=True, machine=machine,
                                   agentcore_enhanced_security="on") as running:
            pipe = os.path.join(machine, "pipes", "pendix.sock")
            self.assertEqual(running.info["agentcore_pipe"], pipe)
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(pipe)
                s.sendall(b"GET /api/agent/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n")
                reply = b""
                while True:
                    got = s.recv(4096)
                    if not got:
                        break
                    reply += got
            head, body = reply.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            location = "http://127.0.0.1:%d" % running.agentcore_port
            self.assertEqual(json.loads(body), {"location": location})
            setting = curl_text(location + "/api/ziv/tenant_settings/enhanced_security")
            self.assertEqual(json.loads(setting), {"enabled": True})
            paths = [r["path"] for r in running.agentcore_requests()]
            self.assertEqual(paths, ["/api/ziv/tenant_settings/enhanced_security"])
            pids = list(running.info["pids"])
        self.assertFalse(os.path.exists(pipe))
        for pid in pids:
            self.assertFalse(alive(pid), pid)
        with self.assertRaises(servers.ServerError):
            servers.Servers.start(self.root, agentcore=True, machine=self.root)

    def test_the_agentcore_service_as_a_registered_agent_that_refuses_the_password(self):
        machine = os.path.join(self.root, "machine")
        os.makedirs(machine)
        open(os.path.join(machine, "machine.yaml"), "w").close()
        body = json.dumps({"password": "Pass-word-1"})
        for registered, refuse, stored in (("https://cloud.test", True, "403"),
                                           (None, False, "204")):
            with self.subTest(registered=registered, refuse=refuse):
                with servers.Servers.start(self.root, agentcore=True, machine=machine,
                                           agentcore_registered=registered,
                                           agentcore_refuse_password=refuse) as running:
                    location = "http://127.0.0.1:%d" % running.agentcore_port
                    reply = curl_text(location + "/api/agent/v1/registration")
                    if registered:
                        self.assertEqual(json.loads(reply), {
                            "cloud": True, "server": registered, "tenantId": "",
                            "tenantUUID": ""})
                    else:
                        self.assertEqual(json.loads(reply), {"ok": True})
                    self.assertEqual(curl("--data", body, location + "/api/ziv/local_encryption"),
                                     stored)
                    # The password is judged either way.
                    judged = curl_text("--data", body,
                                       location + "/api/ziv/local_encryption/validate_password")
                    self.assertTrue(json.loads(judged)["is_password_valid"])
        # Registered to the management service of the set, which it needs.
        with self.assertRaises(servers.ServerError):
            servers.Servers.start(self.root, agentcore=True, machine=machine,
                                  agentcore_registered=True)

    def test_the_command_line_starts_and_stops(self):
        state = os.path.join(self.root, "state.json")
        script = os.path.join(HERE, "servers.py")
        done = subprocess.run([sys.executable, script, "start", "--root", self.root, "--state",
                               state, "--squid"], stdout=subprocess.PIPE, check=True)
        ports = json.loads(done.stdout)
        with open(state) as f:
            pids = json.load(f)["pids"]
        self.assertEqual(len(pids), 2)
        self.assertIsNone(ports["management_port"])
        self.assertEqual(curl_text("http://127.0.0.1:%d/builds/a.msi" % ports["nginx_port"]),
                         "package bytes")
        # A second start on the same state is refused: the first servers
        # would be lost.
        again = subprocess.run([sys.executable, script, "start", "--root", self.root, "--state",
                                state], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(again.returncode, 2)
        subprocess.run([sys.executable, script, "stop", "--state", state], check=True)
        self.assertFalse(os.path.exists(state))
        self.assertFalse(os.path.exists(ports["work_dir"]))
        for pid in pids:
            self.assertFalse(alive(pid), pid)
        self.assertEqual(curl("http://127.0.0.1:%d/" % ports["nginx_port"]), "000")

    def test_a_missing_folder_is_refused_before_anything_starts(self):
        with self.assertRaises(servers.ServerError):
            servers.Servers.start(os.path.join(self.root, "absent"))
        with self.assertRaises(servers.ServerError):
            servers.Servers.start(self.root, management=True)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--pki", required=True)
    args, rest = parser.parse_known_args()
    PKI["dir"] = args.pki
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
