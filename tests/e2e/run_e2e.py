#!/usr/bin/python3
"""End-to-end runs of the installer program, each on a fresh sandbox machine.

  run_e2e.py --installer PROGRAM --machine-tool WINSYS_MACHINE --helper E2E_MACHINE
             --packages DIR --older-packages DIR --pki DIR --version X.Y.Z
             [unittest arguments, e.g. Sources.test_zip]
  run_e2e.py --list     the ids of the cases

WI_E2E_KEEP=1 keeps each case's machine and prints where it is.

Every case makes its own machine (winsys-machine init) with the test CA in
its ROOT store, lays out the sample packages where the case needs them,
runs the installer unattended and judges its exit status, the full code in
WINSYS_EXIT_CODE_FILE, the console, bootstrapper.log, the report file, the
Windows Installer's log and what the machine holds afterwards. The local
servers come from servers.py.
"""

import argparse
import base64
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules imported from the source tree leave no compiled files there.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "resarchive"))
import make_resource_archive  # noqa: E402
import servers  # noqa: E402

CONFIG = {}
RUN_TIMEOUT = 120

PRODUCT = "{FE1F661E-08B4-51C4-8944-8B22E90467BC}"  # Harvil64.msi, this version
OLDER_PRODUCT = "{0D4254BE-EDB3-5707-850B-E704048D78F3}"  # Harvil64.msi, the older one
PACKAGE = "Harvil64.msi"
DEBUG_KEY = r"SOFTWARE\Vudozud\Installer\Debug"
INSTALLED_FILE = os.path.join("Program Files", "Harvil", "bin", "agent.txt")
REPORT = r"C:\e2e\report.txt"
SUCCESS_LINE = "[Result] Success [Code] 0 [Description] "

# Codes of the installer.
CANCELED = 0x00627539
TAMPERED = 0x0176001E
LOW_DISK = 0x00627585
NO_REGISTRATION_ADDRESS = 0x00627569
PROXY_AUTHENTICATION = 0x00624E97
ALIEN_VERSION = 0x00627574
DOWNGRADE = 0x0062755B
UNAVAILABLE_PORTS = 0x03100009
CONCURRENT_INSTALLATION = 0x0310000A
ALREADY_RUNNING = 0x0062757A  # the engine's 1618
CONCURRENT_TEXT = ("Another installation is in progress. Please wait until another product "
                   "installation has completed and restart the setup program.")
CACHE = r"C:\ProgramData\Vudozud\InstallationCache"
REFUSED_CREDENTIALS = 0x00640002  # the management service answered 401
PARSE_JSON = 0x00640004  # a reply of the management service is no JSON it can read
NO_INSTALLATION_FILES = 0x01760030
TARGET_DRIVE_MISSING = 0x006275F7
INSTALLER_FILES_NOT_OPENED = 0x0176000F
FILE_NOT_READ = 0x01760023
REPORT_NOT_OPENED = 0x0062756D
INVALID_PARAMETERS = 0x00627556
COMMAND_LINE_NOT_PARSED = 0x00627554
FILE_NOT_DOWNLOADED = 0x0176001B
CONFIGURATION_NOT_READ = 0x0176003A
NO_SOURCE_LINE = ("No installation files are given: name a folder, a ZIP file or a URL with "
                  "--installation-files.")
# Rows the option table of --help always holds.
HELP_OPTIONS = ["--quiet", "--help", "--installation-files", "--target-dir", "--log-dir",
                "--report-file", "--registration", "--http-proxy-address"]

# The operations of the console's Tune phase, in their order.
TUNE_OPERATIONS = [
    "DisableInaccessibleComponentsOperation", "SelectInstalledComponentsOperation",
    "SelectComponentsOperation", "CheckHttpProxyOperation", "ResolveRegistrationOperation",
    "ResolveServiceAccountOperation", "ResolveProductLanguageOperation",
    "CheckUserGroupsOnRodcOperation", "ResolveBrandingOperation",
    "ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
    "CheckCloudRegistrationOperation",
]

PROXY_USER = "e2e-proxy-user"
PROXY_PASSWORD = "Proxy-Secret-4711"
TOKEN = "RegToken-e2e-5f0c7a91d3"
REG_LOGIN = "e2e-operator"
REG_PASSWORD = "Reg-Secret-9b2e61"
# The older agent's registration record (per user): the service's address
# and its OAuth token, sealed for the user.
LEGACY_KEY = r"Software\Vudozud\Pellora Client"
REFRESH_TOKEN = "RefreshToken-e2e-3c9a51f0e7"
# The OAuth client the program takes the older agent's token over with; the
# package gets it as a hidden value.
LEGACY_CLIENT_ID = "5f0b7c2e-8d41-4a6b-9e3f-2c71d8a0b594"


# What a profile of these runs keeps of the default machine: WMI lists the
# optional features (Hyper-V absent), so that the Hyper-V question is
# answered at once.
PROFILE_BASE = """wmi:
  root\\cimv2:
    Win32_OptionalFeature:
      - {Name: Microsoft-Hyper-V, InstallState: 2, Caption: Hyper-V}
"""


def windows_to_host(root, path):
    drive, rest = path[0].lower(), path[3:]
    return os.path.join(root, "drive_" + drive, *[p for p in rest.split("\\") if p])


def package_files(folder):
    """The files of a folder of packages that installation files hold."""
    for name in sorted(os.listdir(folder)):
        if name.endswith((".msi", ".cab", ".msi.db")) and "-grown" not in name and name != "kalu.msi":
            yield name


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Result:
    """One run: its exit status, full code, console, and the logs it wrote
    (each run logs into a folder of its own)."""

    def __init__(self, machine, status, code, output, earlier_logs):
        self.machine = machine
        self.status = status
        self.code = code
        self.output = output
        self.earlier_logs = earlier_logs

    def logs_named(self, name):
        texts = []
        for path in self.machine.files_named(name):
            text = self.machine.read(path)
            before = self.earlier_logs.get(path)
            if before is None:
                texts.append(text)
            elif text != before:
                # Appended to (runs in the same second share a folder) or
                # rewritten.
                texts.append(text[len(before):] if text.startswith(before) else text)
        return texts

    def log(self):
        return "\n".join(self.logs_named("bootstrapper.log"))

    def msi_logs(self):
        return self.logs_named(PACKAGE + ".log")

    def report(self):
        return self.machine.read(REPORT)

    def describe(self):
        return "status %s, code 0x%08X\n--- console\n%s\n--- bootstrapper.log (tail)\n%s" % (
            self.status, self.code if self.code is not None else 0, self.output[-3000:],
            self.log()[-6000:])


class Machine:
    """A fresh sandbox machine in a temporary folder."""

    def __init__(self, profile=None):
        self.base = tempfile.mkdtemp(prefix="wi-e2e-")
        self.root = os.path.join(self.base, "machine")
        command = [CONFIG["machine_tool"], "init", self.root]
        if profile is not None:
            path = os.path.join(self.base, "profile.yaml")
            with open(path, "w") as f:
                f.write(PROFILE_BASE + profile)
            command += ["--profile", path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        store = os.path.join(self.root, "certificates", "LocalMachine", "ROOT")
        os.makedirs(store, exist_ok=True)
        shutil.copyfile(os.path.join(CONFIG["pki"], "ca.pem"), os.path.join(store, "e2e-ca.pem"))
        os.makedirs(self.host(r"C:\e2e"), exist_ok=True)

    def host(self, path):
        return windows_to_host(self.root, path)

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def lay_out(self, source, folder):
        """Copies the packages of `source` into the machine folder `folder`."""
        target = self.host(folder)
        os.makedirs(target, exist_ok=True)
        for name in package_files(source):
            shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
        return folder

    def env(self, extra=None):
        env = dict(os.environ)
        env["WINSYS_ROOT"] = self.root
        env["WINSYS_EXIT_CODE_FILE"] = os.path.join(self.base, "exit-code")
        env.pop("WINSYS_KEEP_ROOT", None)
        env.update(extra or {})
        return env

    def helper(self, *args):
        done = subprocess.run([CONFIG["helper"]] + list(args), env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def set_debug(self, name, value):
        status, output = self.helper("set-value", DEBUG_KEY, name, value)
        if status != 0:
            raise AssertionError("cannot set %s: %s" % (name, output))

    def set_legacy_registration(self, address, token):
        """Writes the older agent's registration record: `address` (None
        leaves it out) and `token`, the text sealed as its OAuth token."""
        for command, name, value in (("set-user-value", "OAuth Server URL", address),
                                     ("set-user-protected", "OAuth Token", token)):
            if value is None:
                continue
            status, output = self.helper(command, LEGACY_KEY, name, value)
            if status != 0:
                raise AssertionError("cannot set %s: %s" % (name, output))

    def products(self):
        status, output = self.helper("products")
        if status != 0:
            raise AssertionError("cannot list the products: " + output)
        # Other lines are the package library's warnings.
        return {line.split("\t")[0]: line.split("\t")[1]
                for line in output.splitlines() if line.startswith("{") and "\t" in line}

    def run(self, *args, report=True, program=None, extra_env=None):
        argv = [program or CONFIG["installer"], "--quiet"] + list(args)
        if report:
            argv.append("--report-file=" + REPORT)
        code_file = os.path.join(self.base, "exit-code")
        if os.path.exists(code_file):
            os.remove(code_file)
        earlier = {path: self.read(path) for path in
                   self.files_named("bootstrapper.log") + self.files_named(PACKAGE + ".log")}
        done = subprocess.run(argv, env=self.env(extra_env), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=RUN_TIMEOUT)
        code = None
        if os.path.exists(code_file):
            with open(code_file) as f:
                code = int(f.read().strip() or "0")
        elif done.returncode < 255:
            code = done.returncode
        return Result(self, done.returncode, code, done.stdout.decode("utf-8", "replace"),
                      earlier)

    def files_named(self, name):
        found = []
        for folder, _, files in os.walk(self.root):
            found += [os.path.join(folder, f) for f in files if f.lower() == name.lower()]
        return sorted(found)

    def read(self, path):
        host = self.host(path) if len(path) > 2 and path[1] == ":" else path
        try:
            with open(host, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def read_all(self, name):
        return [self.read(p) for p in self.files_named(name)]

    def has_file(self, relative):
        return os.path.isfile(os.path.join(self.root, "drive_c", relative))


def program_with_packages(machine, folder):
    """A copy of the installer whose own archive also holds the packages, in
    the machine folder `folder`; returns its Windows path."""
    return repacked_program(machine, folder + "\\setup-with-packages.exe", packages=True)


def repacked_program(machine, path, packages=False, resource=None):
    """A copy of the installer at the machine path `path` whose archive also
    holds the packages when `packages` is true, and whose resource.xml is
    `resource(text)` when given; returns `path`."""
    with open(CONFIG["installer"], "rb") as f:
        program = f.read()
    stripped = make_resource_archive.strip_archive(program)
    entries = sorted(archive_entries(CONFIG["installer"]).items())
    names = {name for name, _ in entries}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.comment = make_resource_archive.MARKER
        for name, data in entries:
            if resource and name == "resource.xml":
                data = resource(data.decode("utf-8")).encode("utf-8")
            make_resource_archive.add(z, name, data)
        for name in package_files(CONFIG["packages"]) if packages else []:
            if name in names:
                continue
            with open(os.path.join(CONFIG["packages"], name), "rb") as f:
                make_resource_archive.add(z, name, f.read())
    host = machine.host(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(stripped + buffer.getvalue())
    os.chmod(host, 0o755)
    return path


def without_registration_settings(resource):
    """The sample product's resource.xml without the login and tokens its
    registration unit carries: a run without a mode then resolves one from
    what the machine holds, and the package gets the credential of that
    mode (a stored token would take precedence)."""
    registration = resource[resource.index('<field name="id" value="registration"/>'):]
    registration = registration[:registration.index("</record>")]
    cleared = re.sub(r'(<field name="settings\.(?:login|regToken|accessToken)"[^>]* value=")[^"]*"', r'\1"',
                     registration)
    return resource.replace(registration, cleared)


def archive_entries(program):
    """The entries of the archive appended to a program, by name."""
    with open(program, "rb") as f:
        data = f.read()
    stripped = make_resource_archive.strip_archive(data)
    if len(stripped) == len(data):
        return {}
    with zipfile.ZipFile(io.BytesIO(data[len(stripped):])) as z:
        return {info.filename: z.read(info) for info in z.infolist()}
# Members a server may send whose names say they hold a secret (the names
# the clients' masks look for: token, secret, password, code, key, in any
# case), each with a value of its own; the program never uses them.
SERVER_SECRETS = {
    "id_token": "IdToken-e2e-7d1f0a42",
    "device_code": "DeviceCode-e2e-b84c2e17",
    "user_code": "UserCode-e2e-51aa9f60",
    "totp_code": "TotpCode-e2e-0c6d3385",
    "registration_token": "RegistrationToken-e2e-e93b1726",
    "refresh_token": "RefreshToken-e2e-2f8e40b9",
    "client_secret": "ClientSecret-e2e-6a0d95c3",
    "secret": "Secret-e2e-c47b02d8",
    "Password": "Password-e2e-19fe6c07",
    "api_key": "ApiKey-e2e-83d2a7e5",
}

_HIDDEN_DEFAULTS = []


def hidden_defaults():
    """The values the installer's own resource.xml marks hidden (the sample
    product ships none): none of them may show in any run's output either."""
    if not _HIDDEN_DEFAULTS:
        text = archive_entries(CONFIG["installer"]).get("resource.xml", b"").decode("utf-8")
        for field in re.findall(r"<field [^>]*>", text):
            if 'hidden="1"' in field:
                value = re.search(r'value="([^"]*)"', field)
                if value and value.group(1):
                    _HIDDEN_DEFAULTS.append(value.group(1))
    return list(_HIDDEN_DEFAULTS)


def IssueCodeIn(code, text, severity=2):
    """Whether a log reports an issue of the code and severity."""
    return ("The issue: (%d, %d)" % (severity, code)) in text


def secret_forms(secret):
    """A secret as it may leak: itself and its Base64 (the packages get
    passwords Base64-encoded)."""
    encoded = base64.b64encode(secret.encode("utf-8")).decode("ascii")
    return [secret, encoded, encoded.rstrip("=")]


class E2E(unittest.TestCase):
    maxDiff = None

    def machine(self, profile=None):
        m = Machine(profile)
        if os.environ.get("WI_E2E_KEEP"):
            print("machine kept at " + m.root, file=sys.stderr)
        else:
            self.addCleanup(m.remove)
        return m

    def servers(self, root, **kwargs):
        running = servers.Servers.start(root, **kwargs)
        self.addCleanup(running.stop)
        return running

    def assertSucceeded(self, result):
        self.assertEqual(result.status, 0, result.describe())
        self.assertEqual(result.code, 0, result.describe())
        lines = result.report().splitlines()
        self.assertEqual(lines[-1] if lines else "", SUCCESS_LINE, result.report())

    def assertInstalled(self, machine, product=PRODUCT):
        products = machine.products()
        self.assertIn(product, products)
        self.assertTrue(machine.has_file(INSTALLED_FILE))

    def assertFailedWith(self, result, code):
        self.assertEqual(result.status, 255, result.describe())
        self.assertEqual(result.code, code, result.describe())
        self.assertIn("The installer is completed with code '%d'." % code, result.output)
        last = result.report().rstrip("\r\n").splitlines()[-1] if result.report() else ""
        self.assertIn("[Code] %d [Description] " % code, last)

    def assertNothingInstalled(self, machine):
        self.assertNotIn(PRODUCT, machine.products())
        self.assertFalse(machine.has_file(INSTALLED_FILE))

    def assertNoCachedPackages(self, machine, folder=None):
        """No copy of a package is left on the machine outside `folder`."""
        left = [p for p in machine.files_named(PACKAGE)
                if not folder or not p.startswith(machine.host(folder))]
        self.assertEqual(left, [])

    def assertNoLeak(self, machine, result, secrets, msi_log=True):
        """No secret in the console, the log, the report or (when the run got
        that far) the engine's log."""
        texts = {"console": result.output, "bootstrapper.log": result.log(),
                 "report": result.report()}
        for i, text in enumerate(result.msi_logs()):
            texts["%s.log #%d" % (PACKAGE, i)] = text
        if msi_log:
            self.assertTrue(result.msi_logs(), "no %s.log" % PACKAGE)
        for secret in secrets + hidden_defaults():
            for form in secret_forms(secret):
                for where, text in texts.items():
                    self.assertNotIn(form, text, "%r in %s" % (form, where))

    def assertNotOnMachine(self, machine, result, secrets):
        """No secret, in UTF-8 or UTF-16, in the console or in any file of
        the machine (every log, report, configuration and registry hive)."""
        forms = []
        for secret in secrets:
            for form in secret_forms(secret):
                forms += [(form, form.encode("utf-8")), (form, form.encode("utf-16-le"))]
        for form, _ in forms:
            self.assertNotIn(form, result.output, "%r on the console" % form)
        looked = 0
        for folder, _, files in os.walk(machine.base):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                looked += 1
                for form, encoded in forms:
                    self.assertNotIn(encoded, data, "%r in %s" % (form, path))
        self.assertGreater(looked, 0)

    def web_root(self):
        """A folder laid out as the download server: <version>/<packages>."""
        root = tempfile.mkdtemp(prefix="wi-e2e-web-")
        self.addCleanup(shutil.rmtree, root, True)
        os.chmod(root, 0o755)
        target = os.path.join(root, "builds", CONFIG["version"])
        os.makedirs(target)
        for name in package_files(CONFIG["packages"]):
            shutil.copyfile(os.path.join(CONFIG["packages"], name), os.path.join(target, name))
        return root

    def run_through_squid(self, password):
        """An installation from the download server through squid, which
        knows PROXY_USER with PROXY_PASSWORD; the run gives `password`."""
        running = self.servers(self.web_root(), squid=True, squid_user=PROXY_USER,
                               squid_password=PROXY_PASSWORD)
        m = self.machine()
        result = m.run("--registration=skip", "--installation-files=" + self.web_url(running),
                       "--http-proxy-address=127.0.0.1:%d" % running.squid_port,
                       "--http-proxy-login=" + PROXY_USER, "--http-proxy-password=" + password)
        return running, m, result

    def web_url(self, running):
        return running.url("builds/%s/" % CONFIG["version"])


class Sources(E2E):
    """Every source of installation files installs the product."""

    def test_folder(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertInstalled(m)

    def test_zip(self):
        m = self.machine()
        path = r"C:\e2e\packages.zip"
        with zipfile.ZipFile(m.host(path), "w") as z:
            for name in package_files(CONFIG["packages"]):
                z.write(os.path.join(CONFIG["packages"], name), name)
        result = m.run("--registration=skip", "--installation-files=" + path)
        self.assertSucceeded(result)
        self.assertInstalled(m)

    def test_program_with_packages_in_its_archive(self):
        m = self.machine()
        path = program_with_packages(m, r"C:\Downloads")
        result = m.run("--registration=skip", "--installation-files=" + path)
        self.assertSucceeded(result)
        self.assertInstalled(m)

    def test_a_program_never_takes_the_packages_of_its_own_archive_unasked(self):
        # The web installer's preset always takes the download server, even
        # when the program carries packages: nothing listens there.
        m = self.machine()
        program = m.host(program_with_packages(m, r"C:\Downloads"))
        m.set_debug("WebInstallationFiles", "http://127.0.0.1:%d/builds/{version}/" % free_port())
        result = m.run("--registration=skip", program=program)
        self.assertEqual(result.status, 255, result.describe())
        self.assertIn("installation files: 'http://127.0.0.1:", result.log())
        self.assertNothingInstalled(m)

    def test_download_server_through_the_debug_template(self):
        running = self.servers(self.web_root())
        m = self.machine()
        m.set_debug("WebInstallationFiles",
                    "http://127.0.0.1:%d/builds/{version}/" % running.nginx_port)
        result = m.run("--registration=skip")
        self.assertSucceeded(result)
        self.assertInstalled(m)
        self.assertIn("/builds/%s/%s" % (CONFIG["version"], PACKAGE),
                      running.log("nginx-access.log"))

    def test_download_server_through_an_authenticating_proxy(self):
        running, m, result = self.run_through_squid(PROXY_PASSWORD)
        self.assertSucceeded(result)
        self.assertInstalled(m)
        self.assertIn(PACKAGE, running.log("squid-access.log"))
        self.assertNoLeak(m, result, [PROXY_PASSWORD])

class Console(E2E):
    """What a newcomer sees on the console: the help, and one clear line for
    the error that ends a run."""

    def assertClearEnding(self, result, code, line):
        self.assertFailedWith(result, code)
        self.assertIn(line, result.output)
        self.assertIn(line, result.log())
        for noise in ("Assertion failed", "| line:", "| file:", "| function:"):
            self.assertNotIn(noise, result.output)

    def test_a_run_without_a_source(self):
        m = self.machine()
        for extra in ([], ["--help"], ["--bogus"]):
            result = m.run("--registration=skip", *extra)
            self.assertClearEnding(result, NO_INSTALLATION_FILES,
                                   "Error 0x%x: %s" % (NO_INSTALLATION_FILES, NO_SOURCE_LINE))
            # The console holds the start, that line and the completion line.
            self.assertEqual(len(result.output.strip().splitlines()), 3, result.output)
        self.assertNothingInstalled(m)

    def test_a_missing_source_path(self):
        m = self.machine()
        result = m.run("--registration=skip", r"--installation-files=C:\nope")
        self.assertClearEnding(result, INSTALLER_FILES_NOT_OPENED,
                               r"Failed to open installer files in 'C:\nope'.")
        self.assertNothingInstalled(m)

    def test_the_help_is_on_the_console(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--help", "--installation-files=" + folder, report=False)
        self.assertEqual(result.status, 0, result.describe())
        for option in HELP_OPTIONS:
            self.assertIn(option, result.output)
            self.assertIn(option, result.log())
        # Only values the checks accept are offered.
        for row in ("--agent-account=system | new | custom",
                    "--registration=by-credentials | by-token | device-flow | script | skip",
                    "--fss-onboarding-auto-start\n"):
            self.assertIn(row, result.output)
        self.assertNotIn("| existing", result.output)
        self.assertNotIn("by-refresh-token", result.output)
        self.assertNothingInstalled(m)

    def test_a_successful_run_logs_no_error(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertNotIn("Error 0x", result.log())
        self.assertNotIn("Validation error", result.log())

    def test_the_temporary_folders_of_ended_runs_are_removed(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        temp = m.host(r"C:\ProgramData\Vudozud\Temp")
        ended = subprocess.Popen(["true"])
        ended.wait()
        for name, owner in (("killed-run", ended.pid), ("running-run", os.getpid())):
            os.makedirs(os.path.join(temp, name, "payload"))
            with open(os.path.join(temp, name + ".owner"), "w") as f:
                f.write(str(owner))
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertEqual(sorted(os.listdir(temp)), ["running-run", "running-run.owner"])

    def test_a_damaged_zip_entry_ends_at_once(self):
        m = self.machine()
        path = r"C:\e2e\packages.zip"
        with zipfile.ZipFile(m.host(path), "w", zipfile.ZIP_STORED) as z:
            for name in package_files(CONFIG["packages"]):
                z.write(os.path.join(CONFIG["packages"], name), name)
        with zipfile.ZipFile(m.host(path)) as z:
            info = z.getinfo("Harvil64_rest.cab")
        with open(m.host(path), "r+b") as f:
            f.seek(info.header_offset + 26)
            name_length, extra_length = [int.from_bytes(f.read(2), "little") for _ in range(2)]
            f.seek(info.header_offset + 30 + name_length + extra_length + info.file_size // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        result = m.run("--registration=skip", "--installation-files=" + path)
        self.assertClearEnding(result, FILE_NOT_READ, "The file is corrupted.")
        self.assertNotIn("Reattempt", result.log())
        self.assertNothingInstalled(m)

    def test_a_missing_package_is_tried_eleven_times_one_second_apart(self):
        root = self.web_root()
        os.remove(os.path.join(root, "builds", CONFIG["version"], "Harvil64_rest.cab"))
        running = self.servers(root)
        m = self.machine()
        started = time.monotonic()
        result = m.run("--registration=skip", "--installation-files=" + self.web_url(running))
        took = time.monotonic() - started
        self.assertFailedWith(result, FILE_NOT_DOWNLOADED)
        self.assertIn("error 0x176001d: The server has returned response code '404'.",
                      result.output)
        asked = [line for line in running.log("nginx-access.log").splitlines()
                 if "/Harvil64_rest.cab " in line]
        self.assertEqual(len(asked), 11, running.log("nginx-access.log"))
        # Ten pauses of a second between the eleven attempts.
        self.assertGreaterEqual(took, 10.0)
        self.assertLess(took, 10.0 + RUN_TIMEOUT / 4)
        self.assertNothingInstalled(m)

    def test_the_onboarding_option_reaches_the_package(self):
        for extra, passed in (([], None), (["--fss-onboarding-auto-start"], "1")):
            with self.subTest(extra=extra):
                m = self.machine()
                folder = m.lay_out(CONFIG["packages"], r"C:\packages")
                result = m.run("--registration=skip", "--installation-files=" + folder, *extra)
                self.assertSucceeded(result)
                command = [line for text in result.msi_logs() for line in text.splitlines()
                           if "Command Line:" in line]
                self.assertEqual(len(command), 1, result.msi_logs())
                if passed is None:
                    # Unattended, the onboarding waits unless asked for.
                    self.assertNotIn("FSS_ONBOARDING_AUTO_START", command[0])
                    self.assertIn("fss onboarding auto start: '0'.", result.log())
                else:
                    self.assertIn("FSS_ONBOARDING_AUTO_START=" + passed, command[0])
                    self.assertIn("The option is specified in the command line. Skipped.",
                                  result.log())

    def test_a_proxy_that_refuses_the_credentials_is_asked_once(self):
        running, m, result = self.run_through_squid("wrong-" + PROXY_PASSWORD)
        self.assertEqual(result.status, 255, result.describe())
        self.assertIn("The proxy server '127.0.0.1:%d' refused the credentials." %
                      running.squid_port, result.output)
        refused = [line for line in running.log("squid-access.log").splitlines()
                   if "/407 " in line]
        self.assertEqual(len(refused), 1, running.log("squid-access.log"))
        self.assertNoLeak(m, result, ["wrong-" + PROXY_PASSWORD], msi_log=False)
        self.assertNothingInstalled(m)


    def test_each_ending_error_shows_its_text_and_causes(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        cases = [
            # A report file outside the machine: the error and the system's reason.
            (["--report-file=/no/such/folder/report.txt"], REPORT_NOT_OPENED,
             ["Error 0x%x: Failed to open file '/no/such/folder/report.txt' to report the "
              "progress and results." % REPORT_NOT_OPENED,
              "error 0x80070003: The system cannot find the path specified"]),
            # An option check's reason is the cause.
            (["--agent-account=new", "--agent-account-login=x"], INVALID_PARAMETERS,
             ["Error 0x%x: Invalid parameters in the command-line." % INVALID_PARAMETERS,
              "error 0x310001a: Parameter 'agent-account-login' cannot be specified if the "
              "value of parameter 'agent-account' is 'new'."]),
            # Before there is a log: the console alone, once.
            (["--log-dir"], COMMAND_LINE_NOT_PARSED,
             ["Error 0x%x: Failed to parse command-line '--quiet --registration=skip "
              "--installation-files=C:\\packages --log-dir': 'the required argument for "
              "option '--log-dir' is missing'." % COMMAND_LINE_NOT_PARSED]),
        ]
        for extra, code, shown in cases:
            with self.subTest(extra=extra):
                result = m.run("--registration=skip", "--installation-files=" + folder, *extra,
                               report=False)
                self.assertEqual(result.status, 255, result.describe())
                self.assertEqual(result.code, code, result.describe())
                lines = result.output.splitlines()
                self.assertEqual(lines[1:-1], shown, result.output)
                for noise in ("| line:", "| file:", "| function:"):
                    self.assertNotIn(noise, result.output)
                if extra[0] != "--log-dir":
                    self.assertIn(shown[0][shown[0].index(": ") + 2:], result.log())
                    self.assertIn("| line:", result.log())

    def test_a_faulty_configuration_file_says_what_is_wrong_and_where(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        deep = "<resource>" + "<e>" * 300
        cases = [
            (b"<resource>\n<installer>\n<db>x\0y</db>\n</installer>\n</resource>\n",
             "line 3, column 6: the file holds a NUL character, which XML does not allow."),
            (b'<resource>\n <installer>\n  <db>\n   <record>\n    <field name="id"',
             "line 5, column 21: the file ends before the element 'field' is closed."),
            (deep.encode(), "line 1, column %d: the elements are nested deeper than 256 levels."
             % (len("<resource>") + 3 * 255 + 1)),
            (b'<resource><installer><db><record>\n<field name="id" value="a&nbsp;b"/>',
             "line 2, column 26: the entity reference is not one of &amp; &lt; &gt; &quot; "
             "&apos; or a character reference."),
            (b'<!DOCTYPE resource [<!ENTITY secret SYSTEM "file:///etc/passwd">]>\n'
             b'<resource><installer><db><record><field name="id" value="&secret;"/>'
             b'</record></db></installer></resource>',
             "line 1, column 20: a document type declaration with declarations inside it (such "
             "as entities, also external ones) is not accepted."),
        ]
        path = r"C:\e2e\config.xml"
        for content, where in cases:
            with self.subTest(where=where):
                with open(m.host(path), "wb") as f:
                    f.write(content)
                result = m.run("--registration=skip", "--installation-files=" + folder,
                               "--configuration-file=" + path)
                self.assertFailedWith(result, CONFIGURATION_NOT_READ)
                lines = result.output.splitlines()
                self.assertEqual(lines[1:-1], [
                    "Error 0x%x: Cannot read the configuration file '%s'." % (
                        CONFIGURATION_NOT_READ, path),
                    "error 0x3b0001: Failed to parse the XML at " + where], result.output)
                self.assertNotIn("Tag is null", result.log())
        # Well-formed, but no units.
        with open(m.host(path), "wb") as f:
            f.write(b"<resource><installer/></resource>")
        result = m.run("--registration=skip", "--installation-files=" + folder,
                       "--configuration-file=" + path)
        self.assertFailedWith(result, CONFIGURATION_NOT_READ)
        self.assertIn("The configuration holds no element 'installer/db'.", result.output)
        self.assertNothingInstalled(m)

    def test_runs_in_one_second_keep_folders_of_their_own(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        logs = m.host(r"C:\ProgramData\Vudozud\InstallationLogs")
        # Runs until two started in the same second (the help is quick).
        for _ in range(20):
            result = m.run("--help", "--installation-files=" + folder, report=False)
            self.assertEqual(result.status, 0, result.describe())
            names = sorted(os.listdir(logs))
            if any(name.endswith("_2") for name in names):
                break
        self.assertTrue(any(name.endswith("_2") for name in names), names)
        for name in names:
            with open(os.path.join(logs, name, "bootstrapper.log"), encoding="utf-8") as f:
                self.assertEqual(f.read().count("|       Start       |"), 1, name)


class TargetDir(E2E):
    """--target-dir is the product's folder; without it the package is given
    none and installs into its own default folder."""

    def test_without_a_target_folder_the_package_gets_none(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertInstalled(m)
        command_lines = [line for text in result.msi_logs() for line in text.splitlines()
                         if "Command Line:" in line]
        self.assertTrue(command_lines, result.msi_logs())
        for line in command_lines:
            self.assertNotIn("TARGETDIR=", line)

    def test_the_product_lands_in_the_target_folder(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder,
                       r"--target-dir=C:\MyAgent")
        self.assertSucceeded(result)
        self.assertIn(PRODUCT, m.products())
        self.assertTrue(m.has_file(os.path.join("MyAgent", "bin", "agent.txt")))
        self.assertFalse(m.has_file(INSTALLED_FILE))
        self.assertIn("TARGETDIR=C:\\MyAgent", "\n".join(result.msi_logs()))
        self.assertFalse(os.path.exists(m.host(r"C:\Program Files\Harvil")))

    def test_a_missing_drive_is_refused_before_anything_is_installed(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder,
                       r"--target-dir=Q:\MyAgent")
        self.assertFailedWith(result, TARGET_DRIVE_MISSING)
        self.assertIn("Specified drive 'Q:' does not exist on the system.", result.output)
        self.assertNothingInstalled(m)
        self.assertEqual(result.msi_logs(), [])


class RerunAndUpgrade(E2E):

    def test_a_rerun_repairs_and_brings_a_deleted_file_back(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        self.assertSucceeded(m.run("--registration=skip", "--installation-files=" + folder))
        os.remove(os.path.join(m.root, "drive_c", INSTALLED_FILE))
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertIn("Repairing", result.log())
        self.assertTrue(any("REINSTALL" in text for text in result.msi_logs() + [result.log()]))
        self.assertInstalled(m)

    def test_an_older_version_is_updated_and_only_the_new_product_is_left(self):
        m = self.machine()
        m.set_debug("AllowAlienInstallationFiles", "1")
        older = m.lay_out(CONFIG["older_packages"], r"C:\older")
        self.assertSucceeded(m.run("--registration=skip", "--installation-files=" + older))
        self.assertEqual(list(m.products()), [OLDER_PRODUCT])
        current = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + current)
        self.assertSucceeded(result)
        self.assertIn("Updating", result.log())
        self.assertEqual(list(m.products()), [PRODUCT])
        self.assertTrue(m.has_file(INSTALLED_FILE))

    def test_older_files_need_the_debug_value(self):
        m = self.machine()
        older = m.lay_out(CONFIG["older_packages"], r"C:\older")
        result = m.run("--registration=skip", "--installation-files=" + older)
        self.assertFailedWith(result, ALIEN_VERSION)
        self.assertEqual(m.products(), {})

    def test_the_older_version_over_the_newer_is_a_downgrade(self):
        m = self.machine()
        current = m.lay_out(CONFIG["packages"], r"C:\packages")
        self.assertSucceeded(m.run("--registration=skip", "--installation-files=" + current))
        m.set_debug("AllowAlienInstallationFiles", "1")
        older = m.lay_out(CONFIG["older_packages"], r"C:\older")
        result = m.run("--registration=skip", "--installation-files=" + older)
        self.assertFailedWith(result, DOWNGRADE)
        self.assertEqual(list(m.products()), [PRODUCT])


class Failures(E2E):
    """A failure exits with 255, the full code in the exit-code file and on
    the completion line, and leaves nothing installed."""

    def test_the_engine_cancelling(self):
        m = self.machine("windows_installer:\n  cancel_at_action: InstallFiles\n")
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertFailedWith(result, CANCELED)
        self.assertIn("[Result] Canceled", result.report())
        self.assertNothingInstalled(m)

    def tampered_run(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        cabinet = os.path.join(m.host(folder), "Harvil64_rest.cab")
        with open(cabinet, "r+b") as f:
            f.seek(os.path.getsize(cabinet) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        return m, folder, m.run("--registration=skip", "--installation-files=" + folder)

    def test_a_tampered_package(self):
        m, _, result = self.tampered_run()
        self.assertFailedWith(result, TAMPERED)
        self.assertNothingInstalled(m)

    # The install phase fails at the preparation of the files; the copies
    # made so far are removed all the same.
    def test_a_tampered_package_leaves_no_copy_in_the_cache(self):
        m, folder, _ = self.tampered_run()
        self.assertNoCachedPackages(m, folder)

    def test_too_little_disk(self):
        m = self.machine("volumes:\n  - {letter: C, file_system: NTFS, type: fixed, "
                         "total_bytes: 137438953472, free_bytes: 4096}\n")
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertFailedWith(result, LOW_DISK)
        self.assertNothingInstalled(m)
        self.assertNoCachedPackages(m, folder)

    def test_without_a_registration_mode(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--installation-files=" + folder)
        self.assertFailedWith(result, NO_REGISTRATION_ADDRESS)
        self.assertNothingInstalled(m)

    def test_a_wrong_proxy_password_with_a_folder_source(self):
        running = self.servers(self.web_root(), squid=True, squid_user=PROXY_USER,
                               squid_password=PROXY_PASSWORD)
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder,
                       "--http-proxy-address=127.0.0.1:%d" % running.squid_port,
                       "--http-proxy-login=" + PROXY_USER,
                       "--http-proxy-password=wrong-" + PROXY_PASSWORD)
        self.assertFailedWith(result, PROXY_AUTHENTICATION)
        self.assertNothingInstalled(m)
        self.assertNoCachedPackages(m, folder)


class Registration(E2E):
    """The registration modes against the fake management service."""

    def service(self, routes, squid=False):
        running = self.servers(self.web_root(), squid=squid, squid_user=PROXY_USER,
                               squid_password=PROXY_PASSWORD, management=True,
                               ca_pem=os.path.join(CONFIG["pki"], "ca.pem"),
                               ca_key=os.path.join(CONFIG["pki"], "ca.key"))
        running.script_management({"routes": routes})
        return running

    def run_by_credentials(self, running, *extra):
        """A by-credentials run against `running`'s management service on a
        fresh machine; the machine and the result."""
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=by-credentials",
                       "--reg-address=" + running.management_url(),
                       "--reg-login=" + REG_LOGIN, "--reg-password=" + REG_PASSWORD,
                       "--installation-files=" + folder, *extra)
        return m, result

    def by_credentials(self, hosts, *extra):
        """A by-credentials run whose account lists `hosts`; it must succeed."""
        running = self.service({
            "GET /api/1/accounts/": [{"json": {"server_url": "https://{address}/"}}],
            "POST /bc/idp/token": [{"token": {"scope": [{"role": "backup_agent_manager"}]}}],
            "POST /api/1/users/self/hosts": [{"json": hosts}],
        })
        m, result = self.run_by_credentials(running, *extra)
        self.assertEqual(result.status, 0, result.describe())
        paths = [r["method"] + " " + r["path"] for r in running.management_requests()]
        self.assertIn("POST /api/1/users/self/hosts", paths)
        self.assertNoLeak(m, result, [REG_PASSWORD])
        return result

    @staticmethod
    def closed_hosts():
        return [{"host": "127.0.0.1", "port": free_port(), "name": "storage%d" % i}
                for i in range(2)]

    def test_by_credentials_warns_of_each_unreachable_host(self):
        hosts = self.closed_hosts()
        # The agent for Windows brings the agent core with it.
        result = self.by_credentials(hosts, "--add-components=agentForWindows")
        log = result.log()
        head = "The issue: (2, %d) " % UNAVAILABLE_PORTS
        self.assertEqual(log.count(head), 1, result.describe())
        # The warning's text, then one line per host.
        lines = log[log.index(head):].splitlines()
        self.assertEqual(lines[1:1 + len(hosts)],
                         ["%s:%d (%s)" % (h["host"], h["port"], h["name"]) for h in hosts])

    def test_no_warning_without_unreachable_hosts_or_without_the_agent_core(self):
        for hosts, extra in (([], ["--add-components=agentForWindows"]), (self.closed_hosts(), [])):
            with self.subTest(hosts=len(hosts), extra=extra):
                result = self.by_credentials(hosts, *extra)
                self.assertFalse(IssueCodeIn(UNAVAILABLE_PORTS, result.log() + result.output))

    def test_by_token_through_squid_leaks_no_secret(self):
        running = self.service({}, squid=True)
        m = self.machine()
        result = m.run("--registration=by-token", "--reg-address=" + running.management_url(),
                       "--reg-token=" + TOKEN, "--installation-files=" + self.web_url(running),
                       "--http-proxy-address=127.0.0.1:%d" % running.squid_port,
                       "--http-proxy-login=" + PROXY_USER,
                       "--http-proxy-password=" + PROXY_PASSWORD)
        self.assertSucceeded(result)
        self.assertInstalled(m)
        log = result.log()
        # The console's Tune phase: the common part, the edition's part,
        # then its twelve operations as one batch, the check for by-token
        # among them.
        expected = ["InstallationConsoleWizard::Tune", "TolvConsoleWizard::Tune"] + [
            "Operation '%s' has started." % name for name in TUNE_OPERATIONS]
        at = 0
        for text in expected:
            found = log.find(text, at)
            self.assertNotEqual(found, -1, "%r after position %d" % (text, at))
            at = found + len(text)
        for text in ("mode: 'by-token'.", "any registerable component is installing: '1'.",
                     "A registration token is not validated. Skipped",
                     "fss onboarding auto start: '0'."):
            self.assertIn(text, log)
        # A registration by token makes no connection to the service (the
        # README's demo says so).
        self.assertEqual(running.management_requests(), [])
        self.assertNoLeak(m, result, [TOKEN, PROXY_PASSWORD])
        # The engine's log names the secrets with their values masked.
        dump = "\n".join(result.msi_logs())
        for name in ("REGISTRATION_TOKEN", "HTTP_PROXY_PASSWORD_ENCODED"):
            self.assertIn("Property(S): %s = *****" % name, dump)

    def test_credentials_the_service_refuses(self):
        running = self.service({
            "GET /api/1/accounts/": [{"json": {"server_url": "https://{address}/"}}],
            "POST /bc/idp/token": [{"status": 401, "json": {"error": "invalid_grant"}}],
        })
        m, result = self.run_by_credentials(running)
        self.assertFailedWith(result, REFUSED_CREDENTIALS)
        self.assertNothingInstalled(m)
        self.assertNoLeak(m, result, [REG_PASSWORD], msi_log=False)

    @staticmethod
    def product_without_settings(machine):
        return machine.host(repacked_program(machine, r"C:\Downloads\setup.exe",
                                             resource=without_registration_settings))

    def test_by_refresh_token_from_the_older_agent_leaks_no_secret(self):
        # Without a mode on the command line, a fresh machine that holds the
        # older agent's record registers by its refresh token.
        running = self.service({})
        m = self.machine()
        address = running.management_url()
        m.set_legacy_registration(address, json.dumps({"refresh_token": REFRESH_TOKEN,
                                                       "token_type": "bearer"}))
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--installation-files=" + folder, program=self.product_without_settings(m))
        self.assertSucceeded(result)
        self.assertInstalled(m)
        log = result.log()
        for text in ("Legacy files registration data: Address = '%s'" % address,
                     "mode: 'by-refresh-token'.",
                     "any registerable component is installing: '1'.",
                     "address: '%s'." % address,
                     "A registration token is not validated. Skipped"):
            self.assertIn(text, log)
        self.assertNotIn("Failed to obtain legacy files registration data", log)
        self.assertNoLeak(m, result, [REFRESH_TOKEN, LEGACY_CLIENT_ID])
        dump = "\n".join(result.msi_logs())
        self.assertIn("Property(S): REGISTRATION_ADDRESS = %s" % address, dump)
        for name in ("REGISTRATION_REFRESH_TOKEN", "REGISTRATION_CLIENT_ID"):
            self.assertIn("Property(S): %s = *****" % name, dump)

    def test_the_command_line_wins_over_the_older_agent_record(self):
        running = self.service({})
        address = running.management_url()
        cases = {
            "a mode": ["--registration=by-token", "--reg-token=" + TOKEN],
            "a token without a mode": ["--reg-token=" + TOKEN],
        }
        for case, options in cases.items():
            with self.subTest(case):
                m = self.machine()
                m.set_legacy_registration("https://127.0.0.1",
                                          json.dumps({"refresh_token": REFRESH_TOKEN}))
                folder = m.lay_out(CONFIG["packages"], r"C:\packages")
                result = m.run("--reg-address=" + address, "--installation-files=" + folder,
                               *options, program=self.product_without_settings(m))
                self.assertSucceeded(result)
                log = result.log()
                self.assertIn("mode: 'by-token'.", log)
                self.assertNotIn("Legacy files registration data", log)
                self.assertNoLeak(m, result, [REFRESH_TOKEN, TOKEN])
                dump = "\n".join(result.msi_logs())
                self.assertIn("Property(S): REGISTRATION_ADDRESS = %s" % address, dump)
                self.assertIn("Property(S): REGISTRATION_TOKEN = *****", dump)
                self.assertNotIn("Property(S): REGISTRATION_REFRESH_TOKEN", dump)

    def test_the_older_agent_record_is_not_taken_over_an_installed_product(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        program = self.product_without_settings(m)
        self.assertSucceeded(m.run("--registration=skip", "--installation-files=" + folder,
                                   program=program))
        m.set_legacy_registration("https://127.0.0.1",
                                  json.dumps({"refresh_token": REFRESH_TOKEN}))
        # The rerun repairs: nothing is installing, so nothing is checked,
        # and the record is not even read.
        result = m.run("--installation-files=" + folder, program=program)
        self.assertSucceeded(result)
        self.assertInstalled(m)
        log = result.log()
        self.assertIn("mode: 'by-credentials'.", log)
        self.assertIn("any registerable component is installing: '0'.", log)
        self.assertNotIn("legacy files registration data", log.lower())
        self.assertNoLeak(m, result, [REFRESH_TOKEN])
        self.assertNotIn("Property(S): REGISTRATION_REFRESH_TOKEN", "\n".join(result.msi_logs()))

    def test_an_unusable_older_agent_record_is_passed_over(self):
        # The record is optional: whatever is wrong with it is logged and
        # the mode falls back to by-credentials, which lacks an address.
        cases = {
            "no refresh token in the token": (
                "https://127.0.0.1", json.dumps({"access_token": REFRESH_TOKEN})),
            "an empty refresh token": ("https://127.0.0.1", json.dumps({"refresh_token": ""})),
            "a token that is no JSON": ("https://127.0.0.1", "refresh_token=" + REFRESH_TOKEN),
            "a token nested past the JSON limit": ("https://127.0.0.1", "[" * 1000),
            "no address": (None, json.dumps({"refresh_token": REFRESH_TOKEN})),
            "an empty address": ("", json.dumps({"refresh_token": REFRESH_TOKEN})),
        }
        for case, (address, token) in cases.items():
            with self.subTest(case):
                m = self.machine()
                m.set_legacy_registration(address, token)
                folder = m.lay_out(CONFIG["packages"], r"C:\packages")
                result = m.run("--installation-files=" + folder,
                               program=self.product_without_settings(m))
                self.assertFailedWith(result, NO_REGISTRATION_ADDRESS)
                self.assertNothingInstalled(m)
                log = result.log()
                self.assertIn("Failed to obtain legacy files registration data with error:", log)
                self.assertIn("mode: 'by-credentials'.", log)
                self.assertNoLeak(m, result, [REFRESH_TOKEN], msi_log=False)

    def test_device_flow_checks_the_registration_server(self):
        # The server's metadata also carries members that hold secrets:
        # none of their values reaches the console or any file of the machine.
        running = self.service({"GET /bc/.well-known/openid-configuration": [{"json": dict(
            SERVER_SECRETS,
            device_authorization_endpoint="https://{address}:{device_port}/device",
            token_endpoint="https://{address}:{device_port}/token")}]})
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=device-flow", "--reg-address=" + running.management_url(),
                       "--installation-files=" + folder)
        self.assertEqual(result.status, 0, result.describe())
        paths = [r["method"] + " " + r["path"] for r in running.management_requests()]
        self.assertIn("GET /bc/.well-known/openid-configuration", paths)
        self.assertNotOnMachine(m, result, list(SERVER_SECRETS.values()))

    def test_replies_nested_past_the_json_limit_end_in_the_readers_error(self):
        # A reply nested 1,000 deep makes the JSON library throw its own
        # exception: each reader turns it into its own error, which ends
        # the run as a failure with the library's text, never as an abort.
        deep = "[" * 1000
        account = [{"json": {"server_url": "https://{address}/"}}]
        token = [{"token": {"scope": [{"role": "backup_agent_manager"}]}}]
        cases = {
            "account": {"GET /api/1/accounts/": [{"body": deep}]},
            "token": {"GET /api/1/accounts/": account, "POST /bc/idp/token": [{"body": deep}]},
            "hosts": {"GET /api/1/accounts/": account, "POST /bc/idp/token": token,
                      "POST /api/1/users/self/hosts": [{"body": deep}]},
        }
        for case, routes in cases.items():
            with self.subTest(case):
                running = self.service(routes)
                m, result = self.run_by_credentials(running)
                self.assertEqual(result.status, 255, result.describe())
                self.assertNotIn("terminate called", result.output)
                self.assertIn("Error 0x%x: Failed to parse json: Exceeded stackLimit" % PARSE_JSON,
                              result.log(), result.describe())
                self.assertNothingInstalled(m)
                self.assertNoLeak(m, result, [REG_PASSWORD], msi_log=False)

    def test_secrets_in_the_services_replies_stay_off_the_machine(self):
        # Each reply also carries members that hold secrets; whether the run
        # succeeds or fails on the reply, none of their values reaches the
        # console or any file of the machine.
        extra = dict(SERVER_SECRETS)
        account = {"server_url": "https://{address}/"}
        role = {"scope": [{"role": "backup_agent_manager"}]}
        ok = lambda reply: dict(reply, **extra)  # noqa: E731
        cases = {
            "by credentials, beside the members read": (0, {
                "GET /api/1/accounts/": [{"json": ok(account)}],
                "POST /bc/idp/token": [{"token": dict(role, **extra), "with": extra}],
                "POST /api/1/users/self/hosts": [{"json": []}],
            }),
            "an account reply without its address": (255, {
                "GET /api/1/accounts/": [{"json": extra}],
            }),
            "a token reply without its access token": (255, {
                "GET /api/1/accounts/": [{"json": account}],
                "POST /bc/idp/token": [{"json": extra}],
            }),
            "a refusal that carries them": (255, {
                "GET /api/1/accounts/": [{"json": account}],
                "POST /bc/idp/token": [{"status": 401, "json": ok({"error": "invalid_grant"})}],
            }),
            "a token reply that is no JSON": (255, {
                "GET /api/1/accounts/": [{"json": account}],
                "POST /bc/idp/token": [{"body": json.dumps(extra)[:-1] + ", x"}],
            }),
        }
        for case, (status, routes) in cases.items():
            with self.subTest(case):
                running = self.service(routes)
                m, result = self.run_by_credentials(running)
                self.assertEqual(result.status, status, result.describe())
                self.assertNotIn("terminate called", result.output)
                paths = [r["method"] + " " + r["path"] for r in running.management_requests()]
                self.assertIn(list(routes)[-1], paths)
                self.assertNotOnMachine(m, result, list(SERVER_SECRETS.values()) + [REG_PASSWORD])

    def test_skip(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result = m.run("--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertIn("mode: 'skip'.", result.log())
        self.assertNotIn("Global server address", result.log())

class MappedLibraries(E2E):
    """A console run maps what it uses: no drawing, font or X11 library at
    all, and the installer-database libraries (libmsi, libgsf, gcab, with
    glib and ICU) only once it opens a package. The dynamic linker lists every
    object the run and its children map, at start and later. (The console's
    hidden window maps the stand-in's window library, which maps the drawing
    libraries only at the first drawing.)"""

    DRAWING = ("libcairo", "libpango", "libharfbuzz", "libfontconfig", "libfreetype", "libX11",
               "libxcb")
    DATABASES = ("libmsi.so", "libgsf", "libgcab", "libglib", "libgio", "libgobject", "libicu",
                 "libxml2")

    def mapped(self, machine, *args):
        prefix = os.path.join(machine.base, "mapped")
        result = machine.run(*args, extra_env={"LD_DEBUG": "files",
                                               "LD_DEBUG_OUTPUT": prefix})
        names = set()
        for name in os.listdir(machine.base):
            if name.startswith("mapped."):
                with open(os.path.join(machine.base, name), errors="replace") as f:
                    names |= {os.path.basename(m) for m in re.findall(r"file=(\S+)", f.read())}
        self.assertTrue(names, "the dynamic linker listed nothing")
        return result, names

    def assertNoneOf(self, names, libraries):
        self.assertEqual(sorted(n for n in names if n.startswith(libraries)), [])

    def test_an_installation_maps_no_drawing_font_or_x11_library(self):
        m = self.machine()
        folder = m.lay_out(CONFIG["packages"], r"C:\packages")
        result, names = self.mapped(m, "--registration=skip", "--installation-files=" + folder)
        self.assertSucceeded(result)
        self.assertInstalled(m)
        self.assertNoneOf(names, self.DRAWING)
        self.assertIn("libwinsys-msi.so", names)

    def test_a_run_that_opens_no_package_maps_no_database_or_glib_library(self):
        m = self.machine()
        result, names = self.mapped(m, "--registration=skip", r"--installation-files=C:\nope")
        self.assertFailedWith(result, INSTALLER_FILES_NOT_OPENED)
        self.assertNoneOf(names, self.DRAWING + self.DATABASES)


class TwoInstallers(E2E):
    """Two installers on one machine never break each other."""

    ROUNDS = 20

    def start(self, machine, name, extra_env=None):
        """Starts an unattended run in the background; its exit-code file
        and report are its own."""
        code_file = os.path.join(machine.base, "exit-code-" + name)
        report = r"C:\e2e\report-%s.txt" % name
        folder = r"C:\packages"
        env = machine.env(dict(extra_env or {}, WINSYS_EXIT_CODE_FILE=code_file))
        argv = [CONFIG["installer"], "--quiet", "--registration=skip",
                "--installation-files=" + folder, "--report-file=" + report]
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return process, code_file, report

    def finish(self, machine, started):
        process, code_file, report = started
        output, _ = process.communicate(timeout=RUN_TIMEOUT)
        code = None
        if os.path.exists(code_file):
            with open(code_file) as f:
                code = int(f.read().strip() or "0")
        elif process.returncode < 255:
            code = process.returncode
        return process.returncode, code, output.decode("utf-8", "replace"), machine.read(report)

    def cached(self, machine):
        listing = {}
        for folder, _, files in os.walk(machine.host(CACHE)):
            for f in files:
                with open(os.path.join(folder, f), "rb") as handle:
                    listing[os.path.join(folder, f)] = handle.read()
        return listing

    def test_a_run_started_during_the_install_phase_of_another_stops_at_its_check(self):
        for round in range(self.ROUNDS):
            with self.subTest(round=round):
                m = self.machine()
                m.lay_out(CONFIG["packages"], r"C:\packages")
                first = self.start(m, "first", {"WINSYS_MSI_PAUSE": r"Global\e2e-go-on"})
                status, output = m.helper("await-event", r"Global\e2e-go-on-paused", "100000")
                self.assertEqual(status, 0, output)
                cache = self.cached(m)
                self.assertTrue(cache)
                products = m.products()
                second = self.finish(m, self.start(m, "second"))
                try:
                    self.assertEqual(second[:2], (255, CONCURRENT_INSTALLATION), second[2])
                    self.assertIn("completed with code '%d'" % CONCURRENT_INSTALLATION,
                                  second[2])
                    self.assertIn(CONCURRENT_TEXT, second[3])
                    self.assertIn("[Code] %d [Description] " % CONCURRENT_INSTALLATION,
                                  second[3])
                    # Nothing installed, nothing deleted.
                    self.assertEqual(self.cached(m), cache)
                    self.assertEqual(m.products(), products)
                finally:
                    m.helper("set-event", r"Global\e2e-go-on")
                    done = self.finish(m, first)
                self.assertEqual(done[:2], (0, 0), done[2])
                self.assertInstalled(m)
                self.assertNoCachedPackages(m, r"C:\packages")

    def test_two_runs_started_at_once_end_as_one_success_and_one_refusal(self):
        for round in range(self.ROUNDS):
            with self.subTest(round=round):
                m = self.machine()
                m.lay_out(CONFIG["packages"], r"C:\packages")
                started = [self.start(m, "a"), self.start(m, "b")]
                results = [self.finish(m, s) for s in started]
                codes = sorted(r[1] for r in results)
                described = "\n".join(r[2][-2000:] for r in results)
                # One installs; the other is refused at its check or by the
                # engine, or (when it reached the install phase after the
                # first had ended) installs over it.
                self.assertEqual(codes[0], 0, described)
                self.assertIn(codes[1], (0, CONCURRENT_INSTALLATION, ALREADY_RUNNING), described)
                self.assertInstalled(m)
                self.assertNoCachedPackages(m, r"C:\packages")


def main(module=None):
    """Lists the cases of `module` (this one by default) with --list, else
    runs those the arguments name."""
    module = module or sys.modules[__name__]
    if "--list" in sys.argv[1:]:
        # The ids of the cases, one a line (the build registers each as a test).
        suite = unittest.defaultTestLoader.loadTestsFromModule(module)
        for group in suite:
            for case in group:
                print(case.id().split(".", 1)[1])
        return
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("installer", "machine-tool", "helper", "packages", "older-packages", "pki",
                 "version"):
        parser.add_argument("--" + name, required=True)
    args, rest = parser.parse_known_args()
    for key, value in vars(args).items():
        CONFIG[key] = value
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
