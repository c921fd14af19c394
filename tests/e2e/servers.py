#!/usr/bin/python3
"""Local servers of the end-to-end runs, each on a loopback address.

- nginx serving one folder (DIR) at "/" on a free 127.0.0.1 port;
- squid (optional) on a free 127.0.0.1 port: basic authentication through
  basic_ncsa_auth and an htpasswd file, CONNECT to port 80 refused after
  authentication (a probe through it gets an answer without leaving the
  machine), "dns_nameservers 127.0.0.1" so that no name is resolved
  outside;
- the fake management service (optional, tests/servers/management.py) on
  port 443 of a free 127.0.0.N, with a certificate of the test CA;
- the fake agent-core service (optional, tests/servers/agentcore.py): its
  local HTTP API on a free 127.0.0.1 port, its named pipe at the machine's
  pipe socket (<machine>/pipes/pendix.sock, where the stand-in maps
  \\\\.\\pipe\\pendix.sock); it can stand for an agent registered to
  a server (its registration answers with that address) and refuse to
  store the compliance password.

As a program:
  servers.py start --root DIR --state FILE [--squid] [--management]
             [--squid-user U --squid-password P] [--ca-pem PEM --ca-key KEY]
             [--management-script JSON]
             [--agentcore --machine ROOT [--agentcore-enhanced-security on|off]
              [--agentcore-registered URL] [--agentcore-refuse-password]]
      starts them in the background and prints one JSON object:
      {"nginx_port": N, "squid_port": N|null, "management_port": N|null,
       "management_address": "127.0.0.N"|null, "management_device_port": N|null,
       "management_dir": DIR|null, "agentcore_port": N|null,
       "agentcore_pipe": PATH|null, "work_dir": DIR}
      The same object, with the process ids, is written to FILE.
  servers.py stop --state FILE
      stops every process named in FILE and removes its work folder.

As a module: `Servers.start(...)` returns a running set (a context manager
too); `stop()` ends it.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MANAGEMENT_SCRIPT = os.path.join(HERE, "..", "servers", "management.py")
AGENTCORE_SCRIPT = os.path.join(HERE, "..", "servers", "agentcore.py")
# The pipe the installer asks the agent-core service's location on.
AGENTCORE_PIPE = "pendix.sock"
NCSA_AUTH = "/usr/lib/squid/basic_ncsa_auth"
# The system's interpreter: the fake service needs Debian's python3-jwt.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
START_TIMEOUT = 20.0


class ServerError(RuntimeError):
    pass


def device_flow_routes(device_code, user_code, access_token=None):
    """The fake management service's routes of a device-flow registration
    (see management.py): the service's endpoints, the codes it gives, and
    at the token endpoint the token, or "authorization_pending" while the
    person has not entered the code (`access_token` None)."""
    token = ({"json": {"access_token": access_token}} if access_token is not None else
             {"status": 400, "json": {"error": "authorization_pending"}})
    return {
        "GET /bc/.well-known/openid-configuration": [{"json": {
            "device_authorization_endpoint": "https://{address}:{device_port}/device",
            "token_endpoint": "https://{address}:{device_port}/token"}}],
        "POST /device": [{"json": {
            "device_code": device_code, "user_code": user_code,
            "verification_uri": "https://{address}/activate",
            "verification_uri_complete": "https://{address}/activate?code=" + user_code,
            "expires_in": 600, "interval": 1}}],
        "POST /token": [token],
    }


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(address, port):
    try:
        with socket.create_connection((address, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_until(ready, process, what, log):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if ready():
            return
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise ServerError("%s did not start; see %s:\n%s" % (what, log, read_tail(log)))


def read_tail(path, size=2000):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - size))
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def spawn(argv, log):
    # A session of its own: the server outlives the command that started it
    # and is stopped by its pid alone.
    with open(log, "ab") as out:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True, close_fds=True)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop_pid(pid, grace=5.0):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return
        except ChildProcessError:
            # Not our child (the CLI's stop): poll for its end; a zombie
            # has ended too, whoever reaps it.
            if not alive(pid):
                return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def write_nginx_conf(work, root, port):
    conf = os.path.join(work, "nginx.conf")
    temp = "".join("  %s_temp_path %s;\n" % (t, os.path.join(work, t))
                   for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(conf, "w") as f:
        f.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                "pid %s;\n" % os.path.join(work, "nginx.pid") +
                "error_log %s;\n" % os.path.join(work, "nginx-error.log") +
                "events { worker_connections 128; }\n"
                "http {\n"
                "  access_log %s;\n" % os.path.join(work, "nginx-access.log") + temp +
                "  types { application/octet-stream msi msp cab exe zip bin; "
                "text/xml xml; text/plain txt; }\n"
                "  default_type application/octet-stream;\n"
                "  server {\n"
                "    listen 127.0.0.1:%d;\n" % port +
                "    root %s;\n" % root +
                "    autoindex on;\n"
                "  }\n}\n")
    return conf


def write_squid_conf(work, port, user, password):
    passwd = os.path.join(work, "passwd")
    made = subprocess.run(["htpasswd", "-b", "-c", passwd, user, password],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if made.returncode != 0:
        raise ServerError("htpasswd failed: " + made.stderr.decode("utf-8", "replace"))
    os.chmod(passwd, 0o644)
    conf = os.path.join(work, "squid.conf")
    as_root = os.geteuid() == 0
    with open(conf, "w") as f:
        f.write("http_port 127.0.0.1:%d\n" % port +
                "visible_hostname localhost\n"
                "pid_filename %s\n" % os.path.join(work, "squid.pid") +
                "cache_log %s\n" % os.path.join(work, "squid-cache.log") +
                "access_log stdio:%s\n" % os.path.join(work, "squid-access.log") +
                "coredump_dir %s\n" % work +
                "netdb_filename none\n"
                "shutdown_lifetime 0 seconds\n"
                "cache deny all\ncache_mem 8 MB\n"
                "dns_nameservers 127.0.0.1\n" +
                ("cache_effective_user proxy\n" if as_root else "") +
                "auth_param basic program %s %s\n" % (NCSA_AUTH, passwd) +
                "auth_param basic realm installer\n"
                "acl authed proxy_auth REQUIRED\n"
                "acl CONNECT method CONNECT\n"
                "acl port80 port 80\n"
                # Authentication first: a wrong password gets 407, a right one
                # then meets the refusal of CONNECT to port 80.
                "http_access deny !authed\n"
                "http_access deny CONNECT port80\n"
                "http_access allow authed\n"
                "http_access deny all\n")
    os.chmod(conf, 0o644)
    return conf


class Servers:
    """A running set of servers; `info` is the JSON object of the CLI."""

    def __init__(self, info):
        self.info = info

    @property
    def nginx_port(self):
        return self.info["nginx_port"]

    @property
    def squid_port(self):
        return self.info.get("squid_port")

    @property
    def management_address(self):
        return self.info.get("management_address")

    @property
    def management_dir(self):
        return self.info.get("management_dir")

    @property
    def work_dir(self):
        return self.info["work_dir"]

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.nginx_port, path.lstrip("/"))

    def management_url(self):
        return "https://%s" % self.management_address

    def script_management(self, script):
        """Replaces the fake service's replies (a dict, see management.py)."""
        temporary = os.path.join(self.management_dir, "script.tmp")
        with open(temporary, "w") as f:
            json.dump(script, f)
        os.replace(temporary, os.path.join(self.management_dir, "script.json"))

    @property
    def agentcore_port(self):
        return self.info.get("agentcore_port")

    def agentcore_requests(self):
        """What the fake agent-core service's HTTP API was asked (see agentcore.py)."""
        import urllib.request
        url = "http://127.0.0.1:%d/_requests" % self.agentcore_port
        with urllib.request.urlopen(url, timeout=10) as answer:
            return json.loads(answer.read())

    @property
    def management_plain_port(self):
        """The plain-http port of the fake management service's address."""
        with open(os.path.join(self.management_dir, "plain_port")) as f:
            return int(f.read().strip())

    def management_requests(self):
        try:
            with open(os.path.join(self.management_dir, "requests.jsonl")) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def log(self, name):
        """A server's log text: nginx-access.log, squid-access.log, ..."""
        try:
            with open(os.path.join(self.work_dir, name), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    @classmethod
    def start(cls, root, squid=False, management=False, squid_user="user",
              squid_password="pass", ca_pem=None, ca_key=None, management_script=None,
              agentcore=False, machine=None, agentcore_enhanced_security="off",
              agentcore_registered=None, agentcore_refuse_password=False):
        """`agentcore_registered`: the server the agent-core service says it
        is registered to, a URL or True for this set's management service."""
        if not os.path.isdir(root):
            raise ServerError("no folder to serve: %s" % root)
        if management and not (ca_pem and ca_key):
            raise ServerError("the management service needs --ca-pem and --ca-key")
        if agentcore and not (machine and os.path.isfile(os.path.join(machine, "machine.yaml"))):
            raise ServerError("the agent-core service needs --machine, a machine root "
                              "(a folder with machine.yaml): %s" % machine)
        if agentcore_registered is True and not management:
            raise ServerError("an agent registered to the management service needs --management")
        work = tempfile.mkdtemp(prefix="wi-servers-")
        # squid drops its privileges to the proxy user: it must write its logs here.
        os.chmod(work, 0o777)
        info = {"nginx_port": None, "squid_port": None, "management_port": None,
                "management_address": None, "management_device_port": None,
                "management_dir": None, "agentcore_port": None, "agentcore_pipe": None,
                "work_dir": work, "pids": []}
        running = cls(info)
        try:
            running._start_nginx(os.path.abspath(root))
            if squid:
                running._start_squid(squid_user, squid_password)
            if management:
                running._start_management(ca_pem, ca_key, management_script)
            if agentcore_registered is True:
                # Registered to the fake management service of this set.
                agentcore_registered = running.management_url()
            if agentcore:
                running._start_agentcore(os.path.abspath(machine), agentcore_enhanced_security,
                                         agentcore_registered, agentcore_refuse_password)
        except BaseException:
            running.stop()
            raise
        return running

    def _add(self, process):
        self.info["pids"].append(process.pid)

    def _start_nginx(self, root):
        work = self.work_dir
        port = free_port()
        conf = write_nginx_conf(work, root, port)
        log = os.path.join(work, "nginx.out")
        process = spawn(["nginx", "-c", conf, "-p", work, "-e",
                         os.path.join(work, "nginx-error.log")], log)
        self._add(process)
        wait_until(lambda: accepts("127.0.0.1", port), process, "nginx", log)
        self.info["nginx_port"] = port

    def _start_squid(self, user, password):
        work = self.work_dir
        port = free_port()
        conf = write_squid_conf(work, port, user, password)
        log = os.path.join(work, "squid.out")
        # A service name of its own: squids running at once would otherwise
        # share their shared-memory segments' names.
        process = spawn(["squid", "-N", "-n", "wi%d" % port, "-f", conf], log)
        self._add(process)
        wait_until(lambda: accepts("127.0.0.1", port), process, "squid",
                   os.path.join(work, "squid-cache.log"))
        self.info["squid_port"] = port

    def _start_management(self, ca_pem, ca_key, script):
        folder = os.path.join(self.work_dir, "management")
        os.mkdir(folder)
        if script:
            shutil.copyfile(script, os.path.join(folder, "script.json"))
        log = os.path.join(self.work_dir, "management.out")
        process = spawn([PYTHON, os.path.abspath(MANAGEMENT_SCRIPT), folder,
                         os.path.abspath(ca_pem), os.path.abspath(ca_key)], log)
        self._add(process)

        def ready():
            return "PORT " in read_tail(log) and os.path.exists(os.path.join(folder, "address"))

        wait_until(ready, process, "the management service", log)
        with open(os.path.join(folder, "address")) as f:
            address = f.read().strip()
        device = int(read_tail(log).split("PORT ", 1)[1].split()[0])
        self.info.update({"management_port": 443, "management_address": address,
                          "management_device_port": device, "management_dir": folder})

    def _start_agentcore(self, machine, enhanced_security, registered, refuse_password):
        pipes = os.path.join(machine, "pipes")
        os.makedirs(pipes, exist_ok=True)
        pipe = os.path.join(pipes, AGENTCORE_PIPE)
        log = os.path.join(self.work_dir, "agentcore.out")
        command = [PYTHON, os.path.abspath(AGENTCORE_SCRIPT), "--pipe", pipe,
                   "--enhanced-security", enhanced_security]
        if registered:
            command += ["--registered", registered]
        if refuse_password:
            command.append("--refuse-password")
        process = spawn(command, log)
        self._add(process)

        def ready():
            return "PORT " in read_tail(log) and os.path.exists(pipe)

        wait_until(ready, process, "the agent-core service", log)
        port = int(read_tail(log).split("PORT ", 1)[1].split()[0])
        self.info.update({"agentcore_port": port, "agentcore_pipe": pipe})

    def public_info(self):
        return {k: v for k, v in self.info.items() if k != "pids"}

    def stop(self):
        for pid in reversed(self.info.get("pids", [])):
            stop_pid(pid)
        self.info["pids"] = []
        if self.info.get("agentcore_pipe"):
            try:
                os.unlink(self.info["agentcore_pipe"])
            except OSError:
                pass
        shutil.rmtree(self.info["work_dir"], ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    parser = argparse.ArgumentParser(description="local servers of the end-to-end runs")
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start")
    start.add_argument("--root", required=True, help="the folder nginx serves at /")
    start.add_argument("--state", required=True, help="where to keep the pids and ports")
    start.add_argument("--squid", action="store_true")
    start.add_argument("--squid-user", default="user")
    start.add_argument("--squid-password", default="pass")
    start.add_argument("--management", action="store_true")
    start.add_argument("--ca-pem")
    start.add_argument("--ca-key")
    start.add_argument("--management-script", help="the fake service's first script.json")
    start.add_argument("--agentcore", action="store_true")
    start.add_argument("--machine", help="the machine root whose pipe the agent-core service serves")
    start.add_argument("--agentcore-enhanced-security", choices=["on", "off"], default="off")
    start.add_argument("--agentcore-registered", metavar="URL",
                       help="the server the agent-core service is registered to")
    start.add_argument("--agentcore-refuse-password", action="store_true",
                       help="the agent-core service refuses to store the compliance password")
    stop = commands.add_parser("stop")
    stop.add_argument("--state", required=True)
    args = parser.parse_args(argv)

    if args.command == "start":
        if os.path.exists(args.state):
            print("servers.py: %s exists; stop those servers first" % args.state, file=sys.stderr)
            return 2
        try:
            running = Servers.start(args.root, squid=args.squid, management=args.management,
                                    squid_user=args.squid_user,
                                    squid_password=args.squid_password, ca_pem=args.ca_pem,
                                    ca_key=args.ca_key,
                                    management_script=args.management_script,
                                    agentcore=args.agentcore, machine=args.machine,
                                    agentcore_enhanced_security=args.agentcore_enhanced_security,
                                    agentcore_registered=args.agentcore_registered,
                                    agentcore_refuse_password=args.agentcore_refuse_password)
        except ServerError as e:
            print("servers.py: %s" % e, file=sys.stderr)
            return 1
        temporary = args.state + ".tmp"
        with open(temporary, "w") as f:
            json.dump(running.info, f)
        os.replace(temporary, args.state)
        print(json.dumps(running.public_info()), flush=True)
        return 0

    try:
        with open(args.state) as f:
            info = json.load(f)
    except (OSError, ValueError) as e:
        print("servers.py: cannot read %s: %s" % (args.state, e), file=sys.stderr)
        return 1
    Servers(info).stop()
    os.remove(args.state)
    return 0


if __name__ == "__main__":
    sys.exit(main())
