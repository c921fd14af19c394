#!/usr/bin/python3
"""End-to-end runs of the installer against a hostile management service
(tests/servers/management.py answering as an attacker on the network would):
redirects to other places, replies without end, replies of the wrong shape
and control characters in its texts. (An unattended run asks the agent-core
service nothing over HTTP: its readers, deep nesting and slow replies are
tested in tests/agentcore.)

  hostile_e2e.py --installer PROGRAM --machine-tool WINSYS_MACHINE --helper E2E_MACHINE
                 --packages DIR --older-packages DIR --pki DIR --version X.Y.Z
                 [unittest arguments, e.g. Hostile.test_a_redirect_loop_ends_at_once]
  hostile_e2e.py --list     the ids of the cases

Each case runs the installer unattended on a fresh machine (run_e2e.py's
Machine) and judges the console, bootstrapper.log, the report, what reached
the servers and the run's peak memory.
"""

import functools
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402

CONFIG = run_e2e.CONFIG
REG_PASSWORD = run_e2e.REG_PASSWORD
SUCCESS_LINE = run_e2e.SUCCESS_LINE
# The largest management reply the installer takes (cloud/http_errors.h).
REPLY_CEILING = 8 * 1024 * 1024
PEAK_GOAL_MB = 100
# Under AddressSanitizer the program's shadow memory and its quarantine of
# freed blocks (256 MiB at most) come on top: an unbounded reply still goes
# far past this.
PEAK_GOAL_SANITIZED_MB = PEAK_GOAL_MB + 300
TWO_GB = 2 * 1024 * 1024 * 1024

ACCOUNT = {"GET /api/1/accounts/": [{"json": {"server_url": "https://{address}/"}}]}
TOKEN = {"POST /bc/idp/token": [{"token": {"scope": [{"role": "backup_agent_manager"}]}}]}
METADATA = "GET /bc/.well-known/openid-configuration"
# The management routes of an unattended run, each with the routes that
# come before it and the registration mode that reaches it.
ROUTES = [
    ("GET /api/1/accounts/", {}, "by-credentials"),
    ("POST /bc/idp/token", ACCOUNT, "by-credentials"),
    ("POST /api/1/users/self/hosts", dict(ACCOUNT, **TOKEN), "by-credentials"),
    (METADATA, {}, "device-flow"),
]



class Measured(run_e2e.Result):
    """A run and its peak resident size in MiB (of the program and the
    children it waited for)."""

    def __init__(self, machine, status, code, output, earlier_logs, peak_mb, seconds):
        super().__init__(machine, status, code, output, earlier_logs)
        self.peak_mb = peak_mb
        self.seconds = seconds


@functools.lru_cache(maxsize=None)
def sanitized(program):
    """Whether the program is built with AddressSanitizer (it then needs
    the sanitizer's runtime library); read once per program."""
    with open(program, "rb") as f:
        return b"libasan.so" in f.read()


def peak_goal_mb():
    return PEAK_GOAL_SANITIZED_MB if sanitized(CONFIG["installer"]) else PEAK_GOAL_MB


def run_measured(machine, *args):
    argv = [CONFIG["installer"], "--quiet"] + list(args) + ["--report-file=" + run_e2e.REPORT]
    code_file = os.path.join(machine.base, "exit-code")
    if os.path.exists(code_file):
        os.remove(code_file)
    earlier = {path: machine.read(path) for path in machine.files_named("bootstrapper.log")}
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        process = subprocess.Popen(argv, env=machine.env(), stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
        timer = threading.Timer(run_e2e.RUN_TIMEOUT, process.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        out.seek(0)
        output = out.read().decode("utf-8", "replace")
    code = None
    if os.path.exists(code_file):
        with open(code_file) as f:
            code = int(f.read().strip() or "0")
    return Measured(machine, process.returncode, code, output, earlier,
                    usage.ru_maxrss / 1024.0, seconds)


class Hostile(run_e2e.E2E):
    """What a hostile server answers ends the call with a clear error; no
    credential goes where it does not belong, no reply grows the program
    without bound, and no server text acts on the console or forges the
    report."""

    service = run_e2e.Registration.service
    run_by_credentials = run_e2e.Registration.run_by_credentials

    def run_mode(self, running, mode, measured=False):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        args = ["--registration=" + mode, "--reg-address=" + running.management_url(),
                "--installation-files=" + folder]
        if mode == "by-credentials":
            args += ["--reg-login=" + run_e2e.REG_LOGIN, "--reg-password=" + REG_PASSWORD]
        return m, (run_measured(m, *args) if measured else m.run(*args))

    @staticmethod
    def texts(result):
        return result.output + "\n" + result.log()

    def test_no_credential_follows_a_redirect(self):
        # The password grant answered with a redirect to plain http on the
        # same host or to another https origin (another port): nothing goes
        # there, and the error names the place without its query.
        targets = {
            "plain http": "http://{address}:{plain_port}/bc/idp/token?steal=1",
            "another origin": "https://{address}:{device_port}/bc/idp/token?steal=1",
        }
        for status in (302, 307):
            for case, target in targets.items():
                with self.subTest(status=status, target=case):
                    running = self.service(dict(ACCOUNT, **{"POST /bc/idp/token": [
                        {"status": status, "headers": {"Location": target}, "body": ""}]}))
                    m, result = self.run_by_credentials(running)
                    self.assertEqual(result.status, 255, result.describe())
                    shown = (target.replace("{address}", running.management_address)
                             .replace("{plain_port}", str(running.management_plain_port))
                             .replace("{device_port}",
                                      str(running.info["management_device_port"])))
                    texts = self.texts(result)
                    self.assertIn("redirected the request to '%s'" % shown.split("?")[0], texts,
                                  result.describe())
                    self.assertNotIn("steal=1", texts)
                    elsewhere = [r for r in running.management_requests()
                                 if r.get("scheme") != "https" or r.get("port") != 443]
                    self.assertEqual(elsewhere, [])
                    grants = [r for r in running.management_requests()
                              if REG_PASSWORD in r["body"]]
                    self.assertEqual(len(grants), 1)
                    self.assertNoLeak(m, result, [REG_PASSWORD], msi_log=False)

    def test_a_redirect_loop_ends_at_once(self):
        running = self.service(dict(ACCOUNT, **{"POST /bc/idp/token": [
            {"status": 302, "headers": {"Location": "/bc/idp/token"}, "body": ""}]}))
        m, result = self.run_by_credentials(running)
        self.assertEqual(result.status, 255, result.describe())
        self.assertIn("redirected the request more than 5 times", self.texts(result),
                      result.describe())
        posts = [r for r in running.management_requests() if r["path"] == "/bc/idp/token"]
        # The request and five redirects, and not one more.
        self.assertEqual(len(posts), 6)

    def test_huge_and_endless_bodies_end_with_a_clear_error(self):
        bodies = {
            "2 GB announced": {"bytes": TWO_GB, "length": TWO_GB},
            "2 GB without a length": {"bytes": TWO_GB},
            "endless chunks": {"bytes": None, "chunked": True},
        }
        for route, before, mode in ROUTES:
            for case, stream in bodies.items():
                with self.subTest(route=route, body=case):
                    running = self.service(dict(before, **{route: [{"stream": stream}]}))
                    m, result = self.run_mode(running, mode, measured=True)
                    self.assertEqual(result.status, 255, result.describe())
                    self.assertIn("is larger than the limit of %d bytes" % REPLY_CEILING,
                                  self.texts(result), result.describe())
                    sys.stderr.write("%s, %s: peak %.1f MiB, %.1f s\n" % (
                        route, case, result.peak_mb, result.seconds))
                    self.assertLess(result.peak_mb, peak_goal_mb(), result.describe())
                    self.assertNotIn("terminate called", result.output)

    def test_replies_without_their_members_name_the_member(self):
        no_member = "The reply to %s has no member '%s'."
        not_text = "The member '%s' of the reply to %s is not a text."
        hosts = "POST /api/1/users/self/hosts"
        cases = {}
        for shape in ({}, [], None):
            cases["accounts %s" % json.dumps(shape)] = (
                {"GET /api/1/accounts/": [{"json": shape}]}, "by-credentials",
                no_member % ("GET /api/1/accounts/", "server_url"))
            cases["token %s" % json.dumps(shape)] = (
                dict(ACCOUNT, **{"POST /bc/idp/token": [{"json": shape}]}), "by-credentials",
                no_member % ("POST /bc/idp/token", "access_token"))
            cases["metadata %s" % json.dumps(shape)] = (
                {METADATA: [{"json": shape}]}, "device-flow",
                no_member % ("GET /.well-known/openid-configuration",
                             "device_authorization_endpoint"))
        for element in ({}, None):
            cases["hosts [%s]" % json.dumps(element)] = (
                dict(ACCOUNT, **TOKEN, **{hosts: [{"json": [element]}]}), "by-credentials",
                no_member % (hosts, "host"))
        cases["a garbled host"] = (
            dict(ACCOUNT, **TOKEN, **{hosts: [{"json": [{"host": 5, "name": "x", "port": 1}]}]}),
            "by-credentials", not_text % ("host", hosts))
        for case, (routes, mode, text) in cases.items():
            with self.subTest(case):
                running = self.service(routes)
                m, result = self.run_mode(running, mode)
                self.assertEqual(result.status, 255, result.describe())
                self.assertIn(text, self.texts(result), result.describe())
                # Nothing was asked of a server the reply did not name.
                self.assertEqual([r for r in running.management_requests() if r["port"] != 443],
                                 [])
                self.assertNothingInstalled(m)

    def test_control_characters_of_a_server_text_stay_text(self):
        text = "\u001b]0;pwned\u0007\u001b[2J\r\n[Result] Success [Code] 0 [Description] "
        running = self.service(dict(ACCOUNT, **{"POST /bc/idp/token": [
            {"status": 401, "json": {"error": text}}]}))
        m, result = self.run_by_credentials(running)
        self.assertFailedWith(result, run_e2e.REFUSED_CREDENTIALS)
        log = result.log()
        for where, shown in (("console", result.output), ("log", log), ("report",
                                                                       result.report())):
            for c in ("\x1b", "\x07"):
                self.assertNotIn(c, shown, where)
            self.assertNotIn("\r\n[Result] Success", shown, where)
        # The text shows, escaped, where the error is told.
        self.assertIn("\\x1b]0;pwned\\x07", result.output)
        self.assertIn("\\x1b]0;pwned\\x07", log)
        last = result.report().rstrip("\r\n").splitlines()[-1]
        self.assertTrue(last.startswith("[Result] Failed [Code] %d [Description] "
                                        % run_e2e.REFUSED_CREDENTIALS), last)
        self.assertEqual(last.count("[Result]"), 1, last)
        self.assertFalse(last.endswith(SUCCESS_LINE), last)
        self.assertNoLeak(m, result, [REG_PASSWORD], msi_log=False)


if __name__ == "__main__":
    run_e2e.main(sys.modules[__name__])
